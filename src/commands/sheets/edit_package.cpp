/*
 * Holds a workbook's package as a list of named parts and writes it out as a new archive. A part's
 * content comes from its parsed document if it has one, else from its bytes, else from its entry
 * in the source archive. Relationships and content types are XML parts too, edited through the
 * same part_xml. Saving turns changed sheets into part bytes, runs the part writers, writes the
 * other changed parts and copies the rest from the source, which therefore has to stay open until
 * then.
 */
#include "commands/sheets/edit_internal.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

namespace varnok::sheets {

namespace {

constexpr std::uint64_t kMaxPartBytes = 1ULL << 30;
constexpr std::uint64_t kMaxInflatedBytes = 4ULL << 30;  // all parts read from one package

constexpr int kSaveLevel = 1;

std::string dir_of(const std::string& part) {
  auto s = part.rfind('/');
  return s == std::string::npos ? std::string() : part.substr(0, s + 1);
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels", and an empty part name gives
// "_rels/.rels", the relationships of the package itself.
std::string rels_part_of(const std::string& part) {
  auto s = part.rfind('/');
  std::string file = s == std::string::npos ? part : part.substr(s + 1);
  return dir_of(part) + "_rels/" + file + ".rels";
}

// Resolves "../media/x.png" against "xl/drawings/"; absolute targets start at the package root.
std::string resolve_target(const std::string& base_dir, const std::string& target) {
  std::vector<std::string> stack;
  std::string path = target.starts_with('/') ? target.substr(1) : base_dir + target;
  std::size_t i = 0;
  while (i <= path.size()) {
    auto j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string seg = path.substr(i, j - i);
    if (seg == "..") {
      // A ".." at the root is dropped, so the name cannot climb out of the package: "../../a.xml"
      // from "xl/" gives "a.xml".
      if (!stack.empty()) stack.pop_back();
    } else if (!seg.empty() && seg != ".") {
      stack.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (std::size_t k = 0; k < stack.size(); ++k) out += (k ? "/" : "") + stack[k];
  return out;
}

std::string relative_target(const std::string& from_dir, const std::string& to_part) {
  std::vector<std::string> a, b;
  auto split = [](const std::string& s, std::vector<std::string>& out) {
    std::size_t i = 0;
    while (i < s.size()) {
      auto j = s.find('/', i);
      if (j == std::string::npos) j = s.size();
      if (j > i) out.push_back(s.substr(i, j - i));
      i = j + 1;
    }
  };
  split(from_dir, a);
  split(to_part, b);
  // The file name of to_part is never counted as common, so the result always ends in it. From
  // "xl/worksheets/" to "xl/drawings/drawing1.xml" only "xl" is shared, which gives one "../" and
  // then "drawings/drawing1.xml".
  std::size_t common = 0;
  while (common < a.size() && common + 1 < b.size() && a[common] == b[common]) ++common;
  std::string out;
  for (std::size_t k = common; k < a.size(); ++k) out += "../";
  for (std::size_t k = common; k < b.size(); ++k) out += b[k] + (k + 1 < b.size() ? "/" : "");
  return out;
}

}  // namespace

std::string zip_error_text(zip_error_t* err) { return std::string("ZIP error: ") + zip_error_strerror(err); }

EditWorkbook::~EditWorkbook() {
  if (zip_) zip_discard(zip_);
}

EditWorkbook::Part* EditWorkbook::find_part(const std::string& name) {
  for (auto& p : parts_)
    if (p.name == name) return &p;
  return nullptr;
}
const EditWorkbook::Part* EditWorkbook::find_part(const std::string& name) const {
  for (const auto& p : parts_)
    if (p.name == name) return &p;
  return nullptr;
}

EditWorkbook::Part& EditWorkbook::ensure_part(const std::string& name) {
  if (auto* p = find_part(name)) return *p;
  // A new part starts with empty bytes and no source entry, so that part_bytes and save find
  // content even if nobody fills it. Growing the list ends the validity of Part pointers and
  // references taken before.
  parts_.push_back(Part{name, -1, nullptr, std::string(), true, {}});
  return parts_.back();
}

bool EditWorkbook::has_part(const std::string& name) const { return find_part(name) != nullptr; }

std::vector<std::string> EditWorkbook::part_names() const {
  std::vector<std::string> out;
  for (const auto& p : parts_) out.push_back(p.name);
  return out;
}

Result<void> EditWorkbook::stream_entry(zip_int64_t index, const ChunkFn& chunk) {
  if (!zip_) return fail("ZIP error: the package is closed");
  zip_stat_t st;
  if (zip_stat_index(zip_, static_cast<zip_uint64_t>(index), 0, &st) != 0) return fail(zip_error_text(zip_get_error(zip_)));
  // The size in the directory allows an early refusal, but it may be absent or wrong, so the loop
  // counts the real bytes as well.
  if ((st.valid & ZIP_STAT_SIZE) && st.size > kMaxPartBytes) return fail("ZIP error: a part inflates beyond the size limit");
  zip_file_t* f = zip_fopen_index(zip_, static_cast<zip_uint64_t>(index), 0);
  if (!f) return fail(zip_error_text(zip_get_error(zip_)));
  std::vector<char> buf(1 << 16);
  std::uint64_t size = 0;
  Result<void> out;
  for (;;) {
    zip_int64_t n = zip_fread(f, buf.data(), buf.size());
    if (n < 0) {
      out = fail(zip_error_text(zip_file_get_error(f)));
      break;
    }
    if (n == 0) break;
    size += static_cast<std::uint64_t>(n);
    // inflated_ is kept across calls, so an entry streamed twice counts twice towards the total;
    // raw copies in copy_entry do not count.
    inflated_ += static_cast<std::uint64_t>(n);
    if (size > kMaxPartBytes || inflated_ > kMaxInflatedBytes) {
      out = fail("ZIP error: a part inflates beyond the size limit");
      break;
    }
    out = chunk(buf.data(), static_cast<std::size_t>(n));
    if (!out) break;
  }
  zip_fclose(f);
  return out;
}

Result<std::string> EditWorkbook::read_entry(zip_int64_t index) {
  std::string out;
  auto r = stream_entry(index, [&](const char* data, std::size_t n) -> Result<void> {
    out.append(data, n);
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

ByteSource EditWorkbook::part_source(const std::string& name) {
  // The name is captured and looked up at each run because a Part pointer would not survive growth
  // of the list. The source must not outlive the workbook. An untouched entry is streamed in
  // pieces of up to 64 KiB; anything else arrives as one chunk.
  return [this, name](const ChunkFn& chunk) -> Result<void> {
    auto* p = find_part(name);
    if (!p) return fail("missing part " + name);
    if (p->index >= 0 && !p->xml && !p->bytes) return stream_entry(p->index, chunk);
    auto bytes = part_bytes(name);
    if (!bytes) return std::unexpected(bytes.error());
    return chunk(bytes->data(), bytes->size());
  };
}

Result<std::string> EditWorkbook::part_bytes(const std::string& name) {
  auto* p = find_part(name);
  if (!p) return fail("missing part " + name);
  if (p->xml) return serialise_doc(*p->xml);
  if (p->bytes) return *p->bytes;
  return read_entry(p->index);
}

Result<pugi::xml_document*> EditWorkbook::part_xml(const std::string& name) {
  auto* p = find_part(name);
  if (!p) return fail("missing part " + name);
  if (!p->xml) {
    auto bytes = part_bytes(name);
    if (!bytes) return std::unexpected(bytes.error());
    auto doc = std::make_unique<pugi::xml_document>();
    auto r = doc->load_buffer(bytes->data(), bytes->size(), kParseFlags);
    if (!r) return fail("XML error in " + name + ": " + r.description() + " at offset " + std::to_string(r.offset));
    p->xml = std::move(doc);
    // From here the document is the only content, so the two cannot disagree.
    p->bytes.reset();
  }
  // Set even if the caller only reads, since the returned document can be changed at will. The
  // part is then serialised on save and not copied; part_bytes is the way to read without that.
  // The document is held by pointer, so it stays put when the parts list grows.
  p->changed = true;
  return p->xml.get();
}

pugi::xml_document& EditWorkbook::new_part_xml(const std::string& name) {
  auto& p = ensure_part(name);
  p.xml = std::make_unique<pugi::xml_document>();
  add_declaration(*p.xml);
  p.bytes.reset();
  p.changed = true;
  return *p.xml;
}

void EditWorkbook::set_part_bytes(const std::string& name, std::string bytes) {
  auto& p = ensure_part(name);
  p.xml.reset();
  p.bytes = std::move(bytes);
  p.changed = true;
}

void EditWorkbook::set_part_writer(const std::string& name, PartWriter writer) {
  auto& p = ensure_part(name);
  // The old content is left in place, so a writer can still read the part it replaces through
  // part_bytes.
  p.writer = std::move(writer);
  p.changed = true;
  // The sheet's own document, if it was parsed, is not written.
  for (auto& s : sheets_)
    if (s->part_ == name) s->changed_ = false;
}

std::string EditWorkbook::next_part_name(std::string_view prefix, std::string_view ext) const {
  // Nothing is reserved: a second call before the part is created gives the same name. Gaps are
  // filled, so with chart1 and chart3 present the answer is chart2.
  for (unsigned n = 1;; ++n) {
    std::string name = std::string(prefix) + std::to_string(n) + std::string(ext);
    if (!has_part(name)) return name;
  }
}

void EditWorkbook::set_content_type(const std::string& part, const std::string& content_type) {
  auto doc = part_xml("[Content_Types].xml");
  if (!doc) return;
  auto types = (*doc)->document_element();
  // The content type list writes part names with a leading slash, the parts list without.
  std::string pn = "/" + part;
  for (auto o : types.children()) {
    if (xml_local_name(o) == "Override" && pn == o.attribute("PartName").value()) {
      o.attribute("ContentType").set_value(content_type.c_str());
      return;
    }
  }
  auto o = types.append_child((prefix_of(types) + "Override").c_str());
  o.append_attribute("PartName") = pn.c_str();
  o.append_attribute("ContentType") = content_type.c_str();
}

void EditWorkbook::ensure_default_content_type(const std::string& extension, const std::string& content_type) {
  auto doc = part_xml("[Content_Types].xml");
  if (!doc) return;
  auto types = (*doc)->document_element();
  // Extensions match without regard to case, so a Default for "PNG" covers "png", and its type is
  // kept even when it differs from content_type.
  for (auto d : types.children()) {
    std::string_view ext = d.attribute("Extension").value();
    if (xml_local_name(d) == "Default" && ext.size() == extension.size() &&
        std::equal(ext.begin(), ext.end(), extension.begin(),
                   [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
      return;
  }
  pugi::xml_node first_override;
  for (auto d : types.children())
    if (xml_local_name(d) == "Override") {
      first_override = d;
      break;
    }
  std::string name = prefix_of(types) + "Default";
  auto d = first_override ? types.insert_child_before(name.c_str(), first_override) : types.append_child(name.c_str());
  d.append_attribute("Extension") = extension.c_str();
  d.append_attribute("ContentType") = content_type.c_str();
}

std::vector<PartRelationship> EditWorkbook::relationships(const std::string& source_part) {
  std::vector<PartRelationship> out;
  std::string rels = rels_part_of(source_part);
  auto* p = find_part(rels);
  if (!p) return out;
  // An unparsed relationships part is read into a temporary document, so that listing does not
  // mark it changed and it can still be copied as it stands.
  pugi::xml_document local;
  const pugi::xml_document* doc = p->xml.get();
  if (!doc) {
    auto bytes = part_bytes(rels);
    if (!bytes || !local.load_buffer(bytes->data(), bytes->size(), kParseFlags)) return out;
    doc = &local;
  }
  for (auto r : doc->document_element().children()) {
    if (xml_local_name(r) != "Relationship") continue;
    PartRelationship rel{r.attribute("Id").value(), r.attribute("Type").value(), r.attribute("Target").value(),
                         std::string_view(r.attribute("TargetMode").value()) == "External"};
    if (!rel.external) rel.target = resolve_target(dir_of(source_part), rel.target);
    out.push_back(std::move(rel));
  }
  return out;
}

std::string EditWorkbook::add_relationship(const std::string& source_part, const std::string& type,
                                           const std::string& target_part) {
  std::string rels = rels_part_of(source_part);
  pugi::xml_document* doc = nullptr;
  if (has_part(rels)) {
    auto d = part_xml(rels);
    if (d) doc = *d;
  }
  if (!doc) {
    doc = &new_part_xml(rels);
    doc->append_child("Relationships").append_attribute("xmlns") = ns::kPackageRel;
  }
  auto root = doc->document_element();
  // The new id is one above the highest number in use, not the first gap: rId1, rId7 and "link2"
  // give rId8.
  unsigned max_id = 0;
  for (auto r : root.children()) {
    std::string_view id = r.attribute("Id").value();
    if (id.starts_with("rId"))
      if (auto v = to_u32(id.substr(3))) max_id = std::max(max_id, *v);
  }
  std::string id = "rId" + std::to_string(max_id + 1);
  auto r = root.append_child((prefix_of(root) + "Relationship").c_str());
  r.append_attribute("Id") = id.c_str();
  r.append_attribute("Type") = type.c_str();
  r.append_attribute("Target") = relative_target(dir_of(source_part), target_part).c_str();
  return id;
}

void EditWorkbook::remove_part(const std::string& name, const std::string& source_part) {
  auto it = std::find_if(parts_.begin(), parts_.end(), [&](const Part& p) { return p.name == name; });
  if (it == parts_.end()) return;
  // Only source_part's relationships and the part's own Override are searched below; a Default
  // stays because other parts may share its extension.
  parts_.erase(it);
  std::string rels = rels_part_of(source_part);
  if (has_part(rels))
    if (auto doc = part_xml(rels)) {
      auto root = (*doc)->document_element();
      for (auto r = root.first_child(); r;) {
        auto next = r.next_sibling();
        // Targets are compared once resolved, as the same part may be written
        // "../drawings/drawing1.xml" or "/xl/drawings/drawing1.xml".
        if (xml_local_name(r) == "Relationship" &&
            std::string_view(r.attribute("TargetMode").value()) != "External" &&
            resolve_target(dir_of(source_part), r.attribute("Target").value()) == name)
          root.remove_child(r);
        r = next;
      }
    }
  if (auto doc = part_xml("[Content_Types].xml")) {
    auto types = (*doc)->document_element();
    std::string pn = "/" + name;
    for (auto o = types.first_child(); o;) {
      auto next = o.next_sibling();
      if (xml_local_name(o) == "Override" && pn == o.attribute("PartName").value()) types.remove_child(o);
      o = next;
    }
  }
}

Result<void> EditWorkbook::copy_entry(ZipWriter& out, const Part& part) {
  zip_stat_t st;
  if (zip_stat_index(zip_, static_cast<zip_uint64_t>(part.index), 0, &st) != 0)
    return fail(zip_error_text(zip_get_error(zip_)));
  // A raw copy passes these values on to the new archive without inflating the data, so all of
  // them must be known.
  const zip_uint64_t need = ZIP_STAT_CRC | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD;
  // copy_raw is not told about encryption, so an encrypted entry would be passed on as if it were
  // plain data.
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
    return fail("ZIP error: part " + part.name + " is encrypted");
  if ((st.valid & need) != need || (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)) {
    // A method this writer does not store is written again deflated.
    if (auto r = out.begin(part.name); !r) return r;
    if (auto r = stream_entry(part.index, [&](const char* d, std::size_t n) { return out.write({d, n}); }); !r) return r;
    return out.end();
  }
  // With this flag libzip hands out the bytes as stored, without inflating them.
  zip_file_t* f = zip_fopen_index(zip_, static_cast<zip_uint64_t>(part.index), ZIP_FL_COMPRESSED);
  if (!f) return fail(zip_error_text(zip_get_error(zip_)));
  auto r = out.copy_raw(part.name, st.comp_method == ZIP_CM_DEFLATE ? 8 : 0, st.crc, st.comp_size, st.size,
                        [&](char* buf, std::size_t n) -> Result<std::size_t> {
                          zip_int64_t got = zip_fread(f, buf, n);
                          if (got < 0) return fail(zip_error_text(zip_file_get_error(f)));
                          return static_cast<std::size_t>(got);
                        });
  zip_fclose(f);
  return r;
}

Result<void> EditWorkbook::save(const std::string& path) {
  if (saved_) return fail("I/O error: the workbook was already saved");
  // Set before anything can fail, so a failed save cannot be tried again either: by then sheets
  // may be finished and writers may have run.
  saved_ = true;
  // Changed sheets become part bytes before the archive is begun. Giving a part a writer cleared
  // its sheet's changed_, so that sheet is passed over here unless it was changed later.
  for (auto& s : sheets_) {
    if (!s->changed_ || !s->loaded_) continue;
    s->finish_for_save();
    auto& p = ensure_part(s->part_);
    p.changed = true;
    p.xml.reset();
    p.bytes = serialise_doc(s->doc_);
  }
  ZipWriter out;
  if (auto r = out.open(path, kSaveLevel); !r) return r;
  // written_at[i] is the place at which part i was written. With three parts of which only the
  // last has a writer, it becomes {1, 2, 0}.
  std::vector<std::size_t> written_at(parts_.size());
  std::size_t count = 0;
  // Streamed parts first: writing them may still change or add small parts (styles, the workbook). The
  // directory lists every part in the package's order all the same.
  for (std::size_t i = 0, n = parts_.size(); i < n; ++i) {
    // n was taken before the loop, so parts that a writer adds are left to the second pass.
    if (!parts_[i].writer) continue;
    // Held apart from the list, which a writer may grow.
    const PartWriter writer = parts_[i].writer;
    if (auto r = out.begin(parts_[i].name); !r) return r;
    if (auto r = writer(out); !r) return r;
    if (auto r = out.end(); !r) return r;
    written_at[i] = count++;
  }
  written_at.resize(parts_.size());
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    auto& p = parts_[i];
    if (p.writer) continue;
    if (p.changed || p.index < 0) {
      // Serialised only now, after the writers, so that their changes to styles or the workbook
      // part are included.
      std::string bytes = p.xml ? serialise_doc(*p.xml) : p.bytes.value_or(std::string());
      if (auto r = out.begin(p.name); !r) return r;
      if (auto r = out.write(bytes); !r) return r;
      if (auto r = out.end(); !r) return r;
    } else if (auto r = copy_entry(out, p); !r) {
      return r;
    }
    written_at[i] = count++;
  }
  // The source is closed before the new file takes its place.
  if (zip_) zip_discard(zip_);
  // Null keeps the destructor from discarding it twice and makes later reads of source entries
  // fail with an error.
  zip_ = nullptr;
  return out.finish(written_at);
}

}  // namespace varnok::sheets
