/*
 * Turns a chart specification into DrawingML XML with pugixml and places the result on a sheet.
 * chart_part_xml writes the chart itself as one string, while add_chart_anchor adds a frame to a
 * drawing document and points it at the chart part through a relationship id; empty_drawing_xml
 * supplies a drawing to start from. The two small parsers turn a chart type and a cell reference
 * into the values these steps use. Elements are appended in the order the schema's sequences
 * demand, so moving an append changes whether the part is valid.
 */
#include "commands/sheets/chart.hpp"

#include <algorithm>
#include <charconv>
#include <sstream>

#include "commands/sheets/cells.hpp"

namespace varnok::sheets {

// Case and surrounding spaces don't matter, so " Line " gives Line. There is no failure result: an
// unknown or empty name gives Bar.
ChartKind chart_kind_of(std::string_view chart_type) {
  std::string t = lower_unicode(trim_unicode(chart_type));
  if (t == "line") return ChartKind::Line;
  if (t == "pie") return ChartKind::Pie;
  if (t == "doughnut") return ChartKind::Doughnut;
  if (t == "scatter") return ChartKind::Scatter;
  if (t == "radar") return ChartKind::Radar;
  if (t == "area") return ChartKind::Area;
  return ChartKind::Bar;
}

// Reads one upper-case reference with optional "$" marks into zero-based indexes: "$B$3" gives
// column 1, row 2. Lower-case letters and ranges give nothing.
std::optional<AnchorCell> parse_anchor_cell(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '$') ++i;
  std::uint32_t col = 0;
  std::size_t letters = 0;
  // Letters count in base 26 with A as 1, so "AB" is 1 * 26 + 2 = 28. The loop takes up to four
  // letters, which keeps `col` small and lets the next check see that there is one too many.
  while (i < text.size() && text[i] >= 'A' && text[i] <= 'Z' && letters < 4) {
    col = col * 26 + static_cast<std::uint32_t>(text[i] - 'A' + 1);
    ++i, ++letters;
  }
  if (letters == 0 || letters > 3) return std::nullopt;
  if (i < text.size() && text[i] == '$') ++i;
  if (i == text.size()) return std::nullopt;
  std::uint32_t row = 0;
  auto [p, ec] = std::from_chars(text.data() + i, text.data() + text.size(), row);
  // The digits must run to the end of the text: "B3:C4" stops at the colon and fails, as does a
  // row too large for 32 bits.
  if (ec != std::errc() || p != text.data() + text.size() || !(text[i] >= '0' && text[i] <= '9'))
    return std::nullopt;
  // Checked while both numbers still count from 1: XFD is 16384 and passes, XFE doesn't. Row 0 has
  // to go here, because the subtraction below would wrap it to a huge index.
  if (row == 0 || row > kMaxRows || col > kMaxCols) return std::nullopt;
  return AnchorCell{col - 1, row - 1};
}

namespace {

constexpr const char* kC = "http://schemas.openxmlformats.org/drawingml/2006/chart";
constexpr const char* kA = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr const char* kR = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kXdr = "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing";
// The plot lists both ids and each axis names the other as its crossing axis, so the two must
// differ and stay the same in all these places.
constexpr unsigned kAxisA = 500000001, kAxisB = 500000002;

pugi::xml_node val(pugi::xml_node parent, const char* name, const char* value) {
  auto n = parent.append_child(name);
  n.append_attribute("val").set_value(value);
  return n;
}
// Callers write 0u rather than 0, since a plain 0 converts equally well to a pointer and would
// make the call ambiguous.
pugi::xml_node val(pugi::xml_node parent, const char* name, unsigned value) {
  auto n = parent.append_child(name);
  n.append_attribute("val").set_value(value);
  return n;
}

// The title holds its own text instead of a cell reference, so it doesn't follow the sheet.
// pugixml escapes characters such as "&" when the document is saved.
void rich_title(pugi::xml_node parent, const std::string& text) {
  auto title = parent.append_child("c:title");
  auto rich = title.append_child("c:tx").append_child("c:rich");
  rich.append_child("a:bodyPr");
  rich.append_child("a:lstStyle");
  auto p = rich.append_child("a:p");
  p.append_child("a:pPr").append_child("a:defRPr");
  auto r = p.append_child("a:r");
  r.append_child("a:rPr").append_attribute("lang").set_value("en-GB");
  r.append_child("a:t").text().set(text.c_str());
  val(title, "c:overlay", 0u);
}

// Stores the texts in the chart part itself. Points are numbered from 0 and ptCount is their
// total: two items give ptCount 2 with idx 0 and 1.
void str_literal(pugi::xml_node parent, const std::vector<std::string>& items) {
  auto lit = parent.append_child("c:strLit");
  val(lit, "c:ptCount", static_cast<unsigned>(items.size()));
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto pt = lit.append_child("c:pt");
    pt.append_attribute("idx").set_value(static_cast<unsigned>(i));
    pt.append_child("c:v").text().set(items[i].c_str());
  }
}

