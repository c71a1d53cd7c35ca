// Render time of a long Hungarian report (HTML page, simple PDF, DOCX, and the HTML page through LibreOffice
// to PDF) and of a 30-slide deck using every slide layout. Page and slide counts are printed as counters so
// the size of what was timed is visible.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "artifacts/docx/render.hpp"
#include "artifacts/html_report.hpp"
#include "artifacts/libreoffice.hpp"
#include "artifacts/pptx/deck.hpp"
#include "artifacts/simple_pdf.hpp"
#include "core/result.hpp"
#include "platform/child_process.hpp"

namespace {

using varnok::Json;
namespace fs = std::filesystem;
namespace art = varnok::artifacts;

// The counts multiply: 8 chapters of 2 sections of 4 paragraphs give 64 body paragraphs. With the
// cover and each chapter's headings, metrics, lists, callout and table, report_model emits 129
// section entries, so a change here shifts the timings of all the report benchmarks.
constexpr int kChapters = 8;
constexpr int kSectionsPerChapter = 2;
constexpr int kParagraphsPerSection = 4;
constexpr int kSlides = 30;

// A private folder for one benchmark's outputs, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "bench-artifact-render-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so it needs the string's own writable buffer, and
    // pattern holds the real folder name only after this call.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // A copy would own the same folder, and the first of the two to be destroyed would delete it
  // under the other.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// paragraph_text takes a remainder by the size of this list, so it must not be empty, and
// deck_model indexes entries 0 to 3 directly, so it needs at least four.
const std::vector<std::string> kSentences = {
    "A negyedéves eredmények minden régióban egyenletes növekedést mutatnak, a keleti területeken különösen.",
    "Az árvíztűrő tükörfúrógép példája jól mutatja, hogy az ékezetes betűk (ő, ű, á, é) épen maradnak.",
    "A beszállítói szerződések felülvizsgálata után a költségek öt százalékkal csökkentek.",
    "Az ügyfélelégedettségi felmérés szerint a válaszadók többsége gyorsabb ügyintézést vár.",
    "A fejlesztési ütemterv két fő mérföldkövet tartalmaz, amelyeket a következő félévben érünk el.",
    "A kockázatok közül a devizaárfolyam ingadozása és a munkaerőhiány a legjelentősebb.",
    "Az új logisztikai központ megnyitása rövidebb szállítási időt és kisebb készletet tesz lehetővé.",
    "A digitális átállás első szakasza lezárult; a második szakasz a belső folyamatokra összpontosít.",
};

std::string paragraph_text(int seed) {
  std::string out;
  for (int k = 0; k < 5; ++k) {
    if (k) out += ' ';
    // Takes five neighbouring entries from seed * 3 on, wrapping at the end of the list: seed 1
    // gives entries 3 to 7, seed 2 gives 6, 7, 0, 1, 2. With eight sentences the choice repeats
    // every eight seeds, so the report's 64 body paragraphs are eight distinct texts.
    out += kSentences[static_cast<std::size_t>(seed * 3 + k) % kSentences.size()];
  }
  return out;
}

Json chapter_table(int chapter) {
  Json rows = Json::array();
  // Cells depend on the two indices alone, so every run times the same table. For chapter 1 and r
  // = 5 the row is item 2.6 with 1486 eFt (1200 + 185 + 101), 5% (3 + 35 % 11) and the ordinary
  // class, as only rows 0, 3, 6 and 9 are highlighted.
  for (int r = 0; r < 12; ++r)
    rows.push_back({"Tétel " + std::to_string(chapter + 1) + "." + std::to_string(r + 1),
                    std::to_string(1200 + 37 * r + 101 * chapter) + " eFt", std::to_string(3 + (r * 7) % 11) + "%",
                    r % 3 == 0 ? "Kiemelt" : "Szokásos"});
  // The id is what ties the table to its place in the report: report_model puts just a tableId in
  // the section list, so both strings must be built from the same chapter index in the same form.
  return Json{{"id", "t" + std::to_string(chapter)},
              {"title", "Költségek részletezése, " + std::to_string(chapter + 1) + ". fejezet"},
              {"columns", {"Megnevezés", "Összeg", "Változás", "Besorolás"}},
              {"rows", rows},
              {"totalRow", {"Összesen", std::to_string(16000 + 1212 * chapter) + " eFt", "", ""}}};
}

// Long enough for about twenty A4 pages once LibreOffice lays out the HTML page.
Json report_model() {
  Json sections = Json::array();
  sections.push_back({{"type", "cover"},
                      {"kicker", "Éves összefoglaló"},
                      {"title", "Működési jelentés 2026"},
                      {"subtitle", "Pénzügy, értékesítés, fejlesztés és kockázatok"},
                      {"summary", paragraph_text(0)}});
  Json tables = Json::array();
  // Runs on across chapters instead of restarting, from 1 to 64; seed 0 is already used for the
  // cover summary.
  int seed = 1;
  for (int c = 0; c < kChapters; ++c) {
    sections.push_back({{"type", "heading"}, {"level", 1}, {"text", std::to_string(c + 1) + ". Fejezet: üzleti terület " + std::to_string(c + 1)}});
    sections.push_back({{"type", "metrics"},
                        {"items", Json::array({Json{{"value", std::to_string(12 + c) + "%"}, {"label", "Növekedés"}, {"note", "előző évhez képest"}},
                                               Json{{"value", std::to_string(340 + 25 * c)}, {"label", "Új ügyfél"}, {"note", "negyedévente"}},
                                               Json{{"value", "4," + std::to_string(c) + " mrd Ft"}, {"label", "Árbevétel"}, {"note", "bruttó"}}})}});
    for (int s = 0; s < kSectionsPerChapter; ++s) {
      sections.push_back({{"type", "heading"}, {"level", 2}, {"text", std::to_string(c + 1) + "." + std::to_string(s + 1) + " Részletes elemzés"}});
      for (int p = 0; p < kParagraphsPerSection; ++p) sections.push_back({{"type", "paragraph"}, {"text", paragraph_text(seed++)}});
      // The second item carries a nested child list, so the renderers are timed on more than flat
      // lists.
      sections.push_back({{"type", "list"},
                          {"items", Json::array({Json{{"text", "Első teendő: a folyamatok felmérése"}},
                                                 Json{{"text", "Második teendő: a felelősök kijelölése"},
                                                      {"children", Json::array({Json{{"text", "határidő: szeptember vége"}}})}},
                                                 Json{{"text", "Harmadik teendő: visszamérés"}}})}});
    }
    // Odd chapter indices get the warning tone and even ones the info tone, four of each. With
    // eight chapters and eight sentences, each sentence appears in one callout.
    sections.push_back({{"type", "callout"}, {"tone", c % 2 ? "warning" : "info"}, {"title", "Megjegyzés"}, {"text", kSentences[static_cast<std::size_t>(c) % kSentences.size()]}});
    // Only the reference goes here; the table's data is collected in tables and joined to the
    // model at the end.
    sections.push_back({{"type", "table"}, {"tableId", "t" + std::to_string(c)}});
    tables.push_back(chapter_table(c));
  }
  return Json{{"title", "Működési jelentés 2026"},
              {"language", "hu"},
              {"header", "Varnok Kft. · belső használatra"},
              {"footer", "Bizalmas"},
              {"sections", sections},
              {"tables", tables}};
}

// Thirty slides, every layout at least twice.
Json deck_model() {
  // The order matters: deck_model takes the front entry for the first slide and the back entry for
  // the last, and walks the list in between.
  const std::vector<std::string> types = {"title", "section", "agenda", "bullets", "cards", "quote",
                                          "metrics", "timeline", "process", "comparison", "closing"};
  Json slides = Json::array();
  for (int i = 0; i < kSlides; ++i) {
    // Slides 1 to 28 cycle through the 11 types by remainder. Index 29 would fall on "timeline"
    // (29 % 11 = 7) but is forced to "closing", which leaves timeline with two slides, at 7 and
    // 18. All branches name elements of types, so the reference binds to the list and stays valid.
    const std::string& type = i == 0 ? types.front() : i == kSlides - 1 ? types.back() : types[static_cast<std::size_t>(i) % types.size()];
    const std::string n = std::to_string(i + 1);
    Json slide = {{"type", type}, {"title", n + ". dia: eredmények és következő lépések"}, {"kicker", "Negyedéves áttekintés"}};
    if (type == "title" || type == "section" || type == "closing") {
      slide["subtitle"] = "Működési jelentés, 2026. harmadik negyedév";
      if (type == "closing") slide["cta"] = "Kérdések és válaszok";
    } else if (type == "agenda") {
      slide["items"] = {"Pénzügyi helyzet", "Értékesítés", "Fejlesztés", "Kockázatok", "Ütemterv", "Összegzés"};
    } else if (type == "bullets") {
      slide["bullets"] = {"Az árbevétel tizenkét százalékkal nőtt", "Két új piacra léptünk be",
                          "A költségek csökkentek", "Az ügyfélelégedettség javult", "Felvettünk húsz fejlesztőt"};
    } else if (type == "cards") {
      // The "cards" member does not exist yet; indexing creates it as null and the first push_back
      // turns it into an array. The "steps" member below is built the same way.
      for (int k = 0; k < 4; ++k)
        slide["cards"].push_back({{"title", "Terület " + std::to_string(k + 1)}, {"body", kSentences[static_cast<std::size_t>(k)]}});
    } else if (type == "quote") {
      slide["quote"] = "A legjobb módja a jövő előrejelzésének, ha mi magunk alakítjuk, lépésről lépésre.";
      slide["author"] = "Kovács Erzsébet, ügyvezető";
    } else if (type == "metrics") {
      slide["items"] = Json::array({Json{{"value", "12%"}, {"label", "Növekedés"}}, Json{{"value", "340"}, {"label", "Új ügyfél"}},
                                    Json{{"value", "4,2 mrd"}, {"label", "Árbevétel"}}, Json{{"value", "97%"}, {"label", "Elégedettség"}}});
    } else if (type == "timeline" || type == "process") {
      for (int k = 0; k < 4; ++k)
        slide["steps"].push_back({{"label", std::to_string(k + 1) + ". negyedév"}, {"title", "Mérföldkő " + std::to_string(k + 1)},
                                  {"body", "Előkészítés, megvalósítás és értékelés"}});
    } else if (type == "comparison") {
      slide["columns"] = {"Szempont", "Jelenlegi", "Tervezett"};
      slide["rows"] = Json::array({Json::array({"Átfutási idő", "5 nap", "2 nap"}), Json::array({"Költség", "100%", "82%"}),
                                   Json::array({"Hibaarány", "3,1%", "1,2%"}), Json::array({"Elégedettség", "78%", "90%"})});
    }
    slides.push_back(slide);
  }
  return Json{{"title", "Negyedéves áttekintés"}, {"slides", slides}};
}

// The page count qpdf reads from a written PDF, or 0 when it cannot.
double qpdf_pages(const fs::path& pdf) {
  varnok::ChildOptions options;
  options.argv = {"qpdf", "--show-npages", pdf.string()};
  const auto child = varnok::run_child(options);
  if (!child.success()) return 0;
  // strtod stops at the first character that is not part of the number, so a trailing newline does
  // no harm, and output without a number also gives 0.
  return std::strtod(child.out.c_str(), nullptr);
}

void BM_ReportHtml(benchmark::State& state) {
  // Built before the loop, so only rendering is timed and not the assembly of the model.
  const Json model = report_model();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string page = art::render_html_document(model, std::nullopt);
    bytes = page.size();
    // Keeps the optimizer from dropping a render whose result is otherwise used just for its size.
    benchmark::DoNotOptimize(page);
  }
  state.counters["html_kib"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_ReportHtml)->Unit(benchmark::kMillisecond);

void BM_ReportSimplePdf(benchmark::State& state) {
  const Json model = report_model();
  // Must outlive the counters at the end, which still read the file; the folder goes when the
  // function returns.
  ScratchDir dir;
  const fs::path pdf = dir.path() / "report.pdf";
  std::size_t pages = 0;
  for (auto _ : state) {
    // Each iteration writes to the same path, so the file measured afterwards is the one from the
    // last iteration.
    auto written = art::write_simple_pdf(pdf, model);
    if (!written) {
      state.SkipWithError(written.error().line.c_str());
      // SkipWithError does not leave a range-based loop by itself, so the return is needed. It
      // also skips the counters, where file_size would throw if no file had been written.
      return;
    }
    pages = *written;
  }
  state.counters["pages"] = static_cast<double>(pages);
  // Set beside the writer's own count, so that a disagreement between the two shows up in the
  // results. qpdf runs after the loop and adds nothing to the time.
  state.counters["qpdf_pages"] = qpdf_pages(pdf);
  state.counters["pdf_kib"] = static_cast<double>(fs::file_size(pdf)) / 1024.0;
}
BENCHMARK(BM_ReportSimplePdf)->Unit(benchmark::kMillisecond);

void BM_ReportDocx(benchmark::State& state) {
  const Json model = report_model();
  ScratchDir dir;
  const fs::path docx = dir.path() / "report.docx";
  for (auto _ : state) {
    auto written = art::docx::render_docx_document(docx.string(), model);
    if (!written) {
      state.SkipWithError(written.error().line.c_str());
      return;
    }
  }
  state.counters["docx_kib"] = static_cast<double>(fs::file_size(docx)) / 1024.0;
}
BENCHMARK(BM_ReportDocx)->Unit(benchmark::kMillisecond);

void BM_DeckPptx(benchmark::State& state) {
  const Json model = deck_model();
  ScratchDir dir;
  const fs::path pptx = dir.path() / "deck.pptx";
  std::size_t slides = 0;
  for (auto _ : state) {
    auto written = art::pptx::write_pptx_deck(pptx.string(), model);
    if (!written) {
      state.SkipWithError(written.error().line.c_str());
      return;
    }
    // The count comes from the writer and not from kSlides, so the counter reports what was
    // actually written.
    slides = *written;
  }
  state.counters["slides"] = static_cast<double>(slides);
  state.counters["pptx_kib"] = static_cast<double>(fs::file_size(pptx)) / 1024.0;
}
BENCHMARK(BM_DeckPptx)->Unit(benchmark::kMillisecond);

// Each run starts soffice with a fresh private profile, as the conversion command does.
void BM_ReportHtmlToPdfLibreOffice(benchmark::State& state) {
  // Checked first, so a machine without LibreOffice reports a skipped benchmark before any model
  // or folder is made.
  if (!art::find_libreoffice()) {
    state.SkipWithError("skipped: soffice is not on PATH");
    return;
  }
  const Json model = report_model();
  ScratchDir dir;
  const fs::path html = dir.path() / "report.html";
  // The stream is a temporary, so the page is flushed and closed at the end of this statement,
  // before a conversion reads it. Rendering stays outside the timed loop.
  std::ofstream(html, std::ios::binary) << art::render_html_document(model, std::nullopt);
  fs::path pdf;
  for (auto _ : state) {
    auto converted = art::libreoffice_convert(html, "pdf", dir.path() / "out");
    if (!converted) {
      state.SkipWithError(converted.error().line.c_str());
      return;
    }
    // The converter reports where it put its result, and the counters below read that path instead
    // of assuming a file name.
    pdf = *converted;
  }
  state.counters["qpdf_pages"] = qpdf_pages(pdf);
  state.counters["pdf_kib"] = static_cast<double>(fs::file_size(pdf)) / 1024.0;
}
// A fixed count replaces the library's own choice of iterations, because every iteration pays for
// a full soffice start.
BENCHMARK(BM_ReportHtmlToPdfLibreOffice)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
