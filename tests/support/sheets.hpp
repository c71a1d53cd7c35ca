#pragma once
// Helpers of the spreadsheet suites: sheet commands with JSON answers, python3 (with openpyxl) and LibreOffice.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/support.hpp"

namespace sheets_support {

using varnok::Json;
namespace fs = std::filesystem;

// Runs a sheet command and parses the compact JSON text inside its string answer; fails the test on an error.
inline Json ok_json(const std::string& name, const Json& args) {
  auto o = varnok::testing::call(name, args.dump());
  EXPECT_TRUE(o.ok) << name << " " << args.dump() << " -> " << o.json;
  if (!o.ok) return Json();
  auto v = varnok::testing::answer_of(o);
  EXPECT_TRUE(v.is_string()) << o.json;
  auto text = v.get<std::string>();
  EXPECT_EQ(text.find('\n'), std::string::npos);
  return Json::parse(text);
}

inline std::string err_of(const std::string& name, const Json& args) {
  auto o = varnok::testing::call(name, args.dump());
  EXPECT_FALSE(o.ok) << name << " " << args.dump() << " -> " << o.json;
  return o.ok ? std::string() : varnok::testing::error_line(o);
}

// Debian's python3; the script gets `args` as sys.argv[1:]. Fails the test on a non-zero exit.
inline std::string python(const std::string& script, const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv{"/usr/bin/python3", "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = varnok::testing::run_program(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// The JSON that a script printed; json, sys and openpyxl are imported for it.
inline Json python_json(const std::string& script, const std::vector<std::string>& args = {}) {
  auto out = python("import json, sys, openpyxl\n" + script, args);
  try {
    return Json::parse(out);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "bad JSON from python: " << out;
    return Json();
  }
}

// Converts files with LibreOffice into `dir` with a private profile, all in one start of soffice (the start is
// most of a conversion's cost); their names must differ in more than the extension. The limit only ends a hung
// soffice: on a loaded machine a start alone has taken minutes.
inline bool soffice_convert_all(const std::vector<fs::path>& files, const std::string& format, const fs::path& dir,
                                const fs::path& profile) {
  std::vector<std::string> args{"-env:UserInstallation=file://" + profile.string(), "--headless", "--convert-to",
                                format, "--outdir", dir.string()};
  for (const auto& file : files) args.push_back(file.string());
  auto argv = varnok::testing::soffice_argv(args);
  argv.insert(argv.begin(), {"timeout", "900"});
  auto r = varnok::testing::run_program(argv);
  EXPECT_EQ(r.exit_code, 0) << "soffice --convert-to " << format << " " << ::testing::PrintToString(files) << ": "
                            << r.out << r.err;
  return r.exit_code == 0;
}

inline bool soffice_convert(const fs::path& file, const std::string& format, const fs::path& dir,
                            const fs::path& profile) {
  return soffice_convert_all({file}, format, dir, profile);
}

// Hides LibreOffice from the search path while it lives, so formula results are dropped rather than computed.
class NoSoffice {
 public:
  explicit NoSoffice(const fs::path& empty_dir) {
    if (const char* p = std::getenv("PATH")) saved_ = p;
    setenv("PATH", empty_dir.c_str(), 1);
  }
  ~NoSoffice() { setenv("PATH", saved_.c_str(), 1); }
  NoSoffice(const NoSoffice&) = delete;
  NoSoffice& operator=(const NoSoffice&) = delete;

 private:
  std::string saved_;
};

}  // namespace sheets_support
