// The desktop's per-user data protection stand-in: libsodium secretbox with a key kept in the Secret Service
// (libsecret) where one runs, else in a per-user key file (mode 0600, in the user's own data folder).
#include "platform/data_protection.hpp"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "platform/os_error.hpp"

namespace varnok {
namespace {

const SecretSchema* key_schema() {
  // Static, so the returned pointer stays valid for the whole process. The entry with a null name
  // ends the attribute list. The schema name and "folder" are both part of how a stored key is
  // found, so changing either would leave existing keys behind.
  static const SecretSchema schema = {
      "com.varnok.app.DataProtectionKey",
      SECRET_SCHEMA_NONE,
      {{"folder", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

// Each item is found by the attribute "folder", the key folder's path, so separate folders get
// separate keys. lookup keeps three outcomes apart: an error when the service fails, an empty
// optional when it answers but holds no key, and the key text. DataProtector::open depends on that
// difference, because only the empty answer leads it to store a key there.
class SecretServiceKeyring : public Keyring {
 public:
  std::expected<std::optional<std::string>, std::string> lookup(
      const std::filesystem::path& key_dir) override {
    GError* error = nullptr;
    gchar* found =
        secret_password_lookup_sync(key_schema(), nullptr, &error, "folder", key_dir.c_str(), nullptr);
    if (error != nullptr) {
      std::string why = error->message;
      g_error_free(error);
      return std::unexpected(why);
    }
    if (found == nullptr) return std::optional<std::string>{};
    // Copied first, because the buffer belongs to libsecret and is released on the next line.
    std::string key = found;
    secret_password_free(found);
    return std::optional<std::string>(std::move(key));
  }

  // Returns nothing on success and the reason on failure, the reverse of lookup's convention. The
  // key must be text without NUL bytes, since it is passed on as a C string; store_verified
  // encodes it for that reason.
  std::optional<std::string> store(const std::filesystem::path& key_dir, const std::string& key) override {
    GError* error = nullptr;
    const std::string label = "Varnok data protection key (" + key_dir.string() + ")";
    const gboolean ok =
        secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), key.c_str(),
                                   nullptr, &error, "folder", key_dir.c_str(), nullptr);
    if (ok && error == nullptr) return std::nullopt;
    std::string why = error ? error->message : "the keyring did not store the key";
    if (error) g_error_free(error);
    return why;
  }
};

// A 32-byte key needs 45 bytes here: 44 base64 characters and the NUL that libsodium writes, which
// is then cut off so that the text compares equal to what the keyring gives back.
std::string to_base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Gives nothing for bad characters, for text that decodes to more than a key and, through the len
// check, for text that decodes to less.
std::optional<std::string> key_from_base64(const std::string& text) {
  std::string out(crypto_secretbox_KEYBYTES, '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      len != crypto_secretbox_KEYBYTES)
    return std::nullopt;
  return out;
}

std::string new_key() {
  std::string key(crypto_secretbox_KEYBYTES, '\0');
  randombytes_buf(key.data(), key.size());
  return key;
}

// The file holds the raw key bytes, not base64. Any other length is an error, so a truncated file
// is never used as a key.
Result<std::string> read_key_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("data_protection_key_unreadable: " + os_error_detail(errno));
  std::string key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (key.size() != crypto_secretbox_KEYBYTES) return fail("data_protection_key_invalid: " + path.string());
  return key;
}

// The key file's key, if there is a file.
Result<std::optional<std::string>> existing_key_file(const std::filesystem::path& path) {
  // No file gives an empty optional, while a file that cannot be read or has the wrong length
  // gives an error. That lets open stop instead of making a new key beside one that may still be
  // needed.
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::optional<std::string>{};
  auto key = read_key_file(path);
  if (!key) return std::unexpected(key.error());
  return std::optional<std::string>(std::move(*key));
}

Result<std::string> load_or_create_key_file(const std::filesystem::path& dir) {
  const auto path = dir / kKeyFileName;
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return read_key_file(path);
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("data_protection_key_mkdir_failed: " + io_error_detail(ec));
  std::string key = new_key();
  // O_EXCL: when two processes race, the first key wins and the other reads it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return read_key_file(path);
    return fail("data_protection_key_write_failed: " + os_error_detail(errno));
  }
  const auto written = ::write(fd, key.data(), key.size());
  const bool ok = written == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  // Saved at once, because the close and remove calls below can overwrite errno.
  const int write_errno = errno;
  ::close(fd);
  if (!ok) {
    // A partly written file left here would fail the length check on each later start.
    std::filesystem::remove(path, ec);
    return fail("data_protection_key_write_failed: " + os_error_detail(write_errno));
  }
  return key;
}

// Stores the key and reads it back, so a key is never dropped from disk before the keyring really holds it.
std::optional<std::string> store_verified(Keyring& keyring, const std::filesystem::path& dir,
                                          const std::string& key) {
  const std::string text = to_base64(key);
  if (auto why = keyring.store(dir, text)) return why;
  auto back = keyring.lookup(dir);
  if (!back) return back.error();
  if (!*back || **back != text) return "the keyring did not give the stored key back";
  return std::nullopt;
}

}  // namespace

std::unique_ptr<Keyring> secret_service_keyring() { return std::make_unique<SecretServiceKeyring>(); }

// Picks the key in this order: the keyring's own, then the key file's moved into the keyring, then
// a new one stored in the keyring. Without a usable keyring it falls back to the key file,
// creating it if needed. Each successful path puts at least one key in keys_, and the first is the
// one protect seals with.
Result<DataProtector> DataProtector::open(const std::filesystem::path& key_dir, Keyring* keyring) {
  // A repeated call returns 1, so only a negative result is a failure. This has to come before
  // new_key and the sealing calls, which use libsodium.
  if (sodium_init() < 0) return fail("data_protection_unavailable: libsodium did not start");
  const auto file = key_dir / kKeyFileName;
  DataProtector p;
  std::string fallback_reason = "no keyring";
  if (keyring != nullptr) {
    auto held = keyring->lookup(key_dir);
    if (!held) {
      fallback_reason = "no Secret Service answered: " + held.error();
    } else {
      auto from_file = existing_key_file(file);
      std::error_code ec;
      if (*held) {
        auto key = key_from_base64(**held);
        // An undecodable keyring key ends the open. Going on to the fallback would select a
        // different key, which could not open values sealed with this one.
        if (!key) return fail("data_protection_key_invalid: the keyring's key for " + key_dir.string());
        p.place_ = KeyPlace::Keyring;
        p.keys_.push_back(*key);
        p.notice_ = "data protection: the key is in the desktop keyring (Secret Service)";
        if (from_file && *from_file) {
          if (**from_file == *key) {
            std::filesystem::remove(file, ec);  // a move into the keyring that stopped before this step
          } else {
            // Sealed in a run without the keyring: still readable, and the file stays for them.
            p.keys_.push_back(**from_file);
            p.notice_ += "; values sealed while it was not running still use " + file.string();
          }
        }
        return p;
      }
      // Checked before new_key can run, so an unreadable key file is reported rather than replaced
      // by a fresh key.
      if (!from_file) return std::unexpected(from_file.error());
      const bool moving = from_file->has_value();
      const std::string key = moving ? **from_file : new_key();
      // On failure the key file has not been touched, and control drops to load_or_create_key_file
      // below, which reads that same file if it exists.
      if (auto why = store_verified(*keyring, key_dir, key)) {
        fallback_reason = "the keyring could not store the key: " + *why;
      } else {
        // remove also returns false when the file is already gone, which is fine here; only a set
        // ec means that it could not be deleted.
        if (moving && !std::filesystem::remove(file, ec) && ec)
          return fail("data_protection_key_remove_failed: " + io_error_detail(ec));
        p.place_ = KeyPlace::Keyring;
        p.keys_.push_back(key);
        p.notice_ = moving ? "data protection: the key was moved from " + file.string() +
                                 " into the desktop keyring (Secret Service)"
                           : "data protection: the key is in the desktop keyring (Secret Service)";
        return p;
      }
    }
  }
  auto key = load_or_create_key_file(key_dir);
  if (!key) return std::unexpected(key.error());
  p.place_ = KeyPlace::File;
  p.keys_.push_back(std::move(*key));
  p.notice_ =
      "data protection: the key is the file " + file.string() + " (mode 0600; " + fallback_reason + ")";
  return p;
}

// The result is nonce, then MAC, then ciphertext, so 5 bytes of plain text become 24 + 16 + 5 =
// 45. The nonce is drawn anew for each call, because using one twice with the same key would break
// secrecy; sealing equal text twice therefore gives different results.
Result<std::string> DataProtector::protect(std::string_view plain) const {
  const std::string& key = keys_.front();
  std::string out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(out.data());
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                        reinterpret_cast<const unsigned char*>(key.data()));
  return out;
}

// Reads the layout that protect writes: from 45 bytes, cipher_len is 21 (MAC included) and plain
// is 5. Exactly 40 bytes is valid and stands for empty text. The MAC check fails under a wrong
// key, so each key is tried in turn until one opens the value.
Result<std::string> DataProtector::unprotect(std::string_view sealed) const {
  if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
    return fail("secret_unprotect_failed: the value is too short");
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data());
  const std::size_t cipher_len = sealed.size() - crypto_secretbox_NONCEBYTES;
  std::string plain(cipher_len - crypto_secretbox_MACBYTES, '\0');
  for (const auto& key : keys_) {
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                   nonce + crypto_secretbox_NONCEBYTES, cipher_len, nonce,
                                   reinterpret_cast<const unsigned char*>(key.data())) == 0)
      return plain;
  }
  return fail("secret_unprotect_failed: the value was not protected for this user");
}

}  // namespace varnok