const char* plot_element(ChartKind kind) {
  switch (kind) {
    case ChartKind::Line:
      return "c:lineChart";
    case ChartKind::Pie:
      return "c:pieChart";
    case ChartKind::Doughnut:
      return "c:doughnutChart";
    case ChartKind::Scatter:
      return "c:scatterChart";
    case ChartKind::Radar:
      return "c:radarChart";
    case ChartKind::Area:
      return "c:areaChart";
    case ChartKind::Bar:
      break;
  }
  return "c:barChart";
}

// Writes series `n`, which must be below spec.series.size() as it is used unchecked. The title
// list may be shorter than the series list; a series past its end gets no c:tx.
void series(pugi::xml_node plot, const ChartSpec& spec, std::size_t n) {
  const bool scatter = spec.kind == ChartKind::Scatter;
  auto ser = plot.append_child("c:ser");
  val(ser, "c:idx", static_cast<unsigned>(n));
  val(ser, "c:order", static_cast<unsigned>(n));
  if (spec.series_titles && n < spec.series_titles->size())
    ser.append_child("c:tx").append_child("c:v").text().set((*spec.series_titles)[n].c_str());
  switch (spec.kind) {
    case ChartKind::Bar:
    case ChartKind::Area:
      break;
    case ChartKind::Line:
    case ChartKind::Radar:
    case ChartKind::Scatter:
      val(ser.append_child("c:marker"), "c:symbol", spec.kind == ChartKind::Line ? "none" : "circle");
      break;
    case ChartKind::Pie:
    case ChartKind::Doughnut:
      break;
  }
  if (spec.kind == ChartKind::Bar) val(ser, "c:invertIfNegative", 0u);
  if (spec.categories) str_literal(ser.append_child(scatter ? "c:xVal" : "c:cat"), *spec.categories);
  // Only the formula is written, without a cache of values, so the numbers have to be read from
  // the cells when the chart is opened.
  auto ref = ser.append_child(scatter ? "c:yVal" : "c:val").append_child("c:numRef");
  ref.append_child("c:f").text().set(spec.series[n].c_str());
  if (spec.kind == ChartKind::Line || spec.kind == ChartKind::Scatter) val(ser, "c:smooth", 0u);
}

// `id` is this axis and `cross` the one it meets. `between` matters for a value axis only; a
// category axis ignores it.
void axis(pugi::xml_node plot_area, bool category, unsigned id, unsigned cross, const char* pos,
          const std::optional<std::string>& title, bool between) {
  auto ax = plot_area.append_child(category ? "c:catAx" : "c:valAx");
  val(ax, "c:axId", id);
  val(ax.append_child("c:scaling"), "c:orientation", "minMax");
  val(ax, "c:delete", 0u);
  val(ax, "c:axPos", pos);
  // Gridlines belong to the left value axis alone, so a scatter chart, which has two value axes,
  // gets horizontal lines only.
  if (!category && (std::string_view(pos) == "l")) ax.append_child("c:majorGridlines");
  if (title) rich_title(ax, *title);
  if (!category) {
    auto nf = ax.append_child("c:numFmt");
    nf.append_attribute("formatCode").set_value("General");
    // Linked to the source, the labels take the number format of the cells.
    nf.append_attribute("sourceLinked").set_value(1);
  }
  val(ax, "c:majorTickMark", "out");
  val(ax, "c:minorTickMark", "none");
  val(ax, "c:tickLblPos", "nextTo");
  val(ax, "c:crossAx", cross);
  val(ax, "c:crosses", "autoZero");
  if (category) {
    val(ax, "c:auto", 1u);
    val(ax, "c:lblAlgn", "ctr");
    val(ax, "c:lblOffset", 100u);
    val(ax, "c:noMultiLvlLbl", 0u);
  } else {
    // "between" leaves half a category of room at the ends, which columns need; "midCat" starts
    // the plot right on the axis.
    val(ax, "c:crossBetween", between ? "between" : "midCat");
  }
}

}  // namespace

