#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/support.hpp"

namespace sheets_test {

using varnok::Json;
namespace fs = std::filesystem;

// Runs a sheet command and parses the JSON text inside its string answer; fails the test on an error.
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

// Runs python3 with a script; the test fails when it does not exit 0.
inline std::string python(const std::string& script) {
  auto r = varnok::testing::run_program({"/usr/bin/python3", "-c", script});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// Converts a file with LibreOffice into `dir` with a private profile and a time limit.
inline bool soffice_convert(const fs::path& file, const std::string& format, const fs::path& dir,
                            const fs::path& profile) {
  auto r = varnok::testing::run_program({"timeout", "180", "soffice", "-env:UserInstallation=file://" + profile.string(),
                                         "--headless", "--convert-to", format, "--outdir", dir.string(), file.string()});
  return r.exit_code == 0;
}

}  // namespace sheets_test
