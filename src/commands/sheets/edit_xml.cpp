/*
 * Helpers for reading and writing sheet XML through pugixml, whose own lookups match the full name
 * with its prefix. Elements are matched here by the part after the colon, so a file that writes
 * x:row is treated like one that writes row. A lookup that finds nothing gives an empty node, and
 * both serialisers write raw text with no added indentation.
 */
#include "commands/sheets/edit_internal.hpp"

#include <charconv>
#include <sstream>

namespace varnok::sheets {

std::string_view xml_local_name(const pugi::xml_node& node) {
  std::string_view n = node.name();
  auto c = n.find(':');
  return c == std::string_view::npos ? n : n.substr(c + 1);
}

pugi::xml_node xml_child(const pugi::xml_node& node, std::string_view local) {
  for (auto child = node.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_element && xml_local_name(child) == local) return child;
  return {};
}

std::string xml_text(const pugi::xml_node& node) {
  std::ostringstream out;
  node.print(out, "", pugi::format_raw | pugi::format_no_declaration);
  return out.str();
}

std::string prefix_of(const pugi::xml_node& node) {
  std::string_view n = node.name();
  auto c = n.find(':');
  // The colon is kept, so the result can go straight before a new name: "x:row" gives "x:" and
  // "row" gives an empty string.
  return c == std::string_view::npos ? std::string() : std::string(n.substr(0, c + 1));
}

std::string serialise_doc(const pugi::xml_document& doc) {
  struct Writer : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
  } w;
  doc.save(w, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return std::move(w.out);
}

void add_declaration(pugi::xml_document& doc) {
  auto decl = doc.prepend_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  decl.append_attribute("standalone") = "yes";
}

std::optional<std::uint32_t> to_u32(std::string_view s) {
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be digits: "12a" stops early, while empty text and 4294967296 fail in
  // from_chars.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string inline_or_rich_text(const pugi::xml_node& holder) {
  // <t> directly, or the runs <r><t>; phonetic runs are skipped.
  std::string out;
  for (auto child : holder.children()) {
    auto n = xml_local_name(child);
    if (n == "t") out += child.text().get();
    else if (n == "r")
      if (auto t = xml_child(child, "t")) out += t.text().get();
  }
  return out;
}

}  // namespace varnok::sheets