// Builds the document top down: title, plot with its series, axes, legend. The kind is switched on
// twice because some of its settings go before the series and others after them.
std::string chart_part_xml(const ChartSpec& spec) {
  pugi::xml_document doc;
  auto decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version").set_value("1.0");
  decl.append_attribute("encoding").set_value("UTF-8");
  decl.append_attribute("standalone").set_value("yes");
  auto space = doc.append_child("c:chartSpace");
  space.append_attribute("xmlns:c").set_value(kC);
  space.append_attribute("xmlns:a").set_value(kA);
  space.append_attribute("xmlns:r").set_value(kR);
  val(space, "c:date1904", 0u);
  val(space, "c:lang", "en-GB");
  val(space, "c:roundedCorners", 0u);
  auto chart = space.append_child("c:chart");
  if (spec.title) rich_title(chart, *spec.title);
  // Without a title this is 1, which stops the application from making one up from the name of a
  // single series.
  val(chart, "c:autoTitleDeleted", spec.title ? 0u : 1u);
  auto plot_area = chart.append_child("c:plotArea");
  plot_area.append_child("c:layout");
  auto plot = plot_area.append_child(plot_element(spec.kind));
  const bool pie_like = spec.kind == ChartKind::Pie || spec.kind == ChartKind::Doughnut;
  switch (spec.kind) {
    case ChartKind::Bar:
      val(plot, "c:barDir", "col");
      val(plot, "c:grouping", "stacked");
      break;
    case ChartKind::Line:
    case ChartKind::Area:
      val(plot, "c:grouping", "standard");
      break;
    case ChartKind::Scatter:
      val(plot, "c:scatterStyle", "lineMarker");
      break;
    case ChartKind::Radar:
      val(plot, "c:radarStyle", "marker");
      break;
    case ChartKind::Pie:
    case ChartKind::Doughnut:
      break;
  }
  // With 1 each slice of a pie or doughnut gets its own colour; otherwise a series keeps one
  // colour.
  val(plot, "c:varyColors", pie_like ? 1u : 0u);
  for (std::size_t n = 0; n < spec.series.size(); ++n) series(plot, spec, n);
  switch (spec.kind) {
    case ChartKind::Bar:
      val(plot, "c:gapWidth", 150u);
      // Stacked columns need the full overlap, or the pieces of one stack would be drawn side by
      // side.
      val(plot, "c:overlap", 100u);
      break;
    case ChartKind::Line:
      val(plot, "c:marker", 1u);
      break;
    case ChartKind::Pie:
      val(plot, "c:firstSliceAng", 0u);
      break;
    case ChartKind::Doughnut:
      val(plot, "c:firstSliceAng", 0u);
      val(plot, "c:holeSize", 50u);
      break;
    default:
      break;
  }
  // Pies and doughnuts have no axes. The others list both ids inside the plot first, then define
  // the axes as siblings of the plot.
  if (!pie_like) {
    val(plot, "c:axId", kAxisA);
    val(plot, "c:axId", kAxisB);
    if (spec.kind == ChartKind::Scatter) {
      axis(plot_area, false, kAxisA, kAxisB, "b", spec.x_axis_title, false);
      axis(plot_area, false, kAxisB, kAxisA, "l", spec.y_axis_title, false);
    } else {
      axis(plot_area, true, kAxisA, kAxisB, "b", spec.x_axis_title, true);
      // An area chart fills from edge to edge, hence no half-category gap.
      axis(plot_area, false, kAxisB, kAxisA, "l", spec.y_axis_title, spec.kind != ChartKind::Area);
    }
  }
  auto legend = chart.append_child("c:legend");
  val(legend, "c:legendPos", "r");
  val(legend, "c:overlay", 0u);
  val(chart, "c:plotVisOnly", 1u);
  val(chart, "c:dispBlanksAs", "gap");
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
  return out.str();
}

