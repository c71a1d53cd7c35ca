/*
 * Declares the arguments of the spreadsheet commands and the commands themselves. There are two
 * layers of structs: nested records such as QueryArgs or FormatArgs list their members through
 * fields() and carry a record name and a min_array_len, while the Sheet...Args structs, one per
 * command, list theirs through params(). Each command takes its own struct by const reference and
 * answers with a Result<Answer>. Each command struct holds a path and an optional sheet name next
 * to its specific arguments.
 */
#pragma once
// Spreadsheet commands.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "commands/sheets/rows_arg.hpp"
#include "core/args.hpp"

namespace varnok::sheets {

// The min_array_len of 2 equals the number of leading members that are neither optional nor listed
// as defaulted, here column and op. The records below keep the same relation, so a new mandatory
// member belongs before the optional ones and raises the number.
struct Condition {
  std::string column;
  std::string op;
  // Starts as JSON null, so a condition without a value and one with an explicit null look the
  // same afterwards.
  Json value = nullptr;
  static constexpr std::string_view record_name = "Condition";
  static constexpr std::size_t min_array_len = 2;
  static constexpr auto fields() {
    return std::tuple{field("column", &Condition::column), field("op", &Condition::op),
                      defaulted("value", &Condition::value)};
  }
};

// An untouched Filter holds the match "all" and no conditions. Both fields are defaulted, which is
// why min_array_len is 0.
struct Filter {
  std::string match = "all";
  std::vector<Condition> conditions;
  static constexpr std::string_view record_name = "Filter";
  static constexpr std::size_t min_array_len = 0;
  static constexpr auto fields() {
    return std::tuple{defaulted("match", &Filter::match), defaulted("conditions", &Filter::conditions)};
  }
};

// Just op is a plain member. Code that reads column or as has to test for a value first.
struct AggSpec {
  std::string op;
  std::optional<std::string> column;
  std::optional<std::string> as;
  static constexpr std::string_view record_name = "AggSpec";
  static constexpr std::size_t min_array_len = 1;
  static constexpr auto fields() {
    return std::tuple{field("op", &AggSpec::op), field("column", &AggSpec::column), field("as", &AggSpec::as)};
  }
};

// All five parts are optional, so an absent list can be told from an empty one: columns without a
// value is not the same as columns holding no names.
struct QueryArgs {
  std::optional<Filter> filter;
  std::optional<std::vector<std::string>> columns;
  std::optional<std::vector<AggSpec>> aggregate;
  std::optional<std::vector<std::string>> group_by;
  std::optional<std::uint64_t> limit;
  static constexpr std::string_view record_name = "QueryArgs";
  static constexpr std::size_t min_array_len = 0;
  // The names in the nested records are in snake case, like group_by, while the command structs
  // use camel case, like maxRows. A new field should follow the style of its layer.
  static constexpr auto fields() {
    using R = QueryArgs;
    return std::tuple{field("filter", &R::filter), field("columns", &R::columns), field("aggregate", &R::aggregate),
                      field("group_by", &R::group_by), field("limit", &R::limit)};
  }
};

// The value is held as text whatever it stands for, so a number is carried as "12.5" and not as a
// double.
struct CellEdit {
  std::string ref;
  std::string value;
  static constexpr std::string_view record_name = "CellEdit";
  static constexpr std::size_t min_array_len = 2;
  static constexpr auto fields() { return std::tuple{field("ref", &CellEdit::ref), field("value", &CellEdit::value)}; }
};

// chart_type and series are the two plain members that min_array_len counts. The series_titles and
// categories lists are separate vectors, and nothing in the struct ties their lengths to that of
// series, so code that walks them together must check the sizes.
struct ChartArgs {
  std::string chart_type;
  std::vector<std::string> series;
  std::optional<std::vector<std::string>> series_titles;
  std::optional<std::vector<std::string>> categories;
  std::optional<std::string> title;
  std::optional<std::string> x_axis_title;
  std::optional<std::string> y_axis_title;
  std::optional<std::string> from_cell;
  std::optional<std::string> to_cell;
  static constexpr std::string_view record_name = "ChartArgs";
  static constexpr std::size_t min_array_len = 2;
  static constexpr auto fields() {
    using R = ChartArgs;
    return std::tuple{field("chart_type", &R::chart_type),     field("series", &R::series),
                      field("series_titles", &R::series_titles), field("categories", &R::categories),
                      field("title", &R::title),               field("x_axis_title", &R::x_axis_title),
                      field("y_axis_title", &R::y_axis_title), field("from_cell", &R::from_cell),
                      field("to_cell", &R::to_cell)};
  }
};

// totals_row has three states, absent, false and true, and its reader has to decide what absent
// means.
struct TableArgs {
  std::string range;
  std::optional<std::string> name;
  std::optional<std::string> style;
  std::optional<bool> totals_row;
  static constexpr std::string_view record_name = "TableArgs";
  static constexpr std::size_t min_array_len = 1;
  static constexpr auto fields() {
    using R = TableArgs;
    return std::tuple{field("range", &R::range), field("name", &R::name), field("style", &R::style),
                      field("totals_row", &R::totals_row)};
  }
};

// Three plain members lead, hence the min_array_len of 3. The 0 in value is just the member's
// starting state and can't be told from a threshold of 0 that was really given.
struct ConditionalSpec {
  std::string op;
  double value = 0;
  std::string background;
  std::optional<std::string> font_color;
  static constexpr std::string_view record_name = "ConditionalSpec";
  static constexpr std::size_t min_array_len = 3;
  static constexpr auto fields() {
    using R = ConditionalSpec;
    return std::tuple{field("op", &R::op), field("value", &R::value), field("background", &R::background),
                      field("font_color", &R::font_color)};
  }
};

// Every member but range is optional, so a setting that was not given can be told from one set to
// false or 0: bold without a value differs from bold = false, and freeze_rows without a value from
// freeze_rows = 0.
struct FormatArgs {
  std::string range;
  std::optional<std::string> background;
  std::optional<std::string> font_color;
  std::optional<bool> bold;
  std::optional<bool> italic;
  std::optional<double> font_size;
  std::optional<bool> border;
  std::optional<std::string> number_format;
  std::optional<double> column_width;
  std::optional<std::uint32_t> freeze_rows;
  std::optional<std::uint32_t> freeze_cols;
  // A nested record with its own background and font_color, separate from the two members of the
  // same names above.
  std::optional<ConditionalSpec> conditional;
  static constexpr std::string_view record_name = "FormatArgs";
  static constexpr std::size_t min_array_len = 1;
  static constexpr auto fields() {
    using R = FormatArgs;
    return std::tuple{field("range", &R::range),
                      field("background", &R::background),
                      field("font_color", &R::font_color),
                      field("bold", &R::bold),
                      field("italic", &R::italic),
                      field("font_size", &R::font_size),
                      field("border", &R::border),
                      field("number_format", &R::number_format),
                      field("column_width", &R::column_width),
                      field("freeze_rows", &R::freeze_rows),
                      field("freeze_cols", &R::freeze_cols),
                      field("conditional", &R::conditional)};
  }
};

// The chart is a plain member, unlike the sheet name, so a reader can use it without testing for
// presence; the optional parts lie inside ChartArgs.
struct SheetAddChartArgs {
  std::string path;
  std::optional<std::string> sheet;
  ChartArgs chart;
  static constexpr auto params() { return std::tuple{field("path", &SheetAddChartArgs::path), field("sheet", &SheetAddChartArgs::sheet), field("chart", &SheetAddChartArgs::chart)}; }
};

struct SheetAddTableArgs {
  std::string path;
  std::optional<std::string> sheet;
  TableArgs table;
  static constexpr auto params() { return std::tuple{field("path", &SheetAddTableArgs::path), field("sheet", &SheetAddTableArgs::sheet), field("table", &SheetAddTableArgs::table)}; }
};

// The range is optional here, while SheetSetAutofilterArgs holds it as a plain string.
struct SheetAutofitColumnsArgs {
  std::string path;
  std::optional<std::string> sheet;
  std::optional<std::string> range;
  static constexpr auto params() { return std::tuple{field("path", &SheetAutofitColumnsArgs::path), field("sheet", &SheetAutofitColumnsArgs::sheet), field("range", &SheetAutofitColumnsArgs::range)}; }
};

struct SheetFormatRangeArgs {
  std::string path;
  std::optional<std::string> sheet;
  FormatArgs format;
  static constexpr auto params() { return std::tuple{field("path", &SheetFormatRangeArgs::path), field("sheet", &SheetFormatRangeArgs::sheet), field("format", &SheetFormatRangeArgs::format)}; }
};

// sample_size is listed as sampleSize. Callers know just the outside name, so the member can be
// renamed freely but the string can't.
struct SheetProfileArgs {
  std::string path;
  std::optional<std::string> sheet;
  std::optional<Usize> sample_size;
  static constexpr auto params() { return std::tuple{field("path", &SheetProfileArgs::path), field("sheet", &SheetProfileArgs::sheet), field("sampleSize", &SheetProfileArgs::sample_size)}; }
};

// The query is a plain member although each part of QueryArgs is optional, so a query with nothing
// set is a possible value that sheet_query can receive.
struct SheetQueryArgs {
  std::string path;
  std::optional<std::string> sheet;
  QueryArgs query;
  static constexpr auto params() { return std::tuple{field("path", &SheetQueryArgs::path), field("sheet", &SheetQueryArgs::sheet), field("query", &SheetQueryArgs::query)}; }
};

struct SheetReadArgs {
  std::string path;
  std::optional<std::string> sheet;
  std::optional<Usize> max_rows;
  static constexpr auto params() { return std::tuple{field("path", &SheetReadArgs::path), field("sheet", &SheetReadArgs::sheet), field("maxRows", &SheetReadArgs::max_rows)}; }
};

struct SheetSetAutofilterArgs {
  std::string path;
  std::optional<std::string> sheet;
  std::string range;
  static constexpr auto params() { return std::tuple{field("path", &SheetSetAutofilterArgs::path), field("sheet", &SheetSetAutofilterArgs::sheet), field("range", &SheetSetAutofilterArgs::range)}; }
};

// rows and cells are both optional, and the struct itself does not say whether one, both or
// neither may be present. start_cell and mode are carried as raw text, so a bad reference or an
// unknown mode is not caught by the types.
struct SheetWriteArgs {
  std::string path;
  std::optional<std::string> sheet;
  std::optional<SheetRows> rows;
  std::optional<std::vector<CellEdit>> cells;
  std::optional<std::string> start_cell;
  std::optional<std::string> mode;
  static constexpr auto params() { return std::tuple{field("path", &SheetWriteArgs::path), field("sheet", &SheetWriteArgs::sheet), field("rows", &SheetWriteArgs::rows), field("cells", &SheetWriteArgs::cells), field("startCell", &SheetWriteArgs::start_cell), field("mode", &SheetWriteArgs::mode)}; }
};

Result<Answer> sheet_add_chart(const SheetAddChartArgs&);
Result<Answer> sheet_add_table(const SheetAddTableArgs&);
Result<Answer> sheet_autofit_columns(const SheetAutofitColumnsArgs&);
Result<Answer> sheet_format_range(const SheetFormatRangeArgs&);
Result<Answer> sheet_profile(const SheetProfileArgs&);
Result<Answer> sheet_query(const SheetQueryArgs&);
Result<Answer> sheet_read(const SheetReadArgs&);
Result<Answer> sheet_set_autofilter(const SheetSetAutofilterArgs&);
Result<Answer> sheet_write(const SheetWriteArgs&);

}  // namespace varnok::sheets
