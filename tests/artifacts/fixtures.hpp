/*
 * Isolates a test from the user's real folders and builds small input documents in memory or on
 * disk. PrivateStore redirects environment variables, which belong to the whole process, so it
 * must be alive before the code under test looks up its folders, and nested ones must end in
 * reverse order. make_pdf returns finished bytes, while make_zip writes a package from named
 * parts, such as the XML that word_paragraphs returns.
 */
#pragma once
// Small documents and a private store for the artifact tests.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/support.hpp"

namespace varnok::artifacts::test {

// Points the roaming data folder and the home folder at a fresh temporary folder while alive.
class PrivateStore {
 public:
  // Both old values are saved before either variable changes. The "data" folder is not made here,
  // so the code under test starts without one.
  PrivateStore() {
    save("XDG_DATA_HOME", xdg_);
    save("HOME", home_);
    std::filesystem::create_directories(dir_ / "home");
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
  }
  // This body runs before dir_ is destroyed, so the variables stop pointing into the folder first.
  ~PrivateStore() {
    restore("XDG_DATA_HOME", xdg_);
    restore("HOME", home_);
  }
  std::filesystem::path root() const { return dir_ / "data" / "Varnok" / "artifacts"; }
  std::filesystem::path home() const { return dir_ / "home"; }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  // The value is copied into a string because a later setenv may invalidate the pointer from
  // getenv. A variable that was not set leaves the slot empty.
  static void save(const char* name, std::optional<std::string>& slot) {
    if (const char* v = std::getenv(name)) slot = v;
  }
  // An empty slot means the variable did not exist, so it is removed again; setting it to "" would
  // be a different state.
  static void restore(const char* name, const std::optional<std::string>& slot) {
    if (slot) {
      ::setenv(name, slot->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  testing::TempDir dir_;
  std::optional<std::string> xdg_, home_;
};

// A PDF with one page per text, Helvetica with WinAnsi encoding (so the texts are Latin-1 bytes).
inline std::string make_pdf(const std::vector<std::string>& latin1_pages) {
  std::vector<std::string> objects;
  const std::size_t n = latin1_pages.size();
  std::string kids;
  // Object numbers are positions in the list plus one: 1 is the catalog, 2 the page tree, 3 the
  // font, then a page and its content in turn. Page i is 4 + 2i and its content 5 + 2i, so two
  // pages are 4 and 6 with contents 5 and 7. The push order below must keep to this.
  for (std::size_t i = 0; i < n; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (std::size_t i = 0; i < n; ++i) {
    // The text goes in as it is, so a backslash or an unpaired parenthesis must already be escaped
    // by the caller.
    const std::string content = "BT /F1 18 Tf 72 720 Td (" + latin1_pages[i] + ") Tj ET";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                      "/Contents " + std::to_string(5 + 2 * i) + " 0 R >>");
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  }
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, so it is the byte where "N 0 obj" starts; the first is
    // 9, the length of the header line.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  // The table counts the free entry 0 as well: one page makes five objects and the line "0 6".
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (auto off : offsets) {
    char line[32];
    // A cross-reference entry must be exactly 20 bytes, which is why a blank precedes the newline.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// Writes a ZIP package with python3's zipfile: entries in the given order.
inline void make_zip(const std::filesystem::path& path,
                     const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string script =
      "import sys, zipfile, json\n"
      "entries = json.loads(sys.stdin.read())\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    for name, data in entries:\n"
      "        z.writestr(name, data)\n";
  // Starting from an array turns each pair into ["name", "data"], which the script unpacks. The
  // contents travel as JSON, so they must be UTF-8 text.
  OrderedJson list = OrderedJson::array();
  for (const auto& [name, data] : entries) list.push_back({name, data});
  auto r = testing::run_program({"python3", "-c", script, path.string()}, list.dump());
  if (r.exit_code != 0) throw std::runtime_error("zip fixture failed: " + r.err);
}

// Texts are not escaped, so an ampersand or "<" must come as an entity.
inline std::string word_paragraphs(const std::vector<std::string>& paragraphs) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document "
      "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
  for (const auto& p : paragraphs) xml += "<w:p><w:r><w:t>" + p + "</w:t></w:r></w:p>";
  return xml + "</w:body></w:document>";
}

}  // namespace varnok::artifacts::test
