#pragma once
// A private home and data folders, and an outside reader of written packages (Python's zipfile and minidom).
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "support/support.hpp"

namespace varnok::artifacts::office_test {

// HOME, XDG_DATA_HOME and LOCALAPPDATA point into a fresh temporary folder while alive.
class PrivateHome {
 public:
  PrivateHome() {
    for (const char* name : kNames) {
      const char* v = std::getenv(name);
      saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    }
    std::filesystem::create_directories(dir_ / "home");
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    ::setenv("LOCALAPPDATA", (dir_ / "local").c_str(), 1);
  }
  ~PrivateHome() {
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
      if (saved_[i]) {
        ::setenv(kNames[i], saved_[i]->c_str(), 1);
      } else {
        ::unsetenv(kNames[i]);
      }
    }
  }
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path store() const { return dir_ / "data" / "Varnok" / "artifacts"; }

 private:
  static constexpr const char* kNames[] = {"HOME", "XDG_DATA_HOME", "LOCALAPPDATA"};
  testing::TempDir dir_;
  std::vector<std::optional<std::string>> saved_;
};

// What Python's zipfile sees in an archive: entries in stored order with their date, method and mode; the
// text of each entry ending in ".xml" or ".rels" after minidom has parsed it (a parse error is reported as
// {"error": ...} in "xmlErrors").
inline Json read_package(const std::filesystem::path& path) {
  static const char* script = R"PY(
import json, sys, zipfile, xml.dom.minidom
out = {"entries": [], "texts": {}, "xmlErrors": {}, "bytes": {}}
with zipfile.ZipFile(sys.argv[1]) as z:
    if z.testzip() is not None:
        raise SystemExit("bad crc")
    for info in z.infolist():
        data = z.read(info.filename)
        out["entries"].append({"name": info.filename, "date": list(info.date_time),
                               "deflate": info.compress_type == zipfile.ZIP_DEFLATED,
                               "mode": oct((info.external_attr >> 16) & 0o777)})
        if info.filename.endswith(".xml") or info.filename.endswith(".rels"):
            text = data.decode("utf-8")
            out["texts"][info.filename] = text
            try:
                xml.dom.minidom.parseString(data)
            except Exception as e:
                out["xmlErrors"][info.filename] = str(e)
        else:
            out["bytes"][info.filename] = len(data)
print(json.dumps(out))
)PY";
  auto r = testing::run_program({"/usr/bin/python3", "-c", script, path.string()});
  if (r.exit_code != 0) throw std::runtime_error("package reader failed: " + r.err);
  return Json::parse(r.out);
}

inline std::vector<std::string> entry_names(const Json& package) {
  std::vector<std::string> names;
  for (const auto& e : package["entries"]) names.push_back(e["name"]);
  return names;
}

// The text of a document that LibreOffice converted to PDF, as pdftotext reads it.
inline std::string libreoffice_pdf_text(const std::filesystem::path& input, const std::filesystem::path& work) {
  const std::filesystem::path out = work / "converted";
  std::filesystem::create_directories(out);
  auto conv = testing::run_program(testing::soffice_argv({"-env:UserInstallation=file://" + (work / "profile").string(),
                                                         "--headless", "--convert-to", "pdf", "--outdir",
                                                         out.string(), input.string()}));
  const std::filesystem::path pdf = out / (input.stem().string() + ".pdf");
  if (!std::filesystem::exists(pdf)) throw std::runtime_error("conversion failed: " + conv.out + conv.err);
  auto text = testing::run_program({"pdftotext", "-layout", pdf.string(), "-"});
  if (text.exit_code != 0) throw std::runtime_error("pdftotext failed: " + text.err);
  return text.out;
}

}  // namespace varnok::artifacts::office_test
