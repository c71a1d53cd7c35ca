#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/support.hpp"

namespace sheets_write_test {

using varnok::Json;
namespace fs = std::filesystem;

// Runs a sheet command and parses the compact JSON text inside its string answer.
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

// Debian's python3 (with openpyxl); the script gets the paths as sys.argv[1:]. Fails the test on a non-zero
// exit.
inline std::string python(const std::string& script, const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv{"/usr/bin/python3", "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = varnok::testing::run_program(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// The script's printed JSON.
inline Json python_json(const std::string& script, const std::vector<std::string>& args = {}) {
  auto out = python("import json, sys, openpyxl\n" + script, args);
  try {
    return Json::parse(out);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "bad JSON from python: " << out;
    return Json();
  }
}

}  // namespace sheets_write_test
