// The file readers against devices, FIFOs, oversized files and paths holding NUL, through the real dispatcher.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/regular_file.hpp"
#include "support/support.hpp"

namespace varnok {
namespace {

namespace sfs = std::filesystem;
using testing::call;
using testing::error_line;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A file of `size` bytes that takes no disk space.
void make_sparse(const sfs::path& path, std::uintmax_t size) {
  // resize_file works only on a file that exists, so an empty one is written first; the added
  // range reads as zeros.
  write_file(path, "");
  sfs::resize_file(path, size);
}

// The NUL is added as a string of length 1, because appending the literal "\0" would add nothing:
// it counts as an empty C string.
std::string with_nul(const std::string& before, const std::string& after) {
  return before + std::string(1, '\0') + after;
}

TEST(HostileReads, DevicesFifosAndLargeFilesAreRefused) {
  TempDir tmp;
  const std::string fifo = (tmp / "pipe.pdf").string();
  const std::string fifo_png = (tmp / "pipe.png").string();
  // No process opens the writing end of these pipes, so a reader that simply opened one would wait
  // for ever and hang the test. The refusal has to come from the kind of file, not from a failed
  // read.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(fifo_png.c_str(), 0600), 0);
  // The pipes differ by extension because some readers look at it first: file_read_base64, for
  // one, would turn down a .pdf before it got to the file itself.
  const std::string fifo_csv = (tmp / "pipe.csv").string();
  const std::string fifo_xlsx = (tmp / "pipe.xlsx").string();
  ASSERT_EQ(::mkfifo(fifo_csv.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(fifo_xlsx.c_str(), 0600), 0);
  const std::string big_text = (tmp / "big.txt").string();
  // Each large file is one byte over the limit its reader states, the smallest size that must be
  // refused: 64 MiB for text and PDF, 128 MiB for .docx, 32 MiB for raw bytes.
  make_sparse(big_text, 64 * kMiB + 1);
  const std::string big_pdf = (tmp / "big.pdf").string();
  make_sparse(big_pdf, 64 * kMiB + 1);
  const std::string big_docx = (tmp / "big.docx").string();
  make_sparse(big_docx, 128 * kMiB + 1);
  const std::string bytes_33 = (tmp / "bytes.bin").string();
  make_sparse(bytes_33, 32 * kMiB + 1);

  struct Row {
    std::string command;
    Json args;
    std::string error;
  };
  // The messages are compared whole, as each command puts its own prefix before the shared reason.
  // A folder keeps the system's own error and is not called "not a regular file", and a PDF over
  // the limit gives the bare "pdf_too_large".
  const std::vector<Row> rows = {
      {"file_read", {{"path", "/dev/zero"}}, "Failed to read /dev/zero: not a regular file"},
      {"file_read", {{"path", fifo}}, "Failed to read " + fifo + ": not a regular file"},
      {"file_read", {{"path", big_text}}, "Failed to read " + big_text + ": file too large (limit 64 MiB)"},
      {"file_read_bytes", {{"path", "/dev/zero"}}, "file_read_bytes_failed:/dev/zero: not a regular file"},
      {"file_read_bytes", {{"path", bytes_33}}, "file_read_bytes_failed:" + bytes_33 + ": file too large (limit 32 MiB)"},
      {"file_read_bytes", {{"path", tmp.path().string()}},
       "file_read_bytes_failed:" + tmp.path().string() + ": Is a directory (os error 21)"},
      {"file_read_base64", {{"path", fifo_png}}, "file_read_base64_failed:" + fifo_png + ": not a regular file"},
      {"document_extract_text", {{"path", "/dev/zero"}}, "document_read_failed:/dev/zero: not a regular file"},
      {"document_extract_text", {{"path", fifo}}, "document_read_failed:" + fifo + ": not a regular file"},
      {"document_extract_text", {{"path", big_pdf}}, "pdf_too_large"},
      {"document_extract_text", {{"path", big_docx}},
       "document_read_failed:" + big_docx + ": file too large (limit 128 MiB)"},
      {"document_extract_rich", {{"path", fifo}}, "document_read_failed:" + fifo + ": not a regular file"},
      {"document_extract_rich", {{"path", "/dev/zero"}}, "document_read_failed:/dev/zero: not a regular file"},
      {"document_extract_rich", {{"path", big_pdf}}, "pdf_too_large"},
      {"artifact_pdf_extract_text", {{"path", "/dev/zero"}}, "pdf_read_failed:/dev/zero: not a regular file"},
      {"fs_copy", {{"from", fifo}, {"to", (tmp / "copy.pdf").string()}},
       "copy failed: the source path is neither a regular file nor a symlink to a regular file"},
      {"sheet_read", {{"path", fifo_csv}}, "Failed to open csv " + fifo_csv + ": not a regular file"},
      {"sheet_profile", {{"path", fifo_xlsx}}, "Failed to open spreadsheet " + fifo_xlsx + ": not a regular file"},
      {"sheet_write", {{"path", fifo_csv}, {"rows", {{"a"}}}}, "Failed to write " + fifo_csv + ": not a regular file"},
      {"sheet_autofit_columns", {{"path", fifo_xlsx}},
       "Failed to open workbook " + fifo_xlsx + ": not a regular file"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command + " " + row.args.dump());
    EXPECT_EQ(error_line(call(row.command, row.args.dump())), row.error);
  }
  // The refused copy must not leave an empty destination behind.
  EXPECT_FALSE(sfs::exists(tmp / "copy.pdf"));
}

TEST(HostileReads, SearchPassesOverFifosAndDevices) {
  TempDir tmp;
  write_file(tmp / "notes.txt", "needle here\n");
  // The name ends in .txt, so the extension gives no reason to skip the pipe; opening it for
  // reading would block the search.
  ASSERT_EQ(::mkfifo((tmp / "pipe.txt").c_str(), 0600), 0);
  // /dev/zero has no end and no newline, so reading it line by line would not finish. It is
  // reached through a link, so the kind of file has to be judged on the target.
  sfs::create_symlink("/dev/zero", tmp / "zero.txt");
  auto out = call("fs_search", Json{{"path", tmp.path().string()}, {"query", "needle"}}.dump());
  ASSERT_TRUE(out.ok) << error_line(out);
  EXPECT_EQ(testing::answer_of(out), (tmp / "notes.txt").string() + ":1: needle here");
}

// "secret\0.txt" must never reach the system as "secret".
TEST(HostileReads, PathsHoldingNulAreRefused) {
  TempDir tmp;
  const std::string secret = (tmp / "id_rsa").string();
  write_file(secret, "private key");
  // Stays empty, so that anything created in it by a command that cut its path short would show at
  // the end.
  sfs::create_directories(tmp / "folder");
  // Taken as a C string this ends at "id_rsa", a file that exists, so a command that lets the NUL
  // through would succeed on the wrong file and not merely fail.
  const std::string cut = with_nul(secret, ".txt");
  const std::string folder_cut = with_nul((tmp / "folder").string(), "/x");
  // The same line for each command, without the command's own prefix.
  const std::string nul = "invalid_path: the path holds a NUL character";
  struct Row {
    std::string command;
    Json args;
  };
  // Where a reader looks at the extension, it is placed after the NUL: "id_rsa\0.png" passes as an
  // image by its ending while the system would open id_rsa. fs_copy appears twice, since the
  // source and the destination each need the check.
  const std::vector<Row> rows = {
      {"file_read", {{"path", cut}}},
      {"file_read_bytes", {{"path", cut}}},
      {"file_read_base64", {{"path", with_nul(secret, ".png")}}},
      {"file_write", {{"path", cut}, {"content", "overwritten"}}},
      {"file_write_bytes", {{"path", cut}, {"bytes", {65}}}},
      {"dir_list", {{"path", folder_cut}}},
      {"fs_copy", {{"from", cut}, {"to", (tmp / "copy").string()}}},
      {"fs_copy", {{"from", secret}, {"to", with_nul((tmp / "copy").string(), "x")}}},
      {"fs_move", {{"from", cut}, {"to", (tmp / "moved").string()}}},
      {"fs_delete", {{"path", cut}}},
      {"fs_mkdir", {{"path", folder_cut}}},
      {"fs_exists", {{"path", cut}}},
      {"fs_metadata", {{"path", cut}}},
      {"fs_tree", {{"path", folder_cut}}},
      {"fs_search", {{"path", folder_cut}, {"query", "x"}}},
      {"document_extract_text", {{"path", with_nul(secret, ".docx")}}},
      {"document_extract_rich", {{"path", with_nul(secret, ".pdf")}}},
      {"docx_write", {{"path", with_nul(secret, ".docx")}, {"content", "x"}}},
      {"sheet_read", {{"path", with_nul(secret, ".csv")}}},
      {"sheet_write", {{"path", with_nul(secret, ".csv")}, {"rows", {{"a"}}}}},
      {"sheet_autofit_columns", {{"path", with_nul(secret, ".xlsx")}}},
      {"artifact_pdf_page_count", {{"path", with_nul(secret, ".pdf")}}},
      {"artifact_open", {{"path", cut}}},
      {"artifact_preview", {{"path", cut}}},
      {"artifact_convert", {{"fromPath", with_nul(secret, ".docx")}, {"to", "pdf"}}},
      {"artifact_design_lint", {{"path", with_nul(secret, ".pdf")}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    EXPECT_EQ(error_line(call(row.command, row.args.dump())), nul);
  }
  // The right message is not enough, because a command could act first and complain afterwards.
  // The rows include writes and a delete aimed at this file, so its content has to be unchanged.
  EXPECT_EQ(read_file(secret), "private key");
  // An iterator equal to the end iterator means that the folder holds nothing; the constructor
  // throws if the folder itself is gone.
  EXPECT_EQ(sfs::directory_iterator(tmp / "folder") == sfs::directory_iterator(), true);
  // "copy" is also what the second fs_copy's destination becomes when cut at its NUL, so this
  // check covers both copies.
  EXPECT_FALSE(sfs::exists(tmp / "copy"));
  EXPECT_FALSE(sfs::exists(tmp / "moved"));
}

}  // namespace
}  // namespace varnok
