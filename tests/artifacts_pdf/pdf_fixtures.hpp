#pragma once
// Test PDFs made with qpdf, the environment the commands read, and the outside PDF readers.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/support.hpp"

namespace varnok::artifacts::test {

// One page per entry; an entry of std::nullopt is a page with a filled rectangle and no text.
inline std::string make_pdf(const std::vector<std::optional<std::string>>& pages) {
  using H = QPDFObjectHandle;
  QPDF pdf;
  pdf.emptyPDF();
  H font = pdf.makeIndirectObject(H::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
  H tree = pdf.getRoot().getKey("/Pages");
  H kids = H::newArray();
  for (const auto& text : pages) {
    const std::string ops = text ? "BT /F1 18 Tf 72 720 Td (" + *text + ") Tj ET" : "0.5 g 72 500 200 100 re f";
    H page = H::parse("<< /Type /Page /MediaBox [0 0 612 792] >>");
    page.replaceKey("/Resources", H::newDictionary({{"/Font", H::newDictionary({{"/F1", font}})}}));
    page.replaceKey("/Contents", pdf.newStream(ops));
    page.replaceKey("/Parent", tree);
    kids.appendItem(pdf.makeIndirectObject(page));
  }
  tree.replaceKey("/Kids", kids);
  tree.replaceKey("/Count", H::newInteger(static_cast<long long>(pages.size())));
  QPDFWriter writer(pdf);
  writer.setOutputMemory();
  writer.write();
  auto buffer = writer.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// Sets HOME, XDG_DATA_HOME and LOCALAPPDATA to folders of a fresh temporary folder while alive.
class PrivateHome {
 public:
  PrivateHome() {
    for (const char* name : kNames) {
      const char* v = std::getenv(name);
      saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
      std::filesystem::create_directories(dir_ / name);
      ::setenv(name, (dir_ / name).c_str(), 1);
    }
  }
  ~PrivateHome() {
    for (std::size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i]) {
        ::setenv(kNames[i], saved_[i]->c_str(), 1);
      } else {
        ::unsetenv(kNames[i]);
      }
    }
  }
  std::filesystem::path home() const { return dir_ / "HOME"; }
  // The artifact store under this data folder, made on first use.
  std::filesystem::path store() const {
    const auto root = dir_ / "XDG_DATA_HOME" / "Varnok" / "artifacts";
    std::filesystem::create_directories(root);
    return root;
  }
  std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }

 private:
  static constexpr const char* kNames[] = {"HOME", "XDG_DATA_HOME", "LOCALAPPDATA"};
  testing::TempDir dir_;
  std::vector<std::optional<std::string>> saved_;
};

inline std::string pdftotext(const std::filesystem::path& pdf, int page = 0) {
  std::vector<std::string> argv = {"pdftotext", "-enc", "UTF-8"};
  if (page > 0) argv.insert(argv.end(), {"-f", std::to_string(page), "-l", std::to_string(page)});
  argv.insert(argv.end(), {pdf.string(), "-"});
  return testing::run_program(argv).out;
}

}  // namespace varnok::artifacts::test
