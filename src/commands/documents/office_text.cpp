// The text of Word and PowerPoint packages as the documents read: runs joined as written, tracked changes
// applied, field results rather than field codes, one branch of each alternative, notes after the body and
// slides in the deck's order.
#include <expat.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>

#include "commands/documents/extract.hpp"

namespace varnok::fs {
namespace {

std::string_view local_part(const XML_Char* name) {
  const std::string_view s(name);
  const std::size_t colon = s.rfind(':');
  return colon == std::string_view::npos ? s : s.substr(colon + 1);
}

const XML_Char* office_attribute(const XML_Char** attrs, std::string_view local) {
  for (int i = 0; attrs[i] != nullptr; i += 2)
    if (local_part(attrs[i]) == local) return attrs[i + 1];
  return nullptr;
}

// Elements that end a word: paragraphs, cells, rows, tabs, breaks, text boxes, notes.
bool word_boundary(std::string_view local) {
  static const std::set<std::string_view> kBoundaries = {"tab", "ptab", "br", "cr", "tc", "tr", "txbxContent",
                                                         "footnote", "endnote"};
  return kBoundaries.contains(local);
}

class OfficeXmlReader final : public PartTextReader {
 public:
  explicit OfficeXmlReader(XmlEntities fallback_entities)
      : parser_(XML_ParserCreate("UTF-8")), fallback_entities_(fallback_entities) {
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, on_start, on_end);
    XML_SetCharacterDataHandler(parser_, on_text);
    XML_SetStartDoctypeDeclHandler(parser_, on_doctype);
  }
  ~OfficeXmlReader() override { XML_ParserFree(parser_); }
  OfficeXmlReader(const OfficeXmlReader&) = delete;
  OfficeXmlReader& operator=(const OfficeXmlReader&) = delete;

  void feed(std::string_view utf8) override {
    // A part that is not well-formed is read by markup stripping instead, so it still gives its words.
    fallback_.feed(utf8);
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    for (std::size_t at = 0; at < utf8.size() && !failed_; at += kPiece) {
      const std::size_t n = std::min(kPiece, utf8.size() - at);
      if (XML_Parse(parser_, utf8.data() + at, static_cast<int>(n), XML_FALSE) == XML_STATUS_ERROR) failed_ = true;
    }
  }

  std::string finish() override {
    if (!failed_ && XML_Parse(parser_, nullptr, 0, XML_TRUE) == XML_STATUS_ERROR) failed_ = true;
    if (failed_) return fallback_.finish(fallback_entities_);
    return collapse_whitespace(out_);
  }

 private:
  bool in_instruction() const { return std::find(fields_.begin(), fields_.end(), true) != fields_.end(); }
  std::string_view parent(std::size_t up) const {
    return open_.size() > up ? std::string_view(open_[open_.size() - 1 - up]) : std::string_view();
  }
  void blank() { out_.push_back(' '); }

  void start(const XML_Char* name, const XML_Char** attrs) {
    if (skip_ != 0) {
      ++skip_;
      return;
    }
    const std::string_view local = local_part(name);
    if (local == "del" || local == "moveFrom") {
      // Inside a paragraph mark's properties it deletes the mark: the paragraph runs on into the next one.
      if (parent(0) == "rPr" && parent(1) == "pPr" && !paragraphs_.empty()) paragraphs_.back() = true;
      skip_ = 1;
      return;
    }
    if ((local == "Choice" || local == "Fallback") && parent(0) == "AlternateContent" && !alternatives_.empty()) {
      if (alternatives_.back()) {
        skip_ = 1;
        return;
      }
      alternatives_.back() = true;
    }
    if (local == "footnote" || local == "endnote") {
      const XML_Char* type = office_attribute(attrs, "type");
      const std::string_view t = type ? type : "";
      if (t == "separator" || t == "continuationSeparator" || t == "continuationNotice") {
        skip_ = 1;
        return;
      }
    }
    open_.emplace_back(local);
    if (local == "AlternateContent") alternatives_.push_back(false);
    if (local == "fldChar") {
      const XML_Char* type = office_attribute(attrs, "fldCharType");
      const std::string_view t = type ? type : "";
      if (t == "begin") fields_.push_back(true);
      if (t == "separate" && !fields_.empty()) fields_.back() = false;
      if (t == "end" && !fields_.empty()) fields_.pop_back();
    }
    if (local == "t") in_text_ = true;
    if (local == "rt" && parent(1) == "ruby") in_reading_ = true;
    if (local == "p") {
      if (!join_next_) blank();
      join_next_ = false;
      paragraphs_.push_back(false);
    }
    if (local == "noBreakHyphen" && !in_instruction()) out_.push_back('-');
    if (word_boundary(local)) blank();
  }

