// Secret protection for the web application: texts sealed for the current OS user ("dp1:" + Base64).
#include <sodium.h>

#include <iostream>

#include "platform/data_protection.hpp"
#include "shell/plugin.hpp"

namespace varnok::shell {
namespace {

// Marks a text as sealed: "protect" puts it in front and "unprotect" demands it. Values already
// stored carry it, so changing it makes them unreadable here.
constexpr std::string_view kPrefix = "dp1:";

struct TextArgs {
  std::string text;
  static constexpr auto params() { return std::tuple{field("text", &TextArgs::text)}; }
};

std::string to_base64(std::string_view bytes) {
  // The length from libsodium counts the terminating NUL: 3 bytes need 4 characters plus 1, so 5
  // are allocated and 4 kept.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::optional<std::string> from_base64(std::string_view text) {
  // Decoded bytes never outnumber the Base64 characters, so the text's own size is room enough;
  // the real length is set afterwards.
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  // No characters are set to be ignored and no end pointer is passed, so blanks, bad padding or
  // anything left over make the whole decode fail.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

class SecretPlugin : public Plugin {
 public:
  std::string_view name() const override { return "secret"; }

  // The key is found (or made, or moved into the keyring) once, at start, and the log says where it is.
  void setup(const ShellContext& context) override {
    Plugin::setup(context);
    auto keyring = secret_service_keyring();
    // The keyring object lives only until setup() returns, so the protector must not keep this
    // pointer.
    auto opened = DataProtector::open(context.data_dir, keyring.get());
    if (opened) {
      std::cerr << opened->notice() << std::endl;
      protector_ = std::move(*opened);
    } else {
      std::cerr << "data protection: unavailable: " << opened.error().line << std::endl;
      // Kept so that later calls can answer with the reason; a failed open doesn't stop the plugin
      // from loading.
      error_ = opened.error().line;
    }
  }

  bool handle(PluginCall& call) override {
    if (call.command == "protect") {
      TextArgs a;
      if (!read_plugin_args(call, a)) return true;
      if (!protector_) return answer_error(call, error_), true;
      auto sealed = protector_->protect(a.text);
      if (!sealed) return answer_error(call, sealed.error().line), true;
      // The sealed bytes are binary, so they travel to the page as Base64 text.
      answer(call, std::string(kPrefix) + to_base64(*sealed));
      return true;
    }
    if (call.command == "unprotect") {
      TextArgs a;
      if (!read_plugin_args(call, a)) return true;
      // The form of the value is checked before the protector, so a malformed value gets its own
      // error even when protection is unavailable.
      if (!a.text.starts_with(kPrefix)) return answer_error(call, "secret_unprotect_failed: not a protected value"), true;
      auto bytes = from_base64(std::string_view(a.text).substr(kPrefix.size()));
      if (!bytes) return answer_error(call, "secret_unprotect_failed: the value is not Base64"), true;
      if (!protector_) return answer_error(call, error_), true;
      auto plain = protector_->unprotect(*bytes);
      if (!plain) return answer_error(call, plain.error().line), true;
      answer(call, *plain);
      return true;
    }
    return false;
  }

 private:
  // Empty until setup() succeeds; while it is empty, error_ holds the answer to give.
  std::optional<DataProtector> protector_;
  std::string error_;
};

}  // namespace

std::unique_ptr<Plugin> make_secret_plugin() { return std::make_unique<SecretPlugin>(); }

}  // namespace varnok::shell
