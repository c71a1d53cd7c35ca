// Where the data-protection key lives: the keyring when one answers (a key file moved into it), else the
// 0600 file; values sealed before any move stay readable.
#include "platform/data_protection.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <map>

#include "support/support.hpp"

namespace varnok {
namespace {

// An in-memory keyring with one item per data directory. One object passed to several opens plays
// a keyring that outlives each start, and the flags choose how it fails.
class FakeKeyring : public Keyring {
 public:
  // Only lookup heeds this flag; store has its own.
  bool answers = true;
  bool store_fails = false;
  bool drops_stored = false;  // says it stored, keeps nothing
  // The directory path maps to the stored key as base64 text, which the tests read directly.
  std::map<std::string, std::string> items;

  // Three outcomes matter to the caller: an error means no service answered, an empty optional
  // means the service works but holds no key, and a string is the stored key.
  std::expected<std::optional<std::string>, std::string> lookup(const std::filesystem::path& dir) override {
    if (!answers) return std::unexpected(std::string("The name org.freedesktop.secrets was not provided"));
    auto it = items.find(dir.string());
    if (it == items.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
  }
  // Success is an empty optional and failure is the error text. With drops_stored set it reports
  // success yet keeps nothing, so only reading the key back can reveal the loss.
  std::optional<std::string> store(const std::filesystem::path& dir, const std::string& key) override {
    if (store_fails) return std::string("Cannot create an item in a locked collection");
    if (!drops_stored) items[dir.string()] = key;
    return std::nullopt;
  }
};

// A value sealed by a start that had only the key file.
std::string seal_with_file_key(const std::filesystem::path& dir, const std::string& text) {
  // A null keyring leaves the key file as the only place for the key.
  auto p = DataProtector::open(dir, nullptr);
  if (!p) throw std::runtime_error(p.error().line);
  return *p->protect(text);
}

TEST(DataProtection, KeyPlaceAndMove) {
  // Sealed means an earlier start left a key file and a value sealed with it. SameAsKeyring means
  // the file holds the very key the keyring holds.
  enum class File { None, Sealed, SameAsKeyring };
  // The flags, has_item and file describe the state before the start; place, file_after and
  // notice_part are what must follow from it.
  struct Row {
    std::string name;
    bool answers, has_item, store_fails, drops_stored;
    File file;
    KeyPlace place;
    bool file_after;
    std::string notice_part;
  };
  const std::vector<Row> rows = {
      {"no keyring, first start", false, false, false, false, File::None, KeyPlace::File, true,
       "(mode 0600; no Secret Service answered: The name org.freedesktop.secrets was not provided)"},
      {"no keyring, earlier file", false, false, false, false, File::Sealed, KeyPlace::File, true,
       "the key is the file"},
      {"keyring, first start", true, false, false, false, File::None, KeyPlace::Keyring, false,
       "the key is in the desktop keyring"},
      {"keyring, file from before", true, false, false, false, File::Sealed, KeyPlace::Keyring, false,
       "was moved from"},
      {"keyring, move stopped before the file went", true, true, false, false, File::SameAsKeyring,
       KeyPlace::Keyring, false, "the key is in the desktop keyring (Secret Service)"},
      {"keyring holds a key and a later fallback file", true, true, false, false, File::Sealed,
       KeyPlace::Keyring, true, "still use"},
      {"keyring refuses to store", true, false, true, false, File::Sealed, KeyPlace::File, true,
       "the keyring could not store the key: Cannot create an item in a locked collection"},
      {"keyring keeps nothing it was given", true, false, false, true, File::Sealed, KeyPlace::File, true,
       "did not give the stored key back"},
  };
  for (const auto& row : rows) {
    testing::TempDir dir;
    FakeKeyring keyring;
    std::string before_keyring, before_file;
    // Runs before any key file exists, since an open that found one would move that file's key
    // into the keyring instead of making a new one. The separate keyring keeps default flags, so
    // this setup cannot fail the way the row asks, and its items are then copied over.
    if (row.has_item) {
      FakeKeyring empty;
      before_keyring = *DataProtector::open(dir.path(), &empty)->protect("from the keyring");
      keyring.items = empty.items;
    }
    if (row.file == File::Sealed) before_file = seal_with_file_key(dir.path(), "from the file");
    if (row.file == File::SameAsKeyring) {
      // The keyring's key also as a key file, as a move that stopped before removing the file leaves it.
      const std::string b64 = keyring.items.begin()->second;
      // The key is 32 raw bytes in the file but base64 text in the keyring, so it is decoded
      // before it is written.
      std::string raw(32, '\0');
      std::size_t len = 0;
      ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), b64.data(),
                                  b64.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
                0);
      testing::write_file(dir / std::string(kKeyFileName), raw);
    }
    keyring.answers = row.answers;
    keyring.store_fails = row.store_fails;
    keyring.drops_stored = row.drops_stored;

    // The start under test, with the row's flags now in force.
    auto opened = DataProtector::open(dir.path(), &keyring);
    ASSERT_TRUE(opened.has_value()) << row.name << ": " << opened.error().line;
    EXPECT_EQ(opened->place(), row.place) << row.name;
    EXPECT_NE(opened->notice().find(row.notice_part), std::string::npos)
        << row.name << ": " << opened->notice();
    const auto file = dir / std::string(kKeyFileName);
    EXPECT_EQ(std::filesystem::exists(file), row.file_after) << row.name;
    if (row.file_after) {
      // Masking with all permission bits drops special ones such as setuid, leaving exactly 0600
      // to compare.
      EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
          << row.name;
    }
    // Must hold whether the file's key was moved, stayed in use, or lies beside a different key in
    // the keyring.
    if (!before_file.empty()) {
      EXPECT_EQ(*opened->unprotect(before_file), "from the file") << row.name;
    }
    if (!before_keyring.empty()) {
      EXPECT_EQ(*opened->unprotect(before_keyring), "from the keyring") << row.name;
    }
    EXPECT_EQ(*opened->unprotect(*opened->protect("round trip")), "round trip") << row.name;

    // The next start finds the same key where this one left it.
    auto again = DataProtector::open(dir.path(), &keyring);
    ASSERT_TRUE(again.has_value()) << row.name;
    EXPECT_EQ(again->place(), row.place) << row.name;
    // Sealed by the first instance and opened by the second, which works only if both found the
    // same key.
    EXPECT_EQ(*again->unprotect(*opened->protect("next start")), "next start") << row.name;
    // A second start must not bring back a key file that the first one removed or never left.
    if (row.place == KeyPlace::Keyring && !row.file_after) {
      EXPECT_FALSE(std::filesystem::exists(file)) << row.name;
    }
  }
}

TEST(DataProtection, TheNoticeNeverHoldsTheKey) {
  testing::TempDir dir;
  FakeKeyring keyring;
  auto p = DataProtector::open(dir.path(), &keyring);
  ASSERT_TRUE(p.has_value());
  // The first start on an empty directory stores its key in this keyring, so there is an item to
  // search for, in its base64 form.
  EXPECT_EQ(p->notice().find(keyring.items.begin()->second), std::string::npos);
}

}  // namespace
}  // namespace varnok
