#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <regex>
#include <set>
#include <sstream>

#include "artifacts/invoice.hpp"
#include "core/utf8.hpp"
#include "pdf_fixtures.hpp"

namespace varnok::artifacts {
namespace {
namespace fs = std::filesystem;
using testing::run_program;
using testing::TempDir;
using testing::write_file;

TEST(InvoiceNumbers, ReadNumber) {
  struct Row {
    const char* name;
    Json value;
    std::optional<double> expected;
  };
  const std::vector<Row> rows = {
      {"integer", 1500, 1500.0},
      {"float", 2.5, 2.5},
      {"grouped by spaces", "1 500 000", 1500000.0},
      {"grouped by no-break spaces", "12\u00A0345.5", 12345.5},
      {"signs and exponent", " +2.5e1 ", 25.0},
      {"negative", "-7", -7.0},
      {"leading point", ".5", 0.5},
      {"decimal comma", "1,5", std::nullopt},
      {"infinity word", "inf", std::nullopt},
      {"two signs", "+-1", std::nullopt},
      {"trailing junk", "12 Ft", std::nullopt},
      {"empty text", "", std::nullopt},
      {"boolean", true, std::nullopt},
      {"null", nullptr, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(read_number(Json{{"v", row.value}}, "v"), row.expected);
  }
  EXPECT_EQ(read_number(Json::object(), "v"), std::nullopt);
  EXPECT_EQ(read_number(Json::array({1}), "v"), std::nullopt);
}

TEST(InvoiceNumbers, MoneyAndQuantities) {
  struct Row {
    double amount;
    const char* currency;
    const char* expected;
  };
  const std::vector<Row> rows = {
      {1234.5, "HUF", "1 235 Ft"},   {-0.4, "HUF", "0 Ft"},           {-2.5, "HUF", "-3 Ft"},
      {999, "HUF", "999 Ft"},        {1234567, "", "1 234 567 Ft"},   {-1500, "HUF", "-1 500 Ft"},
      {3000, "EUR", "€ 3 000"},      {3000, "eur", "3 000 Ft"},       {7, "USD", "$ 7"},
      {std::nan(""), "HUF", "0 Ft"}, {1e300, "HUF", "9 223 372 036 854 775 807 Ft"},
      {-1e300, "HUF", "-9 223 372 036 854 775 808 Ft"},
  };
  for (const auto& row : rows) EXPECT_EQ(format_money(row.amount, row.currency), row.expected) << row.amount;
  EXPECT_EQ(group_thousands(100000), "100 000");
  EXPECT_EQ(format_quantity(3), "3");
  EXPECT_EQ(format_quantity(1.5), "1.5");
  EXPECT_EQ(format_quantity(0.1), "0.1");
  EXPECT_EQ(format_quantity(1e21), "1000000000000000000000");
}

TEST(InvoiceModel, Colours) {
  const Rgb fallback{0.1f, 0.2f, 0.3f};
  struct Row {
    Json value;
    bool read;
  };
  const std::vector<Row> rows = {
      {"##FF8000", true}, {" #ff8000\t", true}, {"ff8000", true}, {"#FF800", false},
      {"#FF80G0", false}, {"#FF80000", false}, {12, false},
  };
  for (const auto& row : rows) {
    const Rgb c = parse_hex_color(Json{{"c", row.value}}, "c", fallback);
    if (row.read) {
      EXPECT_FLOAT_EQ(c.r, 1.0f) << row.value;
      EXPECT_FLOAT_EQ(c.g, 128.0f / 255.0f) << row.value;
      EXPECT_FLOAT_EQ(c.b, 0.0f) << row.value;
    } else {
      EXPECT_EQ(c.r, fallback.r) << row.value;
      EXPECT_EQ(c.b, fallback.b) << row.value;
    }
  }
  EXPECT_EQ(parse_hex_color(Json(), "c", fallback).g, fallback.g);
}

TEST(InvoiceModel, Parties) {
  const InvoiceParty lines = parse_party(Json::parse(R"({"name":"Kft","addressLines":["Fő utca 1",5,""],"address":"x",
                                                         "taxId":"","email":"a@b.hu"})"));
  EXPECT_EQ(lines.name, "Kft");
  EXPECT_EQ(lines.address_lines, (std::vector<std::string>{"Fő utca 1", ""}));
  EXPECT_EQ(lines.tax_id, std::nullopt);
  EXPECT_EQ(lines.email, "a@b.hu");

  const InvoiceParty text = parse_party(Json::parse(R"({"address":"  Fő utca 1  \n\n1111 Budapest\u00A0 \n","taxId":"123"})"));
  EXPECT_EQ(text.address_lines, (std::vector<std::string>{"Fő utca 1", "1111 Budapest"}));
  EXPECT_EQ(text.tax_id, "123");
  EXPECT_EQ(text.name, "");

  const InvoiceParty none = parse_party(Json("not an object"));
  EXPECT_TRUE(none.name.empty() && none.address_lines.empty() && !none.email && !none.tax_id);
}

struct Rendered {
  bool ok = false;
  std::string error;
  std::string text;  // pdftotext of every page
  int pages = 0;
  std::string fonts;
  int check_exit = -1;
  fs::path path;
};

int page_count(const fs::path& pdf) {
  const std::string info = run_program({"pdfinfo", pdf.string()}).out;
  const auto at = info.find("Pages:");
  return at == std::string::npos ? -1 : std::stoi(info.substr(at + 6));
}

// With `check`, also the font list and qpdf's structural check.
Rendered render(const TempDir& dir, const Json& model, bool check = false) {
  const fs::path out = dir / "out" / "invoice.pdf";
  Rendered r;
  auto written = write_invoice_pdf(out.string(), model);
  if (!written) {
    r.error = written.error().line;
    return r;
  }
  r.ok = true;
  r.path = out;
  r.text = test::pdftotext(out);
  if (check) {
    r.fonts = run_program({"pdffonts", out.string()}).out;
    r.check_exit = run_program({"qpdf", "--check", out.string()}).exit_code;
    r.pages = page_count(out);
  }
  return r;
}

Json item(const std::string& description, double quantity, double price) {
  return Json{{"description", description}, {"quantity", quantity}, {"unitPrice", price}};
}

TEST(InvoicePdf, OneLineItem) {
  TempDir dir;
  const Json model = {
      {"invoiceNumber", "INV-2026-001"},
      {"issuer", {{"name", "Kovács és Társa Kft."}, {"address", "Fő utca 1.\n1111 Budapest"}, {"taxId", "12345678-1-42"}}},
      {"customer", {{"name", "Vevő Bt."}, {"email", "vevo@example.hu"}}},
      {"issueDate", "2026-12-15"},
      {"lineItems", {{{"description", "Tanácsadás"}, {"quantity", 2}, {"unitPrice", 1500}, {"unit", "óra"}}}},
  };
  const Rendered r = render(dir, model, true);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.check_exit, 0);
  EXPECT_EQ(r.pages, 1);
  for (const char* want : {"SZÁMLA", "Sorszám: INV-2026-001", "KIBOCSÁTÓ", "VEVŐ", "Kovács és Társa Kft.",
                           "Adószám: 12345678-1-42", "vevo@example.hu", "SZÁMLA KELTE", "2026-12-15", "Tanácsadás",
                           "2 óra", "1 500 Ft", "3 000 Ft", "Nettó összesen", "ÁFA (27%)", "810 Ft", "3 810 Ft",
                           "FIZETENDŐ", "Köszönjük, hogy minket választott."}) {
    EXPECT_NE(r.text.find(want), std::string::npos) << want << "\n" << r.text;
  }
  // Both faces embedded as subsets: a tagged name, the subset column "yes", and a small file.
  for (const char* name : {"VarnokSans ", "VarnokSansBold "}) {
    const std::regex line("(^|\n)[A-Z]{6}\\+" + std::string(name) + " *CID TrueType +Identity-H +yes yes yes");
    EXPECT_TRUE(std::regex_search(r.fonts, line)) << name << "\n" << r.fonts;
  }
  EXPECT_LT(fs::file_size(r.path), 100u * 1024) << "the fonts were not subset";
}

TEST(InvoicePdf, EmptyModelGivesTheDefaults) {
  TempDir dir;
  const Rendered r = render(dir, Json::object(), true);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.check_exit, 0);
  EXPECT_EQ(r.pages, 1);
  for (const char* want : {"Varnok", "KIBOCSÁTÓ", "VEVŐ", "FIZETÉSI HATÁRIDŐ", "ÁFA (27%)", "FIZETENDŐ",
                           "Köszönjük, hogy minket választott."}) {
    EXPECT_NE(r.text.find(want), std::string::npos) << want << "\n" << r.text;
  }
  auto count = [&](const std::string& s) {
    std::size_t n = 0;
    for (auto at = r.text.find(s); at != std::string::npos; at = r.text.find(s, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("—"), 4u);
  EXPECT_EQ(count("0 Ft"), 3u);
  EXPECT_EQ(r.text.find("Sorszám"), std::string::npos);
  EXPECT_EQ(r.text.find("TESZT"), std::string::npos);
}

TEST(InvoicePdf, ModelVariants) {
  struct Row {
    const char* name;
    Json model;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const std::vector<Row> rows = {
      {"euro", {{"currency", "EUR"}, {"lineItems", {item("Munka", 2, 1500)}}}, {"€ 1 500", "€ 3 000", "€ 810", "€ 3 810"}, {"Ft"}},
      {"grouped string price, comma price",
       {{"lineItems", {{{"description", "A"}, {"unitPrice", "1\u00A0234"}}, {{"description", "B"}, {"unitPrice", "2,5"}}}}},
       {"1 234 Ft", "0 Ft"},
       {}},
      {"fractional quantity", {{"lineItems", {{{"name", "Kábel"}, {"quantity", 1.5}, {"unit", "m"}, {"unitPrice", 100}}}}}, {"Kábel", "1.5 m", "150 Ft"}, {}},
      {"gross override", {{"totals", {{"gross", 99999}}}, {"lineItems", {item("A", 1, 1000)}}}, {"1 000 Ft", "270 Ft", "99 999 Ft"}, {"1 270 Ft"}},
      {"vat rate 5.5", {{"vatRate", 5.5}, {"lineItems", {item("A", 1, 1000)}}}, {"ÁFA (6%)", "55 Ft", "1 055 Ft"}, {}},
      {"item not an object", {{"lineItems", {"text", item("B", 1, 10)}}}, {"B", "10 Ft"}, {}},
      {"test mode", {{"testMode", true}}, {"TESZT / MINTA", "Ez egy automatikusan generált teszt számla"}, {"Köszönjük"}},
      {"test mode with notes", {{"testMode", true}, {"notes", "Saját megjegyzés."}}, {"TESZT / MINTA", "Saját megjegyzés."}, {"automatikusan"}},
      {"brand name and dates", {{"brand", {{"name", "Márka Zrt."}}}, {"issuer", {{"name", "Kiállító"}}}, {"dueDate", 20261231}},
       {"Márka Zrt.", "Kiállító"}, {"20261231"}},
      {"issuer name in the header", {{"issuer", {{"name", "Kiállító Kft."}}}}, {"Kiállító Kft."}, {"Varnok"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const Rendered r = render(dir, row.model);
    ASSERT_TRUE(r.ok) << r.error;
    for (const auto& want : row.present) EXPECT_NE(r.text.find(want), std::string::npos) << want << "\n" << r.text;
    for (const auto& not_want : row.absent) EXPECT_EQ(r.text.find(not_want), std::string::npos) << not_want << "\n" << r.text;
  }
}

TEST(InvoicePdf, LongDescriptionsShowTheirFirstLine) {
  TempDir dir;
  const std::string words = "Első sor szavai amelyek együtt jóval szélesebbek kétszázötven pontnál ezért a sor itt törik "
                            "és a végét nem látjuk sehol";
  const Rendered r = render(dir, Json{{"lineItems", {item(words, 1, 1), item(std::string(28, 'W'), 1, 1)}}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_NE(r.text.find("Első sor"), std::string::npos);
  EXPECT_EQ(r.text.find("sehol"), std::string::npos);
  EXPECT_NE(r.text.find(std::string(28, 'W')), std::string::npos);
}

// Every item is drawn and counted; rows that do not fit continue on further pages, the totals on the last.
TEST(InvoicePdf, ManyItemsContinueOnFurtherPages) {
  struct Row {
    int items;
    int pages;
  };
  for (const Row& row : std::vector<Row>{{10, 1}, {11, 2}, {39, 2}, {40, 3}, {44, 3}, {80, 4}}) {
    SCOPED_TRACE(row.items);
    TempDir dir;
    Json items = Json::array();
    for (int i = 1; i <= row.items; ++i) items.push_back(item("Tétel " + std::to_string(i) + ".", 1, 100));
    const fs::path out = dir / "many.pdf";
    ASSERT_TRUE(write_invoice_pdf(out.string(), Json{{"lineItems", items}}));
    const std::string text = test::pdftotext(out);
    for (int i = 1; i <= row.items; ++i) {
      EXPECT_NE(text.find("Tétel " + std::to_string(i) + ".\n"), std::string::npos) << i;
    }
    const double net = 100.0 * row.items;
    const std::string last = test::pdftotext(out, row.pages);
    EXPECT_NE(last.find(format_money(net, "HUF")), std::string::npos) << last;
    EXPECT_NE(last.find(format_money(net * 1.27, "HUF")), std::string::npos) << last;
    EXPECT_NE(last.find("FIZETENDŐ"), std::string::npos);
    EXPECT_EQ(test::pdftotext(out, 1).find("FIZETENDŐ") != std::string::npos, row.pages == 1);
    EXPECT_EQ(page_count(out), row.pages);
  }
}

TEST(InvoicePdf, ReplacesAFileAndReportsFolderErrors) {
  TempDir dir;
  const fs::path out = dir / "invoice.pdf";
  write_file(out, "old");
  ASSERT_TRUE(write_invoice_pdf(out.string(), Json::object()));
  EXPECT_EQ(run_program({"qpdf", "--check", out.string()}).exit_code, 0);

  write_file(dir / "file", "x");
  auto blocked = write_invoice_pdf((dir / "file" / "sub" / "a.pdf").string(), Json::object());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().line, "invoice_mkdir_failed: Not a directory (os error 20)");
}

}  // namespace
}  // namespace varnok::artifacts

namespace varnok::artifacts {
namespace {

// The rendering command's invoice branch: the artifact is filed ready, its text verified and its design linted.
TEST(InvoiceArtifact, RenderedThroughTheCommand) {
  test::PrivateHome env;
  const OrderedJson model = {{"kind", "invoice"},
                             {"invoiceNumber", "INV-7"},
                             {"lineItems", {{{"description", "Tanácsadás"}, {"quantity", 2}, {"unitPrice", 1500}}}}};
  auto out = testing::call("artifact_render_pdf", OrderedJson{{"title", "Számla"}, {"model", model}}.dump());
  ASSERT_TRUE(out.ok) << out.json;
  const auto manifest = OrderedJson::parse(testing::answer_of(out).get<std::string>());
  EXPECT_EQ(manifest["status"], "ready");
  EXPECT_EQ(manifest["templateId"], "invoice-blue-premium");
  EXPECT_EQ(manifest["verification"]["containsExpectedText"],
            OrderedJson({"Számla", "Kibocsátó", "Vevő", "Fizetendő", "ÁFA", "INV-7"}));
  EXPECT_EQ(manifest["verification"]["pageCount"], 1);
  const std::string pdf = manifest["outputFiles"][0]["path"];
  auto lint = testing::call("artifact_design_lint",
                            OrderedJson{{"path", pdf}, {"kind", "pdf"}, {"model", model}}.dump());
  ASSERT_TRUE(lint.ok) << lint.json;
  EXPECT_EQ(OrderedJson::parse(testing::answer_of(lint).get<std::string>())["status"], "pass")
      << testing::answer_of(lint).get<std::string>();
}

// A fontconfig setup of the test's own, so a row decides which installed fonts the fallback may find: only
// the given folders, less the faces of the rejected families.
std::string fontconfig_setup(const TempDir& dir, const std::vector<std::string>& folders,
                             const std::vector<std::string>& rejected) {
  std::string conf =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n";
  for (const auto& folder : folders) conf += "<dir>" + folder + "</dir>\n";
  conf += "<cachedir>" + (dir / "fontconfig-cache").string() + "</cachedir>\n";
  for (const auto& family : rejected)
    conf += "<selectfont><rejectfont><pattern><patelt name=\"family\"><string>" + family +
            "</string></patelt></pattern></rejectfont></selectfont>\n";
  conf += "</fontconfig>\n";
  write_file(dir / "fonts.conf", conf);
  return (dir / "fonts.conf").string();
}

// Whether fontconfig's own listing of an embedded font program has every character of `wanted`.
bool program_maps(const std::string& charset, const std::u32string& wanted) {
  std::vector<std::pair<unsigned long, unsigned long>> ranges;
  std::istringstream in(charset);
  for (std::string item; in >> item;) {
    const auto dash = item.find('-');
    const unsigned long from = std::stoul(item.substr(0, dash), nullptr, 16);
    ranges.emplace_back(from,
                        dash == std::string::npos ? from : std::stoul(item.substr(dash + 1), nullptr, 16));
  }
  return std::all_of(wanted.begin(), wanted.end(), [&](char32_t c) {
    return std::any_of(ranges.begin(), ranges.end(),
                       [c](const auto& r) { return c >= r.first && c <= r.second; });
  });
}

// Characters the embedded font lacks are drawn in an installed font that has them, a single face of a
// collection included, and read back; where no installed font has them, the verification names them and no
// ToUnicode entry claims glyph 0 for them. Each row runs the command in its own process: fontconfig reads its
// setup once per process.
TEST(InvoiceArtifact, CharactersOutsideTheFont) {
  const std::string ipa = "/usr/share/fonts/opentype/ipafont-gothic";  // fonts-ipafont-gothic: .ttf files
  const std::string wqy = "/usr/share/fonts/truetype/wqy";  // fonts-wqy-zenhei: one .ttc of 3 faces
  const std::string opensymbol = "/usr/share/fonts/truetype/libreoffice";
  const std::string liberation = "/usr/share/fonts/truetype/liberation";  // Latin, Greek and Cyrillic only
  struct Texts {
    std::string customer;
    std::string description;
    std::u32string foreign;  // the characters the embedded font lacks
  };
  const Texts japanese{"Vevő Zrt. 東京", "日本語 サポート", U"東京日本語サポート"};
  const Texts symbols{"Vevő Zrt. \u210A", "Jel \u2334", U"\u210A\u2334"};
  struct Case {
    const char* name;
    std::vector<std::string> folders;
    std::vector<std::string> rejected;
    Texts texts;
    std::string fallback_family;  // the family of the face that draws them; empty: none has them
    std::string warning = "";
  };
  const std::vector<Case> cases = {
      {"japanese from a TrueType file", {ipa}, {}, japanese, "IPAGothic"},
      {"japanese from the first face of a collection", {wqy}, {}, japanese, "WenQuanYi Zen Hei"},
      {"japanese from another face of a collection",
       {wqy},
       {"WenQuanYi Zen Hei"},
       japanese,
       "WenQuanYi Zen Hei Mono"},
      {"japanese that no installed font has",
       {liberation},
       {},
       japanese,
       "",
       "characters_not_shown: no installed font has 日 本 語 サ ポ ー ト 東 京; the invoice shows empty "
       "boxes for them"},
      {"symbols from OpenSymbol", {opensymbol}, {}, symbols, "OpenSymbol"},
      {"symbols that no installed font has",
       {liberation},
       {},
       symbols,
       "",
       "characters_not_shown: no installed font has \u2334 \u210A; the invoice shows empty boxes for them"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& folder : c.folders)
      ASSERT_TRUE(fs::is_directory(folder)) << folder << " is missing: scripts/setup installs its package";
    test::PrivateHome env;
    const TempDir dir;
    const std::string conf = fontconfig_setup(dir, c.folders, c.rejected);
    const OrderedJson model = {
        {"kind", "invoice"},
        {"invoiceNumber", "INV-8"},
        {"customer", {{"name", c.texts.customer}}},
        {"lineItems", {{{"description", c.texts.description}, {"quantity", 1}, {"unitPrice", 100}}}}};
    const auto run =
        run_program({"env", "FONTCONFIG_FILE=" + conf, testing::invoke_path(), "artifact_render_pdf",
                     OrderedJson{{"title", "Számla"}, {"model", model}}.dump()});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const auto manifest = OrderedJson::parse(OrderedJson::parse(run.out).get<std::string>());
    const std::string pdf = manifest["outputFiles"][0]["path"];
    const std::string text = test::pdftotext(pdf);
    std::vector<std::string> warnings;
    for (const auto& w : manifest["verification"]["warnings"]) warnings.push_back(w.get<std::string>());
    EXPECT_EQ(manifest["status"], "ready");
    EXPECT_EQ(run_program({"qpdf", "--check", pdf}).exit_code, 0);

    QPDF reread;
    reread.processFile(pdf.c_str());
    QPDFObjectHandle page = reread.getAllPages().at(0);
    std::set<std::string> families;
    std::string charsets;
    for (auto& [resource, font] : page.getKey("/Resources").getKey("/Font").ditems()) {
      auto cmap = font.getKey("/ToUnicode").getStreamData();
      const std::string map(reinterpret_cast<const char*>(cmap->getBuffer()), cmap->getSize());
      // Glyph 0 stands for whatever a face lacks: no face's ToUnicode map may name a character for it.
      EXPECT_EQ(map.find("<0000> <", map.find("endcodespacerange")), std::string::npos) << resource << "\n"
                                                                                        << map;
      if (resource == "/F1" || resource == "/F2") continue;
      // A fallback face: one TrueType face of its own (never a whole collection), mapping the characters.
      auto data = font.getKey("/DescendantFonts")
                      .getArrayItem(0)
                      .getKey("/FontDescriptor")
                      .getKey("/FontFile2")
                      .getStreamData();
      const std::string program(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
      EXPECT_EQ(program.substr(0, 4), std::string("\0\1\0\0", 4)) << resource;
      write_file(dir / "fallback.ttf", program);
      const auto query = run_program({"fc-query", "--format", "%{family[0]}\n%{fontformat}\n%{charset}\n",
                                      (dir / "fallback.ttf").string()});
      std::istringstream lines(query.out);
      std::string family, format, charset;
      std::getline(lines, family);
      std::getline(lines, format);
      std::getline(lines, charset);
      EXPECT_EQ(format, "TrueType") << resource;
      families.insert(family);
      charsets += charset + " ";
    }
    if (c.warning.empty()) {
      EXPECT_NE(text.find(c.texts.customer), std::string::npos) << text;
      EXPECT_NE(text.find(c.texts.description), std::string::npos) << text;
      EXPECT_EQ(warnings, std::vector<std::string>{});
      // The regular and the bold text both fall back, to faces of the one family the row allows.
      EXPECT_EQ(families, std::set<std::string>{c.fallback_family});
      EXPECT_TRUE(program_maps(charsets, c.texts.foreign)) << charsets;
    } else {
      EXPECT_EQ(warnings, std::vector<std::string>{c.warning});
      EXPECT_EQ(families, std::set<std::string>{});
      for (char32_t ch : c.texts.foreign) {
        std::string one;
        append_utf8(one, ch);
        EXPECT_EQ(text.find(one), std::string::npos) << one << " read back from " << text;
      }
    }
  }
}

}  // namespace
}  // namespace varnok::artifacts
