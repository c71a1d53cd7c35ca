// Whether changed cells can reach a formula, from the references formulas name.
#include "commands/sheets/formula_deps.hpp"

#include <gtest/gtest.h>

using namespace varnok::sheets;

namespace {

// Builds an ordinary formula cell. The address must be one that parses, since the result is
// dereferenced without a check.
FormulaCell formula(const std::string& sheet, const std::string& cell, const std::string& text) {
  FormulaCell f;
  f.sheet = sheet;
  f.at = *parse_cell_ref(cell);
  f.text = text;
  return f;
}

// Turns an ordinary formula into a shared, array or data table one. An empty ref leaves the area
// unset, as it is for the followers of a shared formula, which are tied to their master by the
// index alone.
FormulaCell typed(FormulaCell f, const std::string& type, const std::string& ref,
                  const std::string& si = "") {
  f.type = type;
  if (!ref.empty()) f.ref = parse_range(ref);
  f.shared_index = si;
  return f;
}

// The range may also be a single cell, such as B4.
SheetArea area(const std::string& sheet, const std::string& range) { return {sheet, *parse_range(range)}; }

// One row of the table: the formulas of a workbook, the areas a write touches and the expected
// answer. The last two fields have defaults, so that rows without defined names or macros can
// leave them out.
struct Case {
  const char* name;
  std::vector<FormulaCell> formulas;
  std::vector<SheetArea> changed;
  // True also stands for cases where an effect cannot be ruled out, so it does not promise that a
  // result changes.
  bool may_affect;
  std::vector<std::string> names = {};
  bool macros = false;
};

}  // namespace

