// Core paths: the base folders by number, and lexical path operations.
#include <glib.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/paths.hpp"
#include "shell/plugin.hpp"

namespace varnok::shell {
namespace {

namespace fs = std::filesystem;

// Gives the variable's value only when it starts with "/". Unset, empty and relative values all
// come back as nullopt, so a caller's value_or() default covers them alike.
std::optional<fs::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v != '/') return std::nullopt;
  return fs::path(v);
}

fs::path home() { return home_folder().value_or("/"); }

std::optional<fs::path> special(GUserDirectory which) {
  const char* d = g_get_user_special_dir(which);
  // GLib gives null when the user has no such folder set up. The string stays GLib's own, so it is
  // copied into a path here and must not be freed.
  if (d == nullptr) return std::nullopt;
  return fs::path(d);
}

fs::path config_home() { return env_path("XDG_CONFIG_HOME").value_or(home() / ".config"); }
fs::path cache_home() { return env_path("XDG_CACHE_HOME").value_or(home() / ".cache"); }

// Follows the /proc/self/exe link to the running program and drops the file name. If the link
// can't be read the result is "/", not an error.
fs::path executable_dir() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path("/") : exe.parent_path();
}

}  // namespace

// The base folders, numbered as the page's BaseDirectory names them. The application folders use the
// roaming application-data folder for both data and configuration, as the product expects.
std::optional<fs::path> base_directory(int directory, const AppConfig& config) {
  // Several cases build on these two, so they are worked out before the switch. A nullopt result
  // means either an unknown number or a folder this user doesn't have; resolve_directory answers
  // both with the same error.
  const fs::path data = roaming_app_data_dir();
  const fs::path app = data / config.product.identifier;
  switch (directory) {
    case 1:
      return special(G_USER_DIRECTORY_MUSIC);
    case 2:
      return cache_home();
    case 3:
      return config_home();
    case 4:
      return data;
    case 5:
      return local_app_data_dir();
    case 6:
      return special(G_USER_DIRECTORY_DOCUMENTS);
    case 7:
      return special(G_USER_DIRECTORY_DOWNLOAD);
    case 8:
      return special(G_USER_DIRECTORY_PICTURES);
    case 9:
      return special(G_USER_DIRECTORY_PUBLIC_SHARE);
    case 10:
      return special(G_USER_DIRECTORY_VIDEOS);
    case 11:
      return executable_dir();
    case 12:
      return fs::temp_directory_path();
    case 13:
      return app;
    case 14:
      return app;
    case 15:
      return local_app_data_dir() / config.product.identifier;
    case 16:
      return cache_home() / config.product.identifier;
    case 17:
      return app / "logs";
    case 18:
      return special(G_USER_DIRECTORY_DESKTOP);
    case 19:
      return env_path("XDG_BIN_HOME").value_or(home() / ".local" / "bin");
    case 20:
      return data / "fonts";
    case 21:
      return home();
    case 22:
      // Unlike the cache, configuration and bin folders, this one has no fallback: without an
      // absolute XDG_RUNTIME_DIR the result is nullopt.
      return env_path("XDG_RUNTIME_DIR");
    case 23:
      return special(G_USER_DIRECTORY_TEMPLATES);
    default:
      return std::nullopt;
  }
}

namespace {

struct DirArgs {
  std::uint16_t directory = 0;
  std::optional<std::string> path;
  // Pairs each argument's name with the member that holds it. The names are those the page sends,
  // so renaming one changes the page's interface.
  static constexpr auto params() {
    return std::tuple{field("directory", &DirArgs::directory), field("path", &DirArgs::path)};
  }
};
struct PathsArgs {
  std::vector<std::string> paths;
  static constexpr auto params() { return std::tuple{field("paths", &PathsArgs::paths)}; }
};
struct OnePath {
  std::string path;
  static constexpr auto params() { return std::tuple{field("path", &OnePath::path)}; }
};
struct BaseArgs {
  std::string path;
  std::optional<std::string> ext;
  static constexpr auto params() {
    return std::tuple{field("path", &BaseArgs::path), field("ext", &BaseArgs::ext)};
  }
};

// Lexical normalisation: "." dropped, ".." removes the previous part; no trailing separator.
std::string normalize(const std::string& p) {
  if (p.empty()) return ".";
  // For example "a/./b/../c/" becomes "a/c/" and then "a/c". The loop stops at one character so
  // that the root "/" survives. The disk isn't consulted, so symbolic links are not followed.
  std::string out = fs::path(p).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out.empty() ? "." : out;
}

// Appends the parts and normalises once at the end: {"/a", "b", "../c"} gives "/a/b/../c" and then
// "/a/c". An empty list, or one of empty parts only, gives ".".
std::string join(const std::vector<std::string>& parts) {
  fs::path p;
  for (const auto& part : parts) {
    // Appending an empty part would only add a trailing separator.
    if (part.empty()) continue;
    p /= part;  // an absolute part starts over, as a path buffer does
  }
  return normalize(p.string());
}

class PathPlugin : public Plugin {
 public:
  std::string_view name() const override { return "path"; }

