#pragma once
// DrawingML chart parts and the drawing anchors that place them on a sheet.
#include <cstdint>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace varnok::sheets {

enum class ChartKind : std::uint8_t { Bar, Line, Pie, Doughnut, Scatter, Radar, Area };
// Trimmed and lower-cased; every unknown word is a bar chart.
ChartKind chart_kind_of(std::string_view chart_type);

struct ChartSpec {
  ChartKind kind = ChartKind::Bar;
  std::vector<std::string> series;  // value references, used as sent
  std::optional<std::vector<std::string>> series_titles;
  std::optional<std::vector<std::string>> categories;
  std::optional<std::string> title;
  std::optional<std::string> x_axis_title;
  std::optional<std::string> y_axis_title;
};

// The xl/charts/chartN.xml part.
std::string chart_part_xml(const ChartSpec& spec);

// Zero-based cell of a drawing anchor.
struct AnchorCell {
  std::uint32_t col = 0;
  std::uint32_t row = 0;
};
// One to three capital letters and a row, each optionally after "$" ($E$2); nothing past the sheet's limits.
std::optional<AnchorCell> parse_anchor_cell(std::string_view text);

// An empty xl/drawings/drawingN.xml part.
std::string empty_drawing_xml();
// Appends a two-cell anchor with a chart frame that refers to the chart by relationship id.
void add_chart_anchor(pugi::xml_document& drawing, AnchorCell from, AnchorCell to, const std::string& rel_id);

inline constexpr std::string_view kChartContentType =
    "application/vnd.openxmlformats-officedocument.drawingml.chart+xml";
inline constexpr std::string_view kDrawingContentType =
    "application/vnd.openxmlformats-officedocument.drawing+xml";
inline constexpr std::string_view kChartRelType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/chart";
inline constexpr std::string_view kDrawingRelType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing";

}  // namespace varnok::sheets
