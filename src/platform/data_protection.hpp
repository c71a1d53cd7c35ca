#pragma once
// Per-user data protection: bytes that only the same OS user on this machine can read back. The key lives in
// the desktop keyring (a Secret Service) when one answers, else in a key file (mode 0600) in the data folder.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace varnok {

// Where a data folder's key is kept in the desktop keyring.
class Keyring {
 public:
  virtual ~Keyring() = default;
  // The stored key (Base64), nothing when there is none; the error when no keyring answers.
  virtual std::expected<std::optional<std::string>, std::string> lookup(
      const std::filesystem::path& key_dir) = 0;
  // Stores the key (Base64); the error when it could not.
  virtual std::optional<std::string> store(const std::filesystem::path& key_dir, const std::string& key) = 0;
};

// The Secret Service of the user's session, through libsecret.
std::unique_ptr<Keyring> secret_service_keyring();

enum class KeyPlace { Keyring, File };

class DataProtector {
 public:
  // Finds or makes the key of `key_dir`. With a keyring that answers, the key is kept there: a key file left
  // from a run without one is moved into it (and removed), so values sealed before stay readable. Without one
  // (or when it cannot store), the 0600 key file is used.
  static Result<DataProtector> open(const std::filesystem::path& key_dir, Keyring* keyring);

  Result<std::string> protect(std::string_view plain) const;
  Result<std::string> unprotect(std::string_view sealed) const;

  KeyPlace place() const { return place_; }
  // One line for the log that says where the key is (never the key).
  const std::string& notice() const { return notice_; }

 private:
  KeyPlace place_ = KeyPlace::File;
  std::vector<std::string> keys_;  // the first seals; every one is tried to unseal
  std::string notice_;
};

inline constexpr std::string_view kKeyFileName = "data-protection.key";

}  // namespace varnok