  // Returns true once the command is one of this plugin's, even when the answer is an error; false
  // means the command is unknown here.
  bool handle(PluginCall& call) override {
    const std::string& c = call.command;
    if (c == "resolve_directory") {
      DirArgs a;
      if (!read_plugin_args(call, a)) return true;
      auto base = base_directory(a.directory, *context_.config);
      if (!base) {
        answer_error(call, "unknown path");
        return true;
      }
      fs::path full = *base;
      // Directory 17 with path "a.log" gives the "logs" folder plus "/a.log". As in join(),
      // operator/= lets an absolute path take the place of the base.
      if (a.path && !a.path->empty()) full /= *a.path;
      answer(call, normalize(full.string()));
      return true;
    }
    if (c == "resolve" || c == "join") {
      PathsArgs a;
      if (!read_plugin_args(call, a)) return true;
      if (c == "join") {
        answer(call, join(a.paths));
        return true;
      }
      std::error_code ec;
      // "resolve" is "join" with the current folder put first, so relative parts land under it and
      // an absolute part replaces it. If the current folder can't be read, its part is empty and
      // join() skips it.
      std::vector<std::string> parts{fs::current_path(ec).string()};
      parts.insert(parts.end(), a.paths.begin(), a.paths.end());
      answer(call, join(parts));
      return true;
    }
    if (c == "normalize" || c == "dirname" || c == "extname" || c == "is_absolute") {
      OnePath a;
      if (!read_plugin_args(call, a)) return true;
      const fs::path p(a.path);
      if (c == "normalize") {
        answer(call, normalize(a.path));
      } else if (c == "is_absolute") {
        answer(call, p.is_absolute());
      } else if (c == "dirname") {
        const fs::path trimmed = fs::path(normalize(a.path));
        // Normalising first makes "/a/b/" give "/a" rather than "/a/b". A bare name such as "a"
        // has no parent part, and the root is its own parent, so both are errors.
        if (!trimmed.has_parent_path() || trimmed == trimmed.root_path()) {
          answer_error(call, "Couldn't get the parent directory");
        } else {
          answer(call, trimmed.parent_path().string());
        }
      } else {
        const std::string ext = fs::path(normalize(a.path)).extension().string();
        // The extension includes its dot: "b.tar.gz" gives ".gz", answered as "gz". "name." gives
        // just "." and ".profile" gives nothing, so a size of 0 or 1 means there is no extension.
        if (ext.size() <= 1) {
          answer_error(call, "Couldn't get the extension of the file");
        } else {
          answer(call, ext.substr(1));
        }
      }
      return true;
    }
    if (c == "basename") {
      BaseArgs a;
      if (!read_plugin_args(call, a)) return true;
      std::string base = fs::path(normalize(a.path)).filename().string();
      // The root has an empty file name, and "." and ".." name no entry of their own.
      if (base.empty() || base == "/" || base == "." || base == "..") {
        answer_error(call, "Couldn't get the basename");
        return true;
      }
      // "b.txt" with ext ".txt" gives "b". The size test is strict so that a name equal to the
      // suffix stays whole instead of becoming empty.
      if (a.ext && base.size() > a.ext->size() && base.ends_with(*a.ext))
        base.resize(base.size() - a.ext->size());
      answer(call, base);
      return true;
    }
    return false;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_path_plugin() { return std::make_unique<PathPlugin>(); }

}  // namespace varnok::shell
