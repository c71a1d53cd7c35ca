/*
 * Measures cell text, turns a length into a column width and writes widths into a sheet's cols
 * element. set_column_widths copies the existing records into a list, cutting those that cross the
 * requested range, adds the columns that had none, then sorts, merges and writes the list back.
 * The copied attributes live in a scratch document, because the original records are deleted
 * before the new ones are written.
 */
#include "commands/sheets/autofit.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <pugixml.hpp>
#include <vector>

#include "commands/sheets/cells.hpp"
#include "commands/sheets/edit.hpp"

namespace varnok::sheets {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte é counts as 1.
std::size_t measured_length(std::string_view text) {
  auto t = trim_unicode(text);
  std::size_t n = 0;
  for (char c : t)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// A length of 5 gives 7.5, raised to 8; 20 gives 24; 53 gives 60.3, cut to 60.
double autofit_width(std::size_t longest) {
  return std::clamp(static_cast<double>(longest) * 1.1 + 2.0, 8.0, 60.0);
}

double round_one_decimal(double value) { return std::round(value * 10.0) / 10.0; }

namespace {

struct ColumnRecord {
  std::uint32_t min = 0, max = 0;
  pugi::xml_node node;  // attributes besides min and max, in a scratch document
};

// Order matters: the same attributes in another order count as different, which merely keeps two
// records apart.
bool same_attributes(const pugi::xml_node& a, const pugi::xml_node& b) {
  auto x = a.first_attribute();
  auto y = b.first_attribute();
  for (; x && y; x = x.next_attribute(), y = y.next_attribute())
    if (std::string_view(x.name()) != y.name() || std::string_view(x.value()) != y.value()) return false;
  return !x && !y;
}

}  // namespace

void set_column_widths(EditSheet& sheet, std::uint32_t first, std::uint32_t last,
                       const std::function<double(std::uint32_t)>& width) {
  // Columns count from 1. The second test also keeps last - first + 1 below from wrapping around.
  if (first == 0 || first > last) return;
  pugi::xml_document scratch;
  auto holder = scratch.append_child("cols");
  auto make = [&](const pugi::xml_node& like) {
    auto n = holder.append_child("col");
    if (like)
      for (auto a : like.attributes())
        if (std::string_view(a.name()) != "min" && std::string_view(a.name()) != "max") n.append_copy(a);
    return n;
  };
  auto set_width = [&](pugi::xml_node n, double w) {
    // Both are removed first, since append_attribute would add a second attribute of the same
    // name.
    for (const char* name : {"width", "customWidth"}) n.remove_attribute(name);
    n.append_attribute("width") = shortest_float_text(w).c_str();
    n.append_attribute("customWidth") = 1;
  };

  std::vector<ColumnRecord> records;
  auto cols = sheet.element("cols", true);
  std::vector<bool> covered(last - first + 1, false);
  for (auto c = cols.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element || xml_local_name(c) != "col") continue;
    std::uint32_t lo = c.attribute("min").as_uint(0), hi = c.attribute("max").as_uint(0);
    if (lo == 0 || hi < lo) continue;
    if (hi < first || lo > last) {
      records.push_back({lo, hi, make(c)});
      continue;
    }
    // With columns 3 to 4 requested, a record 2..6 becomes 2..2, 3..3, 4..4 and 5..6, and the
    // outer parts keep the old width.
    if (lo < first) records.push_back({lo, first - 1, make(c)});
    for (std::uint32_t col = std::max(lo, first); col <= std::min(hi, last); ++col) {
      auto n = make(c);
      set_width(n, width(col));
      records.push_back({col, col, n});
      covered[col - first] = true;
    }
    if (hi > last) records.push_back({last + 1, hi, make(c)});
  }
  for (std::uint32_t col = first; col <= last; ++col) {
    if (covered[col - first]) continue;
    auto n = make(pugi::xml_node());
    set_width(n, width(col));
    records.push_back({col, col, n});
  }
  std::stable_sort(records.begin(), records.end(),
                   [](const ColumnRecord& a, const ColumnRecord& b) { return a.min < b.min; });
  std::vector<ColumnRecord> merged;
  for (auto& r : records) {
    // Needs the sorted order. Touching records with equal attributes become one, so equal widths
    // don't leave one record per column.
    if (!merged.empty() && merged.back().max + 1 == r.min && same_attributes(merged.back().node, r.node))
      merged.back().max = r.max;
    else
      merged.push_back(r);
  }

  while (auto c = cols.first_child()) cols.remove_child(c);
  for (const auto& r : merged) {
    auto n = cols.append_child(sheet.qname("col").c_str());
    n.append_attribute("min") = r.min;
    n.append_attribute("max") = r.max;
    for (auto a : r.node.attributes()) n.append_copy(a);
  }
}

}  // namespace varnok::sheets
