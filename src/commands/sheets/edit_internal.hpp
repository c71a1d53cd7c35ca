#pragma once
// What the files of the editable workbook share: parsing flags, schema-ordered children and small XML and text
// helpers.
#include <zip.h>

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/sheets/edit.hpp"

namespace varnok::sheets {

inline constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata_single;

// The element prefix of a node's name ("x:"), empty when it has none.
std::string prefix_of(const pugi::xml_node& node);
std::string serialise_doc(const pugi::xml_document& doc);
void add_declaration(pugi::xml_document& doc);
std::optional<std::uint32_t> to_u32(std::string_view s);
// The text of an inline string or shared string item.
std::string inline_or_rich_text(const pugi::xml_node& holder);
std::string zip_error_text(zip_error_t* err);

// The child with that local name; when missing and `create` is set, a new one placed where `order` puts it.
template <std::size_t N>
pugi::xml_node ordered_child(pugi::xml_node parent, std::string_view local, const std::string& prefix, bool create,
                             const std::array<std::string_view, N>& order) {
  if (auto found = xml_child(parent, local); found || !create) return found;
  auto pos = std::find(order.begin(), order.end(), local);
  std::string name = prefix + std::string(local);
  if (pos == order.end()) return parent.append_child(name.c_str());
  // Insert before the first existing child that the schema puts later.
  for (auto child = parent.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    auto cpos = std::find(order.begin(), order.end(), xml_local_name(child));
    if (cpos != order.end() && cpos > pos) return parent.insert_child_before(name.c_str(), child);
  }
  return parent.append_child(name.c_str());
}

}  // namespace varnok::sheets