  void end(const XML_Char* name) {
    if (skip_ != 0) {
      --skip_;
      return;
    }
    const std::string_view local = local_part(name);
    if (!open_.empty()) open_.pop_back();
    if (local == "t") in_text_ = false;
    if (local == "rt") in_reading_ = false;
    if (local == "ruby") {
      // The reading goes in brackets after its base, as a reader who sees it above the base says it.
      const std::string reading = collapse_whitespace(reading_);
      if (!reading.empty()) out_ += "(" + reading + ")";
      reading_.clear();
    }
    if (local == "AlternateContent" && !alternatives_.empty()) alternatives_.pop_back();
    if (local == "p" && !paragraphs_.empty()) {
      const bool mark_deleted = paragraphs_.back();
      paragraphs_.pop_back();
      if (mark_deleted)
        join_next_ = true;
      else
        blank();
    }
    if (word_boundary(local)) blank();
  }

  void text(std::string_view s) {
    if (skip_ == 0 && in_text_ && !in_instruction()) (in_reading_ ? reading_ : out_).append(s);
  }

  static void XMLCALL on_start(void* self, const XML_Char* name, const XML_Char** attrs) {
    static_cast<OfficeXmlReader*>(self)->start(name, attrs);
  }
  static void XMLCALL on_end(void* self, const XML_Char* name) { static_cast<OfficeXmlReader*>(self)->end(name); }
  static void XMLCALL on_text(void* self, const XML_Char* s, int len) {
    static_cast<OfficeXmlReader*>(self)->text(std::string_view(s, static_cast<std::size_t>(len)));
  }
  // Office parts never carry a document type; one that does is read by markup stripping (no entity expansion).
  static void XMLCALL on_doctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto* reader = static_cast<OfficeXmlReader*>(self);
    reader->failed_ = true;
    XML_StopParser(reader->parser_, XML_FALSE);
  }

  XML_Parser parser_;
  XmlEntities fallback_entities_;
  XmlTextWalker fallback_;
  bool failed_ = false;
  std::string out_;
  std::vector<std::string> open_;  // local names of the open elements being read
  std::size_t skip_ = 0;           // depth inside a subtree that is not read (a deletion, a branch not taken)
  bool in_text_ = false;
  bool in_reading_ = false;  // inside a ruby's reading (w:rt), which waits for the end of its base
  std::string reading_;
  std::vector<bool> fields_;        // open complex fields: true while in their instruction
  std::vector<bool> alternatives_;  // open alternative contents: true once a branch was taken
  std::vector<bool> paragraphs_;    // open paragraphs: true when their mark is deleted
  bool join_next_ = false;
};

bool word_part(std::string_view name) {
  return name == "word/document.xml" || name == "word/footnotes.xml" || name == "word/endnotes.xml" ||
         name.starts_with("word/header") || name.starts_with("word/footer");
}

int word_rank(std::string_view name) {
  if (name == "word/document.xml") return 0;
  if (name == "word/footnotes.xml") return 1;
  if (name == "word/endnotes.xml") return 2;
  return 3;  // headers and footers, in archive order
}

bool slide_part_name(std::string_view name) {
  return name.size() >= 16 && name.starts_with("ppt/slides/slide") && name.ends_with(".xml");
}

// Events of a small XML part, or nothing when it is missing or not well-formed.
bool parse_small_part(std::string_view zip_bytes, const std::string& entry,
                      const std::function<void(std::string_view local, const XML_Char** attrs)>& on_start) {
  auto xml = read_zip_entry_in(zip_bytes, entry);
  if (!xml || xml->size() > static_cast<std::size_t>(INT32_MAX)) return false;
  XML_Parser p = XML_ParserCreate("UTF-8");
  struct Ctx {
    const std::function<void(std::string_view, const XML_Char**)>* on_start;
    XML_Parser parser;
    bool doctype = false;
  } ctx{&on_start, p};
  XML_SetUserData(p, &ctx);
  XML_SetElementHandler(
      p, [](void* c, const XML_Char* name, const XML_Char** attrs) { (*static_cast<Ctx*>(c)->on_start)(local_part(name), attrs); },
      nullptr);
  XML_SetStartDoctypeDeclHandler(p, [](void* c, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto* ctx = static_cast<Ctx*>(c);
    ctx->doctype = true;
    XML_StopParser(ctx->parser, XML_FALSE);
  });
  const bool ok = XML_Parse(p, xml->data(), static_cast<int>(xml->size()), XML_TRUE) != XML_STATUS_ERROR && !ctx.doctype;
  XML_ParserFree(p);
  return ok;
}

