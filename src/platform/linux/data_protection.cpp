// A per-user key file (mode 0600, in the user's own data folder) with libsodium secretbox, standing in
// for the desktop's per-user data protection.
#include "platform/data_protection.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "platform/os_error.hpp"

namespace varnok {
namespace {

constexpr const char* kKeyFile = "data-protection.key";

Result<std::string> read_key(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("data_protection_key_unreadable: " + os_error_detail(errno));
  std::string key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (key.size() != crypto_secretbox_KEYBYTES) return fail("data_protection_key_invalid: " + path.string());
  return key;
}

Result<std::string> load_or_create_key(const std::filesystem::path& dir) {
  if (sodium_init() < 0) return fail("data_protection_unavailable: libsodium did not start");
  const auto path = dir / kKeyFile;
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return read_key(path);
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("data_protection_key_mkdir_failed: " + io_error_detail(ec));
  std::string key(crypto_secretbox_KEYBYTES, '\0');
  randombytes_buf(key.data(), key.size());
  // O_EXCL: when two processes race, the first key wins and the other reads it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return read_key(path);
    return fail("data_protection_key_write_failed: " + os_error_detail(errno));
  }
  const auto written = ::write(fd, key.data(), key.size());
  const bool ok = written == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) {
    std::filesystem::remove(path, ec);
    return fail("data_protection_key_write_failed: " + os_error_detail(errno));
  }
  return key;
}

}  // namespace

Result<std::string> protect_data(const std::filesystem::path& key_dir, std::string_view plain) {
  auto key = load_or_create_key(key_dir);
  if (!key) return std::unexpected(key.error());
  std::string out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(out.data());
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                        plain.size(), nonce, reinterpret_cast<const unsigned char*>(key->data()));
  sodium_memzero(key->data(), key->size());
  return out;
}

Result<std::string> unprotect_data(const std::filesystem::path& key_dir, std::string_view sealed) {
  if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    return fail("secret_unprotect_failed: the value is too short");
  }
  auto key = load_or_create_key(key_dir);
  if (!key) return std::unexpected(key.error());
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data());
  const std::size_t cipher_len = sealed.size() - crypto_secretbox_NONCEBYTES;
  std::string plain(cipher_len - crypto_secretbox_MACBYTES, '\0');
  const int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), nonce + crypto_secretbox_NONCEBYTES,
                                            cipher_len, nonce, reinterpret_cast<const unsigned char*>(key->data()));
  sodium_memzero(key->data(), key->size());
  if (rc != 0) return fail("secret_unprotect_failed: the value was not protected for this user");
  return plain;
}

}  // namespace varnok