TEST(FormulaDependencies, ChangedCellsAgainstFormulaReferences) {
  // The order matters, because a 3-D span covers the sheets between its two ends: Data:S3 takes in
  // S2, while S2:S3 leaves out Data. Later and Gone, which some formulas name, are left out of
  // this list, and the quotes in the third name must be doubled inside a formula.
  const std::vector<std::string> sheets = {"Data", "Summary", "My 'Q' sheet", "S2", "S3"};
  // The formula's own sheet decides what an unqualified reference means, so the same SUM(B2:B4) is
  // reached by a write to Data!B3 from on_data and not from on_summary. No case that uses on_data
  // writes to H1, so its true answers come from what the formula reads and not from overwriting
  // it.
  auto on_summary = [](const std::string& text) { return std::vector{formula("Summary", "A1", text)}; };
  auto on_data = [](const std::string& text) { return std::vector{formula("Data", "H1", text)}; };
  // A shared formula over D2:D4 whose followers read their own rows.
  auto shared = [](const std::string& text) {
    // The master D2 alone carries the text, and each follower reads it shifted by its distance
    // from D2. With B2*C2, D4 reads B4*C4, so a write to B4 counts and one to B5 does not. An
    // absolute $C$1 does not shift, so C1 counts for all three cells and C4 for none.
    return std::vector{typed(formula("Data", "D2", text), "shared", "D2:D4", "0"),
                       typed(formula("Data", "D3", ""), "shared", "", "0"),
                       typed(formula("Data", "D4", ""), "shared", "", "0")};
  };
  // False is expected when the references can all be worked out and none meets a changed cell:
  // A5:C5 misses B2:B4, while A4:B9 meets it in B4. Whatever cannot be resolved to fixed cells
  // gives true even for the unrelated Z9: names, tables, other workbooks, INDIRECT, OFFSET,
  // volatile functions, macros and text that does not parse. Each side of an intersection counts
  // by itself, so B5 gives true although A1:C3 and B2:B9 share just B2:B3. LOG10 is also a valid
  // cell address, and the parenthesis after it makes it a function.
  const std::vector<Case> cases = {
      {"append below a sum range", on_summary("SUM(Data!B2:B4)"), {area("Data", "A5:C5")}, false},
      {"write inside a sum range", on_summary("SUM(Data!B2:B4)"), {area("Data", "B4")}, true},
      {"block overlapping a range corner", on_summary("SUM(Data!B2:B4)"), {area("Data", "A4:B9")}, true},
      {"same address on another sheet", on_summary("SUM(Data!B2:B4)"), {area("Summary", "B3")}, false},
      {"unqualified means the own sheet", on_data("SUM(B2:B4)"), {area("Data", "B3")}, true},
      {"unqualified is not another sheet", on_summary("SUM(B2:B4)"), {area("Data", "B3")}, false},
      {"reversed range", on_summary("SUM(Data!B4:B2)"), {area("Data", "B3")}, true},
      {"whole column", on_summary("SUM(Data!B:B)"), {area("Data", "B900000")}, true},
      {"beside a whole column", on_summary("SUM(Data!B:B)"), {area("Data", "C5")}, false},
      {"whole row", on_summary("SUM(Data!3:3)"), {area("Data", "XFD3")}, true},
      {"below a whole row", on_summary("SUM(Data!3:3)"), {area("Data", "A4")}, false},
      {"unqualified whole rows", on_data("SUM(2:3)"), {area("Data", "K3")}, true},
      {"absolute cells", on_summary("SUM(Data!$B$2:$B$4)"), {area("Data", "B3")}, true},
      {"absolute columns", on_summary("SUM(Data!$B:$C)"), {area("Data", "C9")}, true},
      {"absolute rows", on_summary("SUM(Data!$3:$3)"), {area("Data", "A3")}, true},
      {"quoted name with doubled quotes",
       on_summary("'My ''Q'' sheet'!A1+1"),
       {area("My 'Q' sheet", "A1")},
       true},
      {"quoted name, other sheet written", on_summary("'My ''Q'' sheet'!A1+1"), {area("Data", "A1")}, false},
      {"sheet names match in any case", on_summary("DATA!B2"), {area("data", "B2")}, true},
      {"inside a 3-D span", on_summary("SUM(Data:S3!A1)"), {area("S2", "A1")}, true},
      {"3-D span, other cell", on_summary("SUM(Data:S3!A1)"), {area("S2", "A2")}, false},
      {"outside a 3-D span", on_summary("SUM(S2:S3!A1)"), {area("Data", "A1")}, false},
      {"quoted 3-D span", on_summary("SUM('Data:My ''Q'' sheet'!A1)"), {area("Summary", "A1")}, true},
      {"3-D span to an unknown sheet", on_summary("SUM(S2:Gone!A1)"), {area("Data", "A1")}, true},
      {"a sheet the write adds", on_summary("Later!A1"), {area("Later", "A1")}, true},
      {"defined name", on_summary("SUM(Prices)"), {area("Data", "Z99")}, true},
      {"sheet-scoped name", on_summary("Data!Prices*2"), {area("Data", "Z99")}, true},
      {"named function", on_summary("Taxed(Data!B2)"), {area("Data", "Z99")}, true, {"Taxed"}},
      {"INDIRECT", on_summary("INDIRECT(\"Data!Z9\")"), {area("Data", "Z9")}, true},
      {"OFFSET", on_summary("SUM(OFFSET(Data!A1,1,1))"), {area("Data", "Z9")}, true},
      {"NOW", on_summary("NOW()"), {area("Data", "Z9")}, true},
      {"TODAY lower case", on_summary("today()+1"), {area("Data", "Z9")}, true},
      {"RAND", on_summary("RAND()"), {area("Data", "Z9")}, true},
      {"RANDBETWEEN", on_summary("RANDBETWEEN(1,6)"), {area("Data", "Z9")}, true},
      {"RANDARRAY", on_summary("_xlfn.RANDARRAY(3)"), {area("Data", "Z9")}, true},
      {"CELL", on_summary("CELL(\"row\")"), {area("Data", "Z9")}, true},
      {"INFO", on_summary("INFO(\"osversion\")"), {area("Data", "Z9")}, true},
      {"SHEETS", on_summary("SHEETS()"), {area("Later", "A1")}, true},
      {"user-defined function", on_summary("_xludf.MYFN(Data!A1)"), {area("Data", "Z9")}, true},
      {"macros in the workbook", on_summary("MYFN(Data!A1)"), {area("Data", "Z9")}, true, {}, true},
      {"table column", on_summary("SUM(Table1[Qty])"), {area("Data", "Z9")}, true},
      {"this-row item", on_data("[@Qty]*2"), {area("Data", "Z9")}, true},
      {"cell name then a table", on_summary("T1[Qty]"), {area("Data", "Z9")}, true},
      {"external workbook", on_summary("[1]Data!A1"), {area("Data", "Z9")}, true},
      {"quoted external workbook", on_summary("'[1]Data'!A1"), {area("Data", "Z9")}, true},
      {"range to a computed end", on_data("SUM(A1:INDEX(C:C,10))"), {area("Data", "B5")}, true},
      {"open string", on_summary("LEN(\"abc)"), {area("Data", "Z9")}, true},
      {"open quoted name", on_summary("'Data!A1"), {area("Data", "Z9")}, true},
      {"stray character", on_summary("Data!A1 ~ 2"), {area("Data", "Z9")}, true},
      {"reference inside a string",
       on_summary("LEN(\"Data!B3\")&\"x\"\"Data!B3\""),
       {area("Data", "B3")},
       false},
      {"function that reads like a cell", on_summary("LOG10(100)"), {area("Summary", "LOG10")}, false},
      {"broken reference", on_summary("Data!#REF!+#N/A"), {area("Data", "A1")}, false},
      {"intersection outside", on_summary("SUM(Data!A1:C3 Data!B2:B9)"), {area("Data", "C9")}, false},
      {"intersection inside", on_summary("SUM(Data!A1:C3 Data!B2:B9)"), {area("Data", "B5")}, true},
      {"numbers and literals", on_summary("IF(TRUE,1.5E+3*Data!A1,{1,2;3,4})"), {area("Data", "A2")}, false},
      {"percent and text join", on_summary("Data!A1*5%&\"%\""), {area("Data", "A1")}, true},
      {"writing over a formula", {formula("Data", "D2", "1+1")}, {area("Data", "D2")}, true},
      {"inside an array formula's area",
       {typed(formula("Data", "E1", "B1:B3*2"), "array", "E1:E3")},
       {area("Data", "E2")},
       true},
      {"array formula input",
       {typed(formula("Data", "E1", "B1:B3*2"), "array", "E1:E3")},
       {area("Data", "B3")},
       true},
      {"beside an array formula",
       {typed(formula("Data", "E1", "B1:B3*2"), "array", "E1:E3")},
       {area("Data", "B9")},
       false},
      {"shared formula follower's input", shared("B2*C2"), {area("Data", "B4")}, true},
      {"below a shared formula's inputs", shared("B2*C2"), {area("Data", "B5")}, false},
      {"left of a shared formula's inputs", shared("B2*C2"), {area("Data", "A4")}, false},
      {"shared formula, absolute input", shared("B2*$C$1"), {area("Data", "C1")}, true},
      {"shared formula, not the absolute cell's column", shared("B2*$C$1"), {area("Data", "C4")}, false},
      {"shared follower without its master",
       {typed(formula("Data", "D3", ""), "shared", "", "7")},
       {area("Data", "Z9")},
       true},
      {"calculated always",
       {[] {
         // The formula reads B1 and the write goes to Z9, so the flag alone makes the answer true.
         // The helpers do not set it, hence the lambda that builds this cell in place.
         auto f = formula("Data", "A1", "B1");
         f.always_calculated = true;
         return f;
       }()},
       {area("Data", "Z9")},
       true},
      {"data table",
       {typed(formula("Data", "B2", "TABLE(,A1)"), "dataTable", "B2:B5")},
       {area("Data", "Z9")},
       true},
      {"nothing written", on_summary("NOW()"), {}, false},
  };
  for (const auto& c : cases) {
    // Names the row in the output of a failed check, since all rows share the one expectation
    // below.
    SCOPED_TRACE(c.name);
    // Each row gets its own workbook description, with the same sheet list and its own names,
    // macro flag and formulas.
    WorkbookFormulas book{sheets, c.names, c.macros, c.formulas};
    // An empty list of changes gives false whatever the formulas are: the last row has NOW(),
    // which gives true as soon as any cell is written.
    EXPECT_EQ(changes_may_affect_formulas(book, c.changed), c.may_affect);
  }
}