std::string empty_drawing_xml() {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)") + "\n" +
         R"(<xdr:wsDr xmlns:xdr=")" + kXdr + R"(" xmlns:a=")" + kA + R"("/>)";
}

// Changes `drawing` in place, which needs a root element. `rel_id` must be the id of the drawing's
// relationship to the chart part; that relationship isn't created here.
void add_chart_anchor(pugi::xml_document& drawing, AnchorCell from, AnchorCell to,
                      const std::string& rel_id) {
  auto root = drawing.document_element();
  // Prefixes as the part declares them, so anchors added to a drawing made elsewhere stay well-formed.
  std::string xdr = "xdr", a = "a";
  for (auto at : root.attributes()) {
    std::string_view n = at.name();
    if (!n.starts_with("xmlns:")) continue;
    if (std::string_view(at.value()) == kXdr) xdr = std::string(n.substr(6));
    if (std::string_view(at.value()) == kA) a = std::string(n.substr(6));
  }
  // An unprefixed root means the drawing namespace is the default one, so new elements go without
  // a prefix too.
  if (std::string_view(root.name()) == "wsDr") xdr.clear();
  bool has_a = false;
  for (auto at : root.attributes())
    if (std::string_view(at.value()) == kA) has_a = true;
  if (!has_a) root.append_attribute("xmlns:a").set_value(kA);
  auto X = [&](std::string_view local) {
    return xdr.empty() ? std::string(local) : xdr + ":" + std::string(local);
  };
  auto A = [&](std::string_view local) { return a + ":" + std::string(local); };

  // Takes one more than the highest id among the drawing's objects, whatever their prefix: ids 2
  // and 5 give 6, an empty drawing gives 1.
  unsigned next_id = 1;
  for (auto n : root.select_nodes(".//*[@id]")) {
    std::string_view name = n.node().name();
    if (name.ends_with("cNvPr")) next_id = std::max(next_id, n.node().attribute("id").as_uint() + 1);
  }
  unsigned charts = 0;
  for (auto n : root.select_nodes(".//*[local-name()='graphicFrame']")) (void)n, ++charts;

  auto anchor = root.append_child(X("twoCellAnchor").c_str());
  // Offsets are 0, so both markers sit on a cell's top left corner and the `to` cell stays
  // uncovered: columns 1 to 5 span indexes 1 to 4.
  auto marker = [&](const char* name, AnchorCell cell) {
    auto m = anchor.append_child(X(name).c_str());
    m.append_child(X("col").c_str()).text().set(cell.col);
    m.append_child(X("colOff").c_str()).text().set(0);
    m.append_child(X("row").c_str()).text().set(cell.row);
    m.append_child(X("rowOff").c_str()).text().set(0);
  };
  marker("from", from);
  marker("to", to);
  auto frame = anchor.append_child(X("graphicFrame").c_str());
  frame.append_attribute("macro").set_value("");
  auto nv = frame.append_child(X("nvGraphicFramePr").c_str());
  auto pr = nv.append_child(X("cNvPr").c_str());
  pr.append_attribute("id").set_value(next_id);
  pr.append_attribute("name").set_value(("Chart " + std::to_string(charts + 1)).c_str());
  nv.append_child(X("cNvGraphicFramePr").c_str());
  // The schema requires this transform, but the two markers set the real position and size, so
  // zeros are enough.
  auto xfrm = frame.append_child(X("xfrm").c_str());
  auto off = xfrm.append_child(A("off").c_str());
  off.append_attribute("x").set_value(0);
  off.append_attribute("y").set_value(0);
  auto ext = xfrm.append_child(A("ext").c_str());
  ext.append_attribute("cx").set_value(0);
  ext.append_attribute("cy").set_value(0);
  auto data = frame.append_child(A("graphic").c_str()).append_child(A("graphicData").c_str());
  data.append_attribute("uri").set_value(kC);
  auto ref = data.append_child("c:chart");
  // Both prefixes are declared on the element itself, so it doesn't depend on what the drawing's
  // root declares.
  ref.append_attribute("xmlns:c").set_value(kC);
  ref.append_attribute("xmlns:r").set_value(kR);
  ref.append_attribute("r:id").set_value(rel_id.c_str());
  // Required as the anchor's last child, even when empty.
  anchor.append_child(X("clientData").c_str());
}

}  // namespace varnok::sheets
