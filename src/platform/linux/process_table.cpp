/*
 * Walks the all-digit entries of /proc in ascending pid order and gathers up to three names for
 * each process: its comm text, the base name of its exe link and the base name of its first
 * argument. Names may repeat, and a process that ends midway adds only what could still be read.
 */
#include "platform/process_table.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace varnok {

std::optional<std::vector<std::string>> running_process_names() {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<long> pids;
  for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      pids.push_back(std::stol(name));
  }
  // A listing that breaks off after some pids were found still counts; only a failure with none
  // gives nullopt.
  if (ec && pids.empty()) return std::nullopt;
  std::sort(pids.begin(), pids.end());
  std::vector<std::string> out;
  for (long pid : pids) {
    fs::path dir = fs::path("/proc") / std::to_string(pid);
    std::string comm;
    if (std::ifstream in(dir / "comm"); in && std::getline(in, comm) && !comm.empty()) out.push_back(comm);
    std::error_code lec;
    fs::path exe = fs::read_symlink(dir / "exe", lec);
    if (!lec) {
      std::string base = exe.filename().string();
      // The kernel adds this 10-character suffix once the program file is gone: "foo (deleted)"
      // has 13 characters and is cut to "foo".
      if (base.ends_with(" (deleted)")) base.resize(base.size() - 10);
      if (!base.empty()) out.push_back(base);
    }
    if (std::ifstream in(dir / "cmdline", std::ios::binary); in) {
      std::string argv0;
      std::getline(in, argv0, '\0');
      std::string base = fs::path(argv0).filename().string();
      if (!base.empty()) out.push_back(base);
    }
  }
  return out;
}

}  // namespace varnok
