// Settings store: JSON key-value files in the data folder ("auth.dat"). One store per file, shared by every
// handle that loads it; with auto-save (the default) every change is written at once.
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/atomic_file.hpp"
#include "platform/os_error.hpp"
#include "shell/plugin.hpp"
#include "shell/resources.hpp"

namespace varnok::shell {
namespace {

namespace fs = std::filesystem;

// Holds one store's data in memory along with its defaults and its save state. Public methods that
// touch the data take mutex_, and those ending in _locked expect it to be held. The mutex is not
// recursive, so a function given to with() or change() must not call back into the same store.
class StoreFile : public Resource {
 public:
  StoreFile(fs::path path, Json defaults, bool auto_save)
      : path_(std::move(path)), defaults_(std::move(defaults)), auto_save_(auto_save) {}

  // Reads the file; a missing file gives the defaults.
  std::optional<std::string> load(bool use_defaults) {
    std::lock_guard lock(mutex_);
    return load_locked(use_defaults);
  }

  std::optional<std::string> save() {
    std::lock_guard lock(mutex_);
    return save_locked();
  }

  // The plain auto return type hands the result back by value, so no reference to the data
  // outlives the lock.
  template <class F>
  auto with(F&& f) {
    std::lock_guard lock(mutex_);
    return f(data_);
  }

  // Runs a change, then writes the file when auto-save is on.
  template <class F>
  std::optional<std::string> change(F&& f) {
    std::lock_guard lock(mutex_);
    f(data_);
    // Set before saving and cleared only by a write that succeeds. After a failed save the change
    // stays in memory, and a later flush() tries again.
    dirty_ = true;
    return auto_save_ ? save_locked() : std::nullopt;
  }

  void reset() {
    std::lock_guard lock(mutex_);
    data_ = defaults_.is_object() ? defaults_ : Json::object();
    dirty_ = true;
    if (auto_save_) save_locked();
  }

  void flush() {
    std::lock_guard lock(mutex_);
    // Untouched stores are skipped, so flushing doesn't rewrite every file.
    if (dirty_) save_locked();
  }

  const fs::path& path() const { return path_; }