// "slides/slide1.xml" from ppt/presentation.xml, or "/ppt/slides/slide1.xml", as an entry name.
std::string deck_part_name(std::string_view target) {
  std::vector<std::string_view> parts;
  std::string_view rest = target;
  if (rest.starts_with('/'))
    rest.remove_prefix(1);
  else
    parts.push_back("ppt");
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view piece = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(piece);
  }
  std::string out;
  for (std::string_view p : parts) {
    if (!out.empty()) out.push_back('/');
    out.append(p);
  }
  return out;
}

// The slide parts in the order of the deck's slide list; empty when the package has none to tell.
std::vector<std::string> deck_order(std::string_view zip_bytes) {
  std::vector<std::string> ids;
  bool in_list = false;
  parse_small_part(zip_bytes, "ppt/presentation.xml", [&](std::string_view local, const XML_Char** attrs) {
    if (local == "sldIdLst") in_list = true;
    if (local != "sldId" || !in_list) return;
    // The relationship id is the prefixed "id" (r:id); the plain "id" is the slide's number.
    for (int i = 0; attrs[i] != nullptr; i += 2) {
      const std::string_view name(attrs[i]);
      if (name.find(':') != std::string_view::npos && local_part(attrs[i]) == "id") ids.emplace_back(attrs[i + 1]);
    }
  });
  if (ids.empty()) return {};
  std::map<std::string, std::string, std::less<>> targets;
  parse_small_part(zip_bytes, "ppt/_rels/presentation.xml.rels", [&](std::string_view local, const XML_Char** attrs) {
    if (local != "Relationship") return;
    const XML_Char* id = office_attribute(attrs, "Id");
    const XML_Char* target = office_attribute(attrs, "Target");
    const XML_Char* mode = office_attribute(attrs, "TargetMode");
    if (id && target && !(mode && std::string_view(mode) == "External")) targets.emplace(id, deck_part_name(target));
  });
  std::vector<std::string> order;
  for (const auto& id : ids) {
    auto it = targets.find(id);
    if (it != targets.end() && std::find(order.begin(), order.end(), it->second) == order.end())
      order.push_back(it->second);
  }
  return order;
}

}  // namespace

std::unique_ptr<PartTextReader> office_text_reader(XmlEntities fallback_entities) {
  return std::make_unique<OfficeXmlReader>(fallback_entities);
}

std::string office_xml_text(std::string_view xml) {
  OfficeXmlReader reader(XmlEntities::all5);
  reader.feed(xml);
  return reader.finish();
}

bool is_encrypted_office_package(std::string_view bytes) {
  static constexpr std::string_view kCompoundFile("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  static constexpr std::string_view kEncryptedPackage("E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0a\0g\0e\0",
                                                      32);  // a directory entry's UTF-16 name
  return bytes.starts_with(kCompoundFile) && bytes.find(kEncryptedPackage) != std::string_view::npos;
}

Result<std::vector<std::pair<std::string, std::string>>> office_part_texts(std::string_view zip_bytes,
                                                                          OfficePackage kind,
                                                                          std::string_view read_fail_code,
                                                                          XmlEntities fallback_entities,
                                                                          const ZipLimits& limits) {
  // Office saves a package with a password as a compound file around the encrypted package, not a zip.
  if (is_encrypted_office_package(zip_bytes)) return fail(std::string(kPasswordProtectedOffice));
  const auto reader = [fallback_entities](std::string_view) { return office_text_reader(fallback_entities); };
  if (kind == OfficePackage::word) {
    auto parts = zip_entry_texts(zip_bytes, word_part, read_fail_code, reader, limits);
    if (parts)
      std::stable_sort(parts->begin(), parts->end(),
                       [](const auto& a, const auto& b) { return word_rank(a.first) < word_rank(b.first); });
    return parts;
  }
  // A reordered deck keeps its part names, so only the slide list tells the order.
  const std::vector<std::string> order = deck_order(zip_bytes);
  if (order.empty()) return zip_entry_texts(zip_bytes, slide_part_name, read_fail_code, reader, limits);
  const auto listed = [&order](std::string_view name) {
    return std::find(order.begin(), order.end(), name) != order.end();
  };
  auto parts = zip_entry_texts(zip_bytes, listed, read_fail_code, reader, limits);
  if (parts) {
    const auto position = [&order](const std::string& name) {
      return std::find(order.begin(), order.end(), name) - order.begin();
    };
    std::stable_sort(parts->begin(), parts->end(),
                     [&](const auto& a, const auto& b) { return position(a.first) < position(b.first); });
  }
  return parts;
}

}  // namespace varnok::fs
