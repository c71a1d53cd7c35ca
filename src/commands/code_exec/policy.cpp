/*
 * Screens a script's text before a run and gives back the first refusal it meets, or nothing.
 * Substring searches for process, network and home-folder use come first, on a lower-cased copy of
 * the code; then each quoted literal is pulled out and judged as a possible path. The code is not
 * parsed as Python, so words in comments and strings count as well.
 */
#include "commands/code_exec/policy.hpp"

#include <array>
#include <utility>
#include <vector>

#include "core/utf8.hpp"

namespace varnok::code {
namespace {


// Patterns are searched in lower-cased code, so an entry with a capital letter could not match.
// The second text completes the refusal line, and the first entry that matches picks it.
constexpr std::array<std::pair<const char*, const char*>, 10> kProcessPatterns = {{
    {"subprocess", "spawning host processes (subprocess)"},
    {"os.system", "shell execution (os.system)"},
    {"os.popen", "shell execution (os.popen)"},
    {"os.exec", "process replacement (os.exec*)"},
    {"os.spawn", "process spawning (os.spawn*)"},
    {"os.fork", "forking (os.fork)"},
    {"import ctypes", "native memory access (ctypes)"},
    {"import cffi", "native FFI (cffi)"},
    {"multiprocessing", "subprocess pools (multiprocessing)"},
    {"pty.spawn", "pseudo-terminal spawning"},
}};

constexpr std::array<const char*, 15> kNetworkPatterns = {
    "import socket",  "import requests", "import urllib",   "from urllib",    "import http.client",
    "import httpx",   "import aiohttp",  "import ftplib",   "import smtplib", "import telnetlib",
    "urllib.request", "socket.socket",   "requests.get",    "requests.post",  "http.client",
};

// Lower case for the same reason: Path.home() in a script is found as path.home(.
constexpr std::array<const char*, 8> kHomePatterns = {
    "expanduser", "path.home(", "pathlib.path.home", "os.environ", "getenv", "%userprofile%", "$home", "~/",
};

// Gives back the raw text between matching quotes, escapes left undecoded. Triple quotes need no
// case of their own: """ab""" reads as an empty literal, then ab, then another empty one, and
// empty ones are dropped.
std::vector<std::string> string_literals(const std::string& code) {
  std::vector<std::string> out;
  std::size_t i = 0;
  const std::size_t n = code.size();
  while (i < n) {
    const char q = code[i];
    if (q != '"' && q != '\'') {
      ++i;
      continue;
    }
    if (i + 1 >= n) break;  // a quote as the last byte opens nothing
    std::size_t j = i + 1;
    bool closed = false;
    bool ran_off = false;
    while (j < n) {
      if (code[j] == '\\') {
        if (j + 1 >= n) {
          ran_off = true;
          break;
        }
        // Steps over the escaped character too, so a backslashed quote does not close the literal.
        j += 2;
        continue;
      }
      if (code[j] == q) {
        closed = true;
        break;
      }
      ++j;
    }
    if (closed) {
      if (j > i + 1) out.push_back(code.substr(i + 1, j - i - 1));
      i = j + 1;
      continue;
    }
    // A literal still open at the end of the code is kept up to the last byte, so its text is
    // judged as well.
    if (!ran_off && n > i + 1) out.push_back(code.substr(i + 1));
    break;
  }
  return out;
}

// Knows drive paths such as C:/x or C:\x, network paths starting with two backslashes, and rooted
// paths such as /etc. A bare C: is too short to count.
bool is_absolute_literal(const std::string& s) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (s.size() >= 3 && letter(s[0]) && s[1] == ':' && (s[2] == '/' || s[2] == '\\')) return true;
  if (s.size() >= 2 && s[0] == '\\' && s[1] == '\\') return true;
  if (s.size() >= 2 && s[0] == '/' && s[1] != '/') return true;
  return false;
}

}  // namespace

std::string normalize_policy_path(const std::string& text) {
  std::string s = text;
  for (char& c : s)
    if (c == '\\') c = '/';
  while (!s.empty() && s.back() == '/') s.pop_back();
  return ascii_lower(s);
}

std::optional<std::string> check_code_policy(const std::string& code, const std::string& run_dir,
                                             const std::set<std::string>& input_names, bool allow_network) {
  const std::string lower = ascii_lower(code);
  for (const auto& [pattern, label] : kProcessPatterns)
    if (lower.find(pattern) != std::string::npos)
      return std::string("blocked_unsafe_code: ") + label + " is not allowed in the sandbox.";
  if (!allow_network) {
    for (const char* pattern : kNetworkPatterns)
      if (lower.find(pattern) != std::string::npos)
        return std::string("blocked_network: this code appears to use the network ('") + pattern +
               "'), which is disabled. Set allow_network only when the task truly needs it \xE2\x80\x94 it always "
               "requires approval.";
  }
  for (const char* pattern : kHomePatterns)
    if (lower.find(pattern) != std::string::npos)
      return std::string("blocked_fs: '") + pattern +
             "' reads outside the sandbox working directory. Use relative paths inside the run folder and the "
             "explicitly provided input files only.";
  const std::string root = normalize_policy_path(run_dir);
  for (const std::string& literal : string_literals(code)) {
    std::string t = literal;
    for (char& c : t)
      if (c == '\\') c = '/';
    // Runs before the run-folder test below, which compares prefixes only: with the root /tmp/run,
    // the literal /tmp/run/../x would start with the root and pass there.
    if (t == ".." || t.starts_with("../") || t.find("/../") != std::string::npos)
      return "blocked_fs: relative path traversal '" + literal +
             "' would leave the sandbox working directory. Use files inside the run folder only.";
    if (!is_absolute_literal(literal)) continue;
    // Either separator ends the folder part, so C:\in\data.csv is looked up among the inputs as
    // data.csv.
    const auto cut = literal.find_last_of("/\\");
    const std::string name = cut == std::string::npos ? literal : literal.substr(cut + 1);
    if (input_names.contains(name)) continue;
    const std::string norm = normalize_policy_path(literal);
    // The added slash keeps sibling folders out: with the root /tmp/run1, /tmp/run1/a.csv passes
    // but /tmp/run10/a.csv does not.
    if (norm == root || norm.starts_with(root + "/")) continue;
    return "blocked_fs: absolute path '" + literal +
           "' points outside the sandbox working directory. Reference inputs by their file name (they are copied "
           "into the run folder) and write outputs with relative paths.";
  }
  return std::nullopt;
}

}  // namespace varnok::code