 private:
  std::optional<std::string> load_locked(bool use_defaults) {
    // Defaults that are not a JSON object count as none.
    Json base = use_defaults && defaults_.is_object() ? defaults_ : Json::object();
    std::error_code ec;
    // A missing file is normal on first use: the data becomes the base, and no file is created
    // until something saves.
    if (!fs::exists(path_, ec)) {
      data_ = std::move(base);
      return std::nullopt;
    }
    std::ifstream in(path_, std::ios::binary);
    if (!in) return "failed to read store file " + path_.string() + ": " + os_error_detail(errno);
    std::ostringstream text;
    text << in.rdbuf();
    // With exceptions turned off, a syntax error gives a discarded value to test for instead of a
    // throw. data_ is replaced only after both checks, so a bad file leaves the current data
    // alone.
    Json parsed = Json::parse(text.str(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
      return "failed to deserialize store " + path_.string() + ": the file is not a JSON object";
    // The file's keys go over the defaults, at the top level only: defaults {"a":1,"b":2} and a
    // file {"b":3} give {"a":1,"b":3}. Changes not yet saved are lost on a reload.
    for (auto& [k, v] : parsed.items()) base[k] = v;
    data_ = std::move(base);
    dirty_ = false;
    return std::nullopt;
  }

  std::optional<std::string> save_locked() {
    std::error_code ec;
    // The folder must exist before the file can be written; one that is already there is no error.
    fs::create_directories(path_.parent_path(), ec);
    if (ec) return "failed to create folder " + path_.parent_path().string() + ": " + io_error_detail(ec);
    if (auto err = write_file_atomic(path_, data_.dump(2)))
      return "failed to write store file " + path_.string() + ": " + io_error_detail(err);
    dirty_ = false;
    return std::nullopt;
  }

  std::mutex mutex_;
  fs::path path_;
  Json defaults_;
  bool auto_save_;
  Json data_ = Json::object();
  bool dirty_ = false;
};

// A handle of the page to a store file.
struct StoreHandle : Resource {
  // Closing a handle drops only this reference; the plugin's files_ map still keeps the store.
  std::shared_ptr<StoreFile> file;
};

struct StoreOptions {
  std::optional<Json> defaults;
  std::optional<Json> autoSave;  // true/false, or a debounce in milliseconds
  std::optional<bool> createNew;
  std::optional<bool> overrideDefaults;
  static constexpr std::string_view record_name = "StoreOptions";
  static constexpr std::size_t min_array_len = 0;
  static constexpr auto fields() {
    return std::tuple{field("defaults", &StoreOptions::defaults), field("autoSave", &StoreOptions::autoSave),
                      field("createNew", &StoreOptions::createNew),
                      field("overrideDefaults", &StoreOptions::overrideDefaults)};
  }
};

struct StoreLoadArgs {
  std::string path;
  std::optional<StoreOptions> options;
  static constexpr auto params() {
    return std::tuple{field("path", &StoreLoadArgs::path), field("options", &StoreLoadArgs::options)};
  }
};
struct StorePathArgs {
  std::string path;
  static constexpr auto params() { return std::tuple{field("path", &StorePathArgs::path)}; }
};
struct RidArgs {
  std::uint32_t rid = 0;
  static constexpr auto params() { return std::tuple{field("rid", &RidArgs::rid)}; }
};
struct KeyArgs {
  std::uint32_t rid = 0;
  std::string key;
  static constexpr auto params() {
    return std::tuple{field("rid", &KeyArgs::rid), field("key", &KeyArgs::key)};
  }
};
struct SetArgs {
  std::uint32_t rid = 0;
  std::string key;
  Json value;
  static constexpr auto params() {
    return std::tuple{field("rid", &SetArgs::rid), field("key", &SetArgs::key),
                      field("value", &SetArgs::value)};
  }
};
struct ReloadArgs {
  std::uint32_t rid = 0;
  std::optional<bool> ignoreDefaults;
  static constexpr auto params() {
    return std::tuple{field("rid", &ReloadArgs::rid), field("ignoreDefaults", &ReloadArgs::ignoreDefaults)};
  }
};

class StorePlugin : public Plugin {
 public:
  std::string_view name() const override { return "store"; }

  bool handle(PluginCall& call) override {
    const std::string& c = call.command;
    if (c == "load") return load(call), true;
    if (c == "get_store") return get_store(call), true;
    if (c == "set") {
      SetArgs a;
      if (!read_plugin_args(call, a)) return true;
      // A null result means file() has already answered with an error, so there is nothing more to
      // do.
      if (auto f = file(call, a.rid))
        reply(call, f->change([&](Json& d) { d[a.key] = std::move(a.value); }), nullptr);
      return true;
    }
    if (c == "get") {
      KeyArgs a;
      if (!read_plugin_args(call, a)) return true;
      if (auto f = file(call, a.rid))
        answer(call, f->with([&](Json& d) {
          auto it = d.find(a.key);
          // The answer is a pair of value and found flag, which tells a stored null, [null,true],
          // from a missing key, [null,false].
          return it == d.end() ? Answer::array({nullptr, false}) : Answer::array({Answer(*it), true});
        }));
      return true;
    }
    if (c == "has") {
      KeyArgs a;
      if (!read_plugin_args(call, a)) return true;
      if (auto f = file(call, a.rid)) answer(call, f->with([&](Json& d) { return d.contains(a.key); }));
      return true;
    }
    if (c == "delete") {
      KeyArgs a;
      if (!read_plugin_args(call, a)) return true;
      if (auto f = file(call, a.rid)) {
        bool existed = false;
        // The change runs in a statement of its own because existed must be set before reply() is
        // given it; the order in which one call's arguments are evaluated isn't fixed. Deleting a
        // missing key still counts as a change and is saved.
        const auto error = f->change([&](Json& d) { existed = d.erase(a.key) > 0; });
        reply(call, error, existed);
      }
      return true;
    }
    if (c == "clear" || c == "reset" || c == "keys" || c == "values" || c == "entries" || c == "length" ||
        c == "save") {
      RidArgs a;
      if (!read_plugin_args(call, a)) return true;
      auto f = file(call, a.rid);
      if (!f) return true;
      // "clear" leaves an empty object, while "reset" goes back to the defaults.
      if (c == "clear") {
        reply(call, f->change([](Json& d) { d = Json::object(); }), nullptr);
      } else if (c == "reset") {
        f->reset();
        answer(call, nullptr);
      } else if (c == "save") {
        reply(call, f->save(), nullptr);
      } else {
        // Built entirely under the store's lock, so the list is one consistent state. For
        // {"a":1,"b":2}, "entries" gives [["a",1],["b",2]] and "length" gives 2.
        answer(call, f->with([&](Json& d) {
          Answer out = Answer::array();
          if (c == "length") return Answer(d.size());
          for (auto& [k, v] : d.items()) {
            if (c == "keys") out.push_back(k);
            if (c == "values") out.push_back(Answer(v));
            if (c == "entries") out.push_back(Answer::array({k, Answer(v)}));
          }
          return out;
        }));
      }
      return true;
    }
    if (c == "reload") {
      ReloadArgs a;
      if (!read_plugin_args(call, a)) return true;
      // Without ignoreDefaults the defaults are merged under the file again; with it set to true,
      // only the file's keys remain.
      if (auto f = file(call, a.rid)) reply(call, f->load(!a.ignoreDefaults.value_or(false)), nullptr);
      return true;
    }
    return false;
  }

  void flush() override {
    // Locks are taken in the order plugin, then store, as in load(). StoreFile never takes the
    // plugin's mutex, so the two can't deadlock; keep that order.
    std::lock_guard lock(mutex_);
    for (auto& [path, f] : files_) f->flush();
  }

 private:
  static void reply(PluginCall& call, const std::optional<std::string>& error, const Answer& value) {
    if (error) {
      answer_error(call, *error);
    } else {
      answer(call, value);
    }
  }

  fs::path resolve(const std::string& path) const {
    const fs::path p(path);
    // Normalised because the text is the key in files_: "x/../auth.dat" and "auth.dat" must find
    // the same store.
    return (p.is_absolute() ? p : context_.data_dir / p).lexically_normal();
  }

  std::shared_ptr<StoreFile> file(PluginCall& call, std::uint32_t rid) {
    // Gives null for an unknown or closed number and also for a resource of another type.
    auto handle = context_.resources->get<StoreHandle>(rid);
    if (!handle) {
      answer_error(call, "resource id " + std::to_string(rid) + " is invalid");
      return nullptr;
    }
    return handle->file;
  }

  void load(PluginCall& call) {
    StoreLoadArgs a;
    if (!read_plugin_args(call, a)) return;
    const StoreOptions opts = a.options.value_or(StoreOptions{});
    const fs::path path = resolve(a.path);
    std::shared_ptr<StoreFile> f;
    {
      // Held while the file is read, so that two loads of one path can't build two stores that
      // overwrite each other's saves.
      std::lock_guard lock(mutex_);
      auto it = files_.find(path.string());
      // A store already loaded is shared as it is, so the options of a later load have no effect
      // on it.
      if (it != files_.end()) f = it->second;
      if (!f) {
        bool auto_save = true;
        // Only a boolean changes the setting; any other value leaves auto-save on.
        if (opts.autoSave && opts.autoSave->is_boolean()) auto_save = opts.autoSave->get<bool>();
        f = std::make_shared<StoreFile>(path, opts.defaults.value_or(Json::object()), auto_save);
        if (!opts.createNew.value_or(false)) {
          if (auto err = f->load(true)) {
            // Returns before the store is recorded, so the next load of this path starts afresh.
            answer_error(call, *err);
            return;
          }
        } else {
          // With createNew the existing file is not read: the store starts from its defaults and,
          // with auto-save, replaces the file at once.
          f->reset();
        }
        files_[path.string()] = f;
      }
    }
    auto handle = std::make_shared<StoreHandle>();
    handle->file = f;
    answer(call, context_.resources->add(handle));
  }

  void get_store(PluginCall& call) {
    StorePathArgs a;
    if (!read_plugin_args(call, a)) return;
    std::shared_ptr<StoreFile> f;
    {
      std::lock_guard lock(mutex_);
      auto it = files_.find(resolve(a.path).string());
      if (it != files_.end()) f = it->second;
    }
    // Looks only among stores already loaded and never opens a file; the page gets null when there
    // is none.
    if (!f) {
      answer(call, nullptr);
      return;
    }
    auto handle = std::make_shared<StoreHandle>();
    handle->file = f;
    answer(call, context_.resources->add(handle));
  }

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<StoreFile>> files_;  // stores live for the process
};

}  // namespace

std::unique_ptr<Plugin> make_store_plugin() { return std::make_unique<StorePlugin>(); }

}  // namespace varnok::shell
