// Scanned PDFs whose pictures are not plain Flate or JPEG still reach the model as pictures (committed
// fixtures made by tests/documents/fixtures/scans/make_scans.py with reportlab and img2pdf).
#include <gtest/gtest.h>

#include "support/support.hpp"

namespace varnok::fs {
namespace {

// Each picture's format, size and whether it holds the dark bar of the scan, as Pillow decodes it.
std::string describe_pictures(const OrderedJson& images) {
  std::string input;
  for (const auto& url : images) input += url.get<std::string>() + "\n";
  const auto r = testing::run_program({"/usr/bin/python3", "-c", R"(
import base64, io, sys
from PIL import Image
for line in sys.stdin.read().split():
    kind, data = line.split(",", 1)
    img = Image.open(io.BytesIO(base64.b64decode(data)))
    grey = img.convert("L")
    dark = sum(1 for p in grey.getdata() if p < 80) / (img.width * img.height)
    print(kind, img.format, img.width >= 120 and img.height >= 80, 0.1 < dark < 0.5)
)"},
                                      input);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

TEST(ScannedPdf, PicturesUnderOtherFiltersArePictures) {
  struct Case {
    const char* file;
    const char* want;  // one line per picture
  };
  const Case cases[] = {
      // reportlab wraps its pictures in ASCII85: Flate pixels become PNG, a JPEG stays the JPEG.
      {"reportlab_png.pdf", "data:image/png;base64 PNG True True\n"},
      {"reportlab_jpeg.pdf", "data:image/jpeg;base64 JPEG True True\n"},
      // Fax and JPEG 2000 pictures are drawn by rendering their page.
      {"ccitt.pdf", "data:image/png;base64 PNG True True\n"},
      {"jpx.pdf", "data:image/png;base64 PNG True True\n"},
  };
  const auto dir = testing::source_dir() / "tests/documents/fixtures/scans";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto out = testing::call("document_extract_rich", OrderedJson{{"path", (dir / c.file).string()}}.dump());
    ASSERT_TRUE(out.ok) << out.json;
    const auto rich = OrderedJson::parse(testing::answer_of(out).get<std::string>());
    EXPECT_EQ(rich["method"], "image");
    EXPECT_EQ(rich["pageCount"], 1);
    EXPECT_EQ(describe_pictures(rich["images"]), c.want);
  }
}

}  // namespace
}  // namespace varnok::fs
