#pragma once
// A private artifact store and program search path for the rendering tests.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/support.hpp"

namespace varnok::artifacts::test {

// Sets environment variables for the life of the object and puts the old values back afterwards.
class EnvOverride {
 public:
  EnvOverride() = default;
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;
  ~EnvOverride() {
    for (const auto& [name, old] : saved_) {
      if (old) {
        ::setenv(name.c_str(), old->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  void set(const std::string& name, const std::string& value) {
    if (!saved_.contains(name)) {
      const char* v = std::getenv(name.c_str());
      saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// HOME, XDG_DATA_HOME and LOCALAPPDATA in a fresh folder, so the artifact store is private to the test.
class PrivateStore {
 public:
  PrivateStore() {
    std::filesystem::create_directories(dir_ / "home");
    env_.set("HOME", (dir_ / "home").string());
    env_.set("XDG_DATA_HOME", (dir_ / "data").string());
    env_.set("LOCALAPPDATA", (dir_ / "local").string());
  }
  std::filesystem::path root() const { return dir_ / "data" / "Varnok" / "artifacts"; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  // Replaces PATH (for a missing or stand-in soffice) while the store lives.
  void set_path(const std::string& path) { env_.set("PATH", path); }

 private:
  testing::TempDir dir_;
  EnvOverride env_;
};

// A stand-in soffice in its own folder: a shell script with the given body.
inline std::filesystem::path fake_soffice(const std::filesystem::path& folder, const std::string& body) {
  std::filesystem::create_directories(folder);
  const auto path = folder / "soffice";
  testing::write_file(path, "#!/bin/sh\n" + body);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

}  // namespace varnok::artifacts::test

namespace varnok::artifacts::test {

// A stand-in soffice that records its arguments in $FAKE_ARGS and its GLIBC_TUNABLES in $FAKE_TUNABLES, then
// acts by $FAKE_MODE: "copy" copies $FAKE_SRC to {outdir}/{input stem}.{format}, "fail" writes to stderr and
// exits 3, "hang" sleeps, "none" writes nothing.
inline std::filesystem::path scripted_soffice(const std::filesystem::path& folder) {
  return fake_soffice(folder,
                      "PATH=/usr/bin:/bin\n"
                      "printf '%s\\n' \"$@\" > \"${FAKE_ARGS:-/dev/null}\"\n"
                      "printf '%s' \"$GLIBC_TUNABLES\" > \"${FAKE_TUNABLES:-/dev/null}\"\n"
                      "out=''; fmt=''; prev=''; last=''\n"
                      "for a in \"$@\"; do\n"
                      "  [ \"$prev\" = --outdir ] && out=\"$a\"\n"
                      "  [ \"$prev\" = --convert-to ] && fmt=\"$a\"\n"
                      "  prev=\"$a\"; last=\"$a\"\n"
                      "done\n"
                      "b=$(basename \"$last\"); stem=${b%.*}\n"
                      "case \"$FAKE_MODE\" in\n"
                      "  copy) cp \"$FAKE_SRC\" \"$out/$stem.$fmt\" ;;\n"
                      "  fail) printf 'bad thing \\377\\n' >&2; exit 3 ;;\n"
                      "  hang) exec sleep 30 ;;\n"
                      "esac\n"
                      "exit 0\n");
}

// The one artifact folder of a private store (empty path when there is none or more than one).
inline std::filesystem::path only_artifact_dir(const std::filesystem::path& root) {
  std::filesystem::path found;
  int count = 0;
  std::error_code ec;
  if (!std::filesystem::exists(root / "local", ec)) return {};
  for (const auto& task : std::filesystem::directory_iterator(root / "local"))
    for (const auto& art : std::filesystem::directory_iterator(task.path())) {
      found = art.path();
      ++count;
    }
  return count == 1 ? found : std::filesystem::path();
}

}  // namespace varnok::artifacts::test
