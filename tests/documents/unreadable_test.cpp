// Documents that cannot be read as they stand (a password, broken cross references, a NUL in a text run, a
// parser bomb) and ruby readings, on the files of tests/fixtures/documents/make_unreadable.py, through the
// commands and beside pdftotext, qpdf and Python's own XML reading.
#include <gtest/gtest.h>

#include <fstream>

#include "artifacts/text_extract.hpp"
#include "commands/documents/bounded.hpp"
#include "support/support.hpp"

namespace varnok::fs {
namespace {

std::string fixture(const std::string& name) {
  return (testing::source_dir() / "tests/fixtures/documents" / name).string();
}

std::string run(const std::string& name, const std::string& path) {
  const auto outcome = testing::call(name, Json{{"path", path}}.dump());
  if (!outcome.ok) return "ERR " + testing::error_line(outcome);
  const auto value = testing::answer_of(outcome);
  return value.is_string() ? value.get<std::string>() : value.dump();
}

std::string words_of(const std::string& text) {
  std::string out, word;
  for (char c : text + " ") {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\f' || c == '\r') {
      if (!word.empty()) out += (out.empty() ? "" : " ") + word;
      word.clear();
    } else {
      word += c;
    }
  }
  return out;
}

// No answer holds bytes that are not text: valid UTF-8 without control characters or U+FFFD.
bool plain_text(const std::string& s) {
  auto r = testing::run_program(
      {"/usr/bin/python3", "-c",
       "import sys\nt = sys.stdin.buffer.read().decode('utf-8')\n"
       "sys.exit(1 if '\\ufffd' in t or any(ord(c) < 32 and c not in '\\n\\t' for c in t) else 0)"},
      s);
  return r.exit_code == 0;
}

TEST(UnreadableDocuments, PasswordProtectedFilesSaySo) {
  // qpdf, an independent reader, confirms the PDF is encrypted; LibreOffice saved the others with a password.
  EXPECT_EQ(testing::run_program({"qpdf", "--is-encrypted", fixture("encrypted.pdf")}).exit_code, 0);
  struct Row {
    std::string command, file, expected;
  };
  const std::vector<Row> rows = {
      {"document_extract_text", "encrypted.pdf",
       "pdf_text_extraction_failed: the document is protected by a password"},
      {"document_extract_rich", "encrypted.pdf",
       "pdf_text_extraction_failed: the document is protected by a password"},
      {"artifact_pdf_extract_text", "encrypted.pdf",
       "pdf_extract_failed: the document is protected by a password"},
      {"document_extract_text", "encrypted.docx", "zip_open_failed: the document is protected by a password"},
      {"document_extract_rich", "encrypted.docx", "zip_open_failed: the document is protected by a password"},
      {"document_extract_text", "encrypted.pptx", "zip_open_failed: the document is protected by a password"},
      {"document_extract_rich", "encrypted.pptx", "zip_open_failed: the document is protected by a password"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(run(r.command, fixture(r.file)), "ERR " + r.expected) << r.command << " " << r.file;
  for (const char* file : {"encrypted.docx", "encrypted.pptx"}) {
    auto text = artifacts::extract_artifact_text(fixture(file));
    EXPECT_EQ(text ? *text : text.error().line, "zip_open_failed: the document is protected by a password");
  }
  // An empty user password opens for every reader, so that file reads as pdftotext reads it.
  const std::string reference =
      words_of(testing::run_program({"pdftotext", fixture("owner_only.pdf"), "-"}).out);
  EXPECT_EQ(reference, "Quarterly figures for the board");
  EXPECT_EQ(run("document_extract_text", fixture("owner_only.pdf")), reference);
}

// pdftotext cannot load the file; the text its compressed content stream shows is read, and the random bytes
// of its picture, which hold "(...)'" patterns, are not.
TEST(UnreadableDocuments, BrokenCrossReferencesGiveTheShownTextOnly) {
  const std::string path = fixture("broken_xref.pdf");
  EXPECT_NE(testing::run_program({"pdftotext", path, "-"}).exit_code, 0);
  const std::string expected = "Minutes of the spring meeting Budget approved unanimously";
  EXPECT_EQ(run("document_extract_text", path), expected);
  const Json rich = Json::parse(run("document_extract_rich", path));
  EXPECT_EQ(rich["method"], "text");
  EXPECT_EQ(rich["text"], expected);

  // With its content stream gone, nothing is left to read: the line says why, in one line of plain text.
  std::string bytes = testing::read_file(path);
  const std::size_t at = bytes.find("/Filter /FlateDecode");
  bytes.replace(at, 20, "/Filter /DCTDecode  ");
  testing::TempDir tmp;
  testing::write_file(tmp / "gone.pdf", bytes);
  const std::string line = run("document_extract_text", (tmp / "gone.pdf").string());
  EXPECT_EQ(
      line,
      "ERR pdf_text_extraction_failed: the file is damaged or not a PDF (poppler: Couldn't read xref table)");
  EXPECT_TRUE(plain_text(run("document_extract_rich", (tmp / "gone.pdf").string())));
}

TEST(UnreadableDocuments, PageTextGoesOnPastANul) {
  const std::string path = fixture("nul_run.pdf");
  std::string reference = testing::run_program({"pdftotext", "-enc", "UTF-8", path, "-"}).out;
  ASSERT_NE(reference.find('\0'), std::string::npos);
  std::erase(reference, '\0');
  reference = words_of(reference);
  EXPECT_NE(reference.find("the whole rest of the paragraph A second line follows"), std::string::npos);
  EXPECT_EQ(run("document_extract_text", path), reference);
  EXPECT_EQ(run("artifact_pdf_extract_text", path), reference);
  EXPECT_EQ(Json::parse(run("document_extract_rich", path))["text"], reference);
}

// Forms that draw each other a thousand times over: the reading ends at its bound with a line that says so,
// and this process does not grow.
TEST(UnreadableDocuments, AParserBombEndsAtTheBound) {
  const auto resident_kib = [] {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
      if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return 0L;
  };
  const long before = resident_kib();
  const ReadBounds bounds{std::chrono::seconds(2), 2048 * kMiB};
  auto text = pdf_file_to_text(fixture("nested_forms.pdf"), bounds);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().line,
            "pdf_text_extraction_failed: reading the document took longer than 2 seconds, so it was stopped");
  EXPECT_LT(resident_kib() - before, 64 * 1024);
}

// Ruby readings follow their base in brackets; Python's XML reading of the same part is the reference.
TEST(UnreadableDocuments, RubyReadingsInBracketsAfterTheirBase) {
  const std::string path = fixture("furigana.docx");
  const auto reference = testing::run_program(
      {"/usr/bin/python3", "-c",
       "import sys, zipfile, xml.etree.ElementTree as ET\n"
       "W = '{http://schemas.openxmlformats.org/wordprocessingml/2006/main}'\n"
       "body = ET.fromstring(zipfile.ZipFile(sys.argv[1]).read('word/document.xml')).find(W + 'body')\n"
       "out = ''\n"
       "for p in body.iter(W + 'p'):\n"
       "    for r in p.findall(W + 'r'):\n"
       "        ruby = r.find(W + 'ruby')\n"
       "        if ruby is None:\n"
       "            out += ''.join(t.text or '' for t in r.iter(W + 't'))\n"
       "        else:\n"
       "            base = ''.join(t.text or '' for t in ruby.find(W + 'rubyBase').iter(W + 't'))\n"
       "            reading = ''.join(t.text or '' for t in ruby.find(W + 'rt').iter(W + 't'))\n"
       "            out += base + '(' + reading + ')'\n"
       "sys.stdout.write(out)\n",
       path});
  ASSERT_EQ(reference.exit_code, 0) << reference.err;
  EXPECT_EQ(reference.out, "東京(とうきょう)に行きます");
  EXPECT_EQ(run("document_extract_text", path), reference.out);
  auto artifact = artifacts::extract_artifact_text(path);
  EXPECT_EQ(artifact.value_or("?"), reference.out);
}

}  // namespace
}  // namespace varnok::fs
