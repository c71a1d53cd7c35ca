/*
 * Turns the bytes of an HTTP body into UTF-8 text. decode_response_body picks the encoding, from
 * the strongest evidence to the weakest: byte-order mark, Content-Type label, the page's own
 * declaration, a trial as UTF-8, then a guess. A label is looked up in two steps, kLabels giving a
 * standard name and kEncodings the iconv name for it, and decode_without_bom chooses a decoder by
 * the standard name. Bytes that cannot be decoded become U+FFFD and set Decoded::replaced, which
 * decides the UTF-8 trial. The state kept between calls is the table cache in high_table, guarded
 * by a mutex.
 */
#include "commands/os/charset.hpp"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "core/utf8.hpp"

namespace varnok::os {
namespace {

// U+FFFD in UTF-8. It takes three bytes, so hungarian_text_score can compare it with one whole
// character of its walk.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Many labels lead to one name: "latin1", "ascii" and "iso-8859-1" all give windows-1252.
struct LabelRow {
  // Must be in lower case, because encoding_for_label lowers its key and then compares exactly.
  std::string_view label;
  // Must equal a NameRow::name exactly, case included; a name without such a row makes its label
  // unknown.
  std::string_view name;
};

// The label table of the Encoding Standard.
constexpr LabelRow kLabels[] = {
    {"unicode-1-1-utf-8", "UTF-8"}, {"unicode11utf8", "UTF-8"}, {"unicode20utf8", "UTF-8"}, {"utf-8", "UTF-8"},
    {"utf8", "UTF-8"}, {"x-unicode20utf8", "UTF-8"},
    {"866", "IBM866"}, {"cp866", "IBM866"}, {"csibm866", "IBM866"}, {"ibm866", "IBM866"},
    {"csisolatin2", "ISO-8859-2"}, {"iso-8859-2", "ISO-8859-2"}, {"iso-ir-101", "ISO-8859-2"},
    {"iso8859-2", "ISO-8859-2"}, {"iso88592", "ISO-8859-2"}, {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"}, {"l2", "ISO-8859-2"}, {"latin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"}, {"iso-8859-3", "ISO-8859-3"}, {"iso-ir-109", "ISO-8859-3"},
    {"iso8859-3", "ISO-8859-3"}, {"iso88593", "ISO-8859-3"}, {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"}, {"l3", "ISO-8859-3"}, {"latin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"}, {"iso-8859-4", "ISO-8859-4"}, {"iso-ir-110", "ISO-8859-4"},
    {"iso8859-4", "ISO-8859-4"}, {"iso88594", "ISO-8859-4"}, {"iso_8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4"}, {"l4", "ISO-8859-4"}, {"latin4", "ISO-8859-4"},
    {"csisolatincyrillic", "ISO-8859-5"}, {"cyrillic", "ISO-8859-5"}, {"iso-8859-5", "ISO-8859-5"},
    {"iso-ir-144", "ISO-8859-5"}, {"iso8859-5", "ISO-8859-5"}, {"iso88595", "ISO-8859-5"},
    {"iso_8859-5", "ISO-8859-5"}, {"iso_8859-5:1988", "ISO-8859-5"},
    {"arabic", "ISO-8859-6"}, {"asmo-708", "ISO-8859-6"}, {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"}, {"csisolatinarabic", "ISO-8859-6"}, {"ecma-114", "ISO-8859-6"},
    {"iso-8859-6", "ISO-8859-6"}, {"iso-8859-6-e", "ISO-8859-6"}, {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-ir-127", "ISO-8859-6"}, {"iso8859-6", "ISO-8859-6"}, {"iso88596", "ISO-8859-6"},
    {"iso_8859-6", "ISO-8859-6"}, {"iso_8859-6:1987", "ISO-8859-6"},
    {"csisolatingreek", "ISO-8859-7"}, {"ecma-118", "ISO-8859-7"}, {"elot_928", "ISO-8859-7"},
    {"greek", "ISO-8859-7"}, {"greek8", "ISO-8859-7"}, {"iso-8859-7", "ISO-8859-7"}, {"iso-ir-126", "ISO-8859-7"},
    {"iso8859-7", "ISO-8859-7"}, {"iso88597", "ISO-8859-7"}, {"iso_8859-7", "ISO-8859-7"},
    {"iso_8859-7:1987", "ISO-8859-7"}, {"sun_eu_greek", "ISO-8859-7"},
    {"csiso88598e", "ISO-8859-8"}, {"csisolatinhebrew", "ISO-8859-8"}, {"hebrew", "ISO-8859-8"},
    {"iso-8859-8", "ISO-8859-8"}, {"iso-8859-8-e", "ISO-8859-8"}, {"iso-ir-138", "ISO-8859-8"},
    {"iso8859-8", "ISO-8859-8"}, {"iso88598", "ISO-8859-8"}, {"iso_8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8"}, {"visual", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8-I"}, {"iso-8859-8-i", "ISO-8859-8-I"}, {"logical", "ISO-8859-8-I"},
    {"csisolatin6", "ISO-8859-10"}, {"iso-8859-10", "ISO-8859-10"}, {"iso-ir-157", "ISO-8859-10"},
    {"iso8859-10", "ISO-8859-10"}, {"iso885910", "ISO-8859-10"}, {"l6", "ISO-8859-10"}, {"latin6", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"}, {"iso8859-13", "ISO-8859-13"}, {"iso885913", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"}, {"iso8859-14", "ISO-8859-14"}, {"iso885914", "ISO-8859-14"},
    {"csisolatin9", "ISO-8859-15"}, {"iso-8859-15", "ISO-8859-15"}, {"iso8859-15", "ISO-8859-15"},
    {"iso885915", "ISO-8859-15"}, {"iso_8859-15", "ISO-8859-15"}, {"l9", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"cskoi8r", "KOI8-R"}, {"koi", "KOI8-R"}, {"koi8", "KOI8-R"}, {"koi8-r", "KOI8-R"}, {"koi8_r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"}, {"koi8-u", "KOI8-U"},
    {"csmacintosh", "macintosh"}, {"mac", "macintosh"}, {"macintosh", "macintosh"}, {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"}, {"iso-8859-11", "windows-874"}, {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"}, {"tis-620", "windows-874"}, {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"}, {"windows-1250", "windows-1250"}, {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"}, {"windows-1251", "windows-1251"}, {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"}, {"ascii", "windows-1252"}, {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"}, {"csisolatin1", "windows-1252"}, {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"}, {"iso-ir-100", "windows-1252"}, {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"}, {"iso_8859-1", "windows-1252"}, {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"}, {"latin1", "windows-1252"}, {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"}, {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"}, {"windows-1253", "windows-1253"}, {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"}, {"csisolatin5", "windows-1254"}, {"iso-8859-9", "windows-1254"},
    {"iso-ir-148", "windows-1254"}, {"iso8859-9", "windows-1254"}, {"iso88599", "windows-1254"},
    {"iso_8859-9", "windows-1254"}, {"iso_8859-9:1989", "windows-1254"}, {"l5", "windows-1254"},
    {"latin5", "windows-1254"}, {"windows-1254", "windows-1254"}, {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"}, {"windows-1255", "windows-1255"}, {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"}, {"windows-1256", "windows-1256"}, {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"}, {"windows-1257", "windows-1257"}, {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"}, {"windows-1258", "windows-1258"}, {"x-cp1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"}, {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"chinese", "GBK"}, {"csgb2312", "GBK"}, {"csiso58gb231280", "GBK"}, {"gb2312", "GBK"}, {"gb_2312", "GBK"},
    {"gb_2312-80", "GBK"}, {"gbk", "GBK"}, {"iso-ir-58", "GBK"}, {"x-gbk", "GBK"},
    {"gb18030", "gb18030"},
    {"big5", "Big5"}, {"big5-hkscs", "Big5"}, {"cn-big5", "Big5"}, {"csbig5", "Big5"}, {"x-x-big5", "Big5"},
    {"cseucpkdfmtjapanese", "EUC-JP"}, {"euc-jp", "EUC-JP"}, {"x-euc-jp", "EUC-JP"},
    {"csiso2022jp", "ISO-2022-JP"}, {"iso-2022-jp", "ISO-2022-JP"},
    {"csshiftjis", "Shift_JIS"}, {"ms932", "Shift_JIS"}, {"ms_kanji", "Shift_JIS"}, {"shift-jis", "Shift_JIS"},
    {"shift_jis", "Shift_JIS"}, {"sjis", "Shift_JIS"}, {"windows-31j", "Shift_JIS"}, {"x-sjis", "Shift_JIS"},
    {"cseuckr", "EUC-KR"}, {"csksc56011987", "EUC-KR"}, {"euc-kr", "EUC-KR"}, {"iso-ir-149", "EUC-KR"},
    {"korean", "EUC-KR"}, {"ks_c_5601-1987", "EUC-KR"}, {"ks_c_5601-1989", "EUC-KR"}, {"ksc5601", "EUC-KR"},
    {"ksc_5601", "EUC-KR"}, {"windows-949", "EUC-KR"},
    {"csiso2022kr", "replacement"}, {"hz-gb-2312", "replacement"}, {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"}, {"iso-2022-kr", "replacement"}, {"replacement", "replacement"},
    {"unicodefffe", "UTF-16BE"}, {"utf-16be", "UTF-16BE"},
    {"csunicode", "UTF-16LE"}, {"iso-10646-ucs-2", "UTF-16LE"}, {"ucs-2", "UTF-16LE"}, {"unicode", "UTF-16LE"},
    {"unicodefeff", "UTF-16LE"}, {"utf-16", "UTF-16LE"}, {"utf-16le", "UTF-16LE"},
    {"x-user-defined", "x-user-defined"},
};

// One row per standard name. Two names may share a converter, as ISO-8859-8 and ISO-8859-8-I do.
struct NameRow {
  // decode_without_bom and is_single_byte compare this text, so a changed spelling here would send
  // the encoding to another decoder.
  std::string_view name;
  // The name passed to iconv_open, which can differ from the standard one: Shift_JIS is opened as
  // CP932 and EUC-KR as CP949.
  std::string_view iconv;
};

// Empty iconv names are decoded here; GBK decodes as gb18030, as the Encoding Standard has it.
constexpr NameRow kEncodings[] = {
    {"UTF-8", ""}, {"UTF-16LE", ""}, {"UTF-16BE", ""}, {"replacement", ""}, {"x-user-defined", ""},
    {"IBM866", "IBM866"}, {"ISO-8859-2", "ISO-8859-2"}, {"ISO-8859-3", "ISO-8859-3"},
    {"ISO-8859-4", "ISO-8859-4"}, {"ISO-8859-5", "ISO-8859-5"}, {"ISO-8859-6", "ISO-8859-6"},
    {"ISO-8859-7", "ISO-8859-7"}, {"ISO-8859-8", "ISO-8859-8"}, {"ISO-8859-8-I", "ISO-8859-8"},
    {"ISO-8859-10", "ISO-8859-10"}, {"ISO-8859-13", "ISO-8859-13"}, {"ISO-8859-14", "ISO-8859-14"},
    {"ISO-8859-15", "ISO-8859-15"}, {"ISO-8859-16", "ISO-8859-16"}, {"KOI8-R", "KOI8-R"}, {"KOI8-U", "KOI8-U"},
    {"macintosh", "MACINTOSH"}, {"windows-874", "CP874"}, {"windows-1250", "CP1250"},
    {"windows-1251", "CP1251"}, {"windows-1252", "CP1252"}, {"windows-1253", "CP1253"},
    {"windows-1254", "CP1254"}, {"windows-1255", "CP1255"}, {"windows-1256", "CP1256"},
    {"windows-1257", "CP1257"}, {"windows-1258", "CP1258"}, {"x-mac-cyrillic", "MAC-CYRILLIC"},
    {"GBK", "GB18030"}, {"gb18030", "GB18030"}, {"Big5", "BIG5-HKSCS"}, {"EUC-JP", "EUC-JP"},
    {"ISO-2022-JP", "ISO-2022-JP"}, {"Shift_JIS", "CP932"}, {"EUC-KR", "CP949"},
};

// Decides between the 128-entry table and the streaming iconv loop. The prefixes hold because each
// "ISO-8859-", "KOI8-" and "windows-" name in kEncodings uses one byte per character; ISO-2022-JP
// does not match. A multi-byte encoding added under one of these prefixes would be cut into single
// bytes.
bool is_single_byte(std::string_view name) {
  return name == "IBM866" || name.starts_with("ISO-8859-") || name.starts_with("KOI8-") || name == "macintosh" ||
         name.starts_with("windows-") || name == "x-mac-cyrillic";
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The upper half of a single-byte encoding, one UTF-8 text per byte (empty: no character there).
using HighTable = std::array<std::string, 128>;

// Builds the table on the first use of an encoding and answers from the cache after that. The
// reference stays valid once the lock is released, since std::map does not move its nodes and no
// entry is changed or erased. The keys are views kept until the process ends, so the text behind
// enc.name has to last as long, as the literals in kEncodings do.
const HighTable& high_table(const Encoding& enc) {
  static std::mutex mutex;
  static std::map<std::string_view, HighTable> tables;
  // Held while the table is built too, so two threads cannot build or insert the same one at once.
  std::lock_guard lock(mutex);
  auto found = tables.find(enc.name);
  if (found != tables.end()) return found->second;
  HighTable table;
  // When the converter cannot be opened the loop still runs: slots stay empty, apart from the C1
  // fallback below, and decode_single_byte answers U+FFFD for them. That table is cached like any
  // other.
  iconv_t cd = iconv_open("UTF-8", std::string(enc.iconv).c_str());
  for (int b = 0x80; b <= 0xFF; ++b) {
    std::string& slot = table[static_cast<std::size_t>(b - 0x80)];
    if (cd != reinterpret_cast<iconv_t>(-1)) {
      char in = static_cast<char>(b);
      // One UTF-8 character takes at most four bytes.
      char out[8];
      char* ip = &in;
      char* op = out;
      std::size_t il = 1, ol = sizeof out;
      // A call without input puts the converter back in its initial state, so nothing from the
      // previous byte affects this one.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      // A byte the converter refuses leaves its slot empty, which marks it as having no character.
      if (iconv(cd, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1) && il == 0)
        slot.assign(out, static_cast<std::size_t>(op - out));
    }
    // The Windows code pages of the Encoding Standard give their unassigned C1 bytes as the C1 controls.
    if (slot.empty() && b < 0xA0 && enc.name.starts_with("windows-")) append_utf8(slot, static_cast<char32_t>(b));
  }
  if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  return tables.emplace(enc.name, std::move(table)).first->second;
}

// Bytes below 0x80 are copied as ASCII without a lookup; the others index the table from 0x80, so
// 0xE9 reads slot 0x69 (105).
Decoded decode_single_byte(std::string_view bytes, const Encoding& enc) {
  const HighTable& table = high_table(enc);
  Decoded d;
  // A guess at the final size, a quarter above the input: 1,000 bytes reserve 1,250. The text
  // still grows past it when many characters need two or three bytes.
  d.text.reserve(bytes.size() + bytes.size() / 4);
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      d.text += c;
    } else if (const std::string& s = table[b - 0x80]; !s.empty()) {
      d.text += s;
    } else {
      d.text += kReplacement;
      d.replaced = true;
    }
  }
  return d;
}

// Checks first, so valid input is copied unchanged and `replaced` is true exactly when the input
// was not valid UTF-8. decode_response_body relies on that.
Decoded decode_utf8(std::string_view bytes) {
  Decoded d;
  d.replaced = !is_valid_utf8(bytes);
  d.text = d.replaced ? utf8_lossy(bytes) : std::string(bytes);
  return d;
}

Decoded decode_utf16(std::string_view bytes, bool big_endian) {
  Decoded d;
  // Reads bytes i and i + 1, so the caller must have checked that both exist.
  auto unit = [&](std::size_t i) {
    const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    return static_cast<char32_t>(big_endian ? (a << 8) | b : (b << 8) | a);
  };
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    char32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      // The low half occupies bytes i + 2 and i + 3, so both must be inside the input.
      if (i + 3 < bytes.size()) {
        char32_t low = unit(i + 2);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          // Each half carries ten bits. For D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          append_utf8(d.text, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
          // Skips the low half; the loop's own step skips the high one, four bytes in all.
          i += 2;
          continue;
        }
      }
      // A high half without its partner is replaced alone. The unit after it is not consumed and
      // gets decoded on its own in the next round.
      d.text += kReplacement;
      d.replaced = true;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      d.text += kReplacement;
      d.replaced = true;
    } else {
      append_utf8(d.text, u);
    }
  }
  // True only for an odd length: the last byte has no partner and becomes one U+FFFD.
  if (i < bytes.size()) {
    d.text += kReplacement;
    d.replaced = true;
  }
  return d;
}

// Converts in pieces of up to 16 KiB. iconv moves ip and il past what it has read, so each round
// resumes where the last one stopped, whether it stopped for a full buffer or for a bad byte.
Decoded decode_iconv(std::string_view bytes, const Encoding& enc) {
  Decoded d;
  iconv_t cd = iconv_open("UTF-8", std::string(enc.iconv).c_str());
  // Without a converter the bytes are read as UTF-8, with U+FFFD for what does not fit.
  if (cd == reinterpret_cast<iconv_t>(-1)) return decode_utf8(bytes);
  // iconv takes a pointer to non-const input, hence the copy.
  std::vector<char> in(bytes.begin(), bytes.end());
  char* ip = in.data();
  std::size_t il = in.size();
  char buf[16384];
  while (il > 0) {
    char* op = buf;
    std::size_t ol = sizeof buf;
    std::size_t rc = iconv(cd, &ip, &il, &op, &ol);
    // Comes before the error checks, because a call that fails may already have written good text
    // to the buffer.
    d.text.append(buf, static_cast<std::size_t>(op - buf));
    if (rc != static_cast<std::size_t>(-1)) break;
    // The buffer is full, which is no fault of the input: go on with an empty one.
    if (errno == E2BIG) continue;
    d.text += kReplacement;
    d.replaced = true;
    if (errno == EINVAL) break;  // incomplete sequence at the end
    // Gives up one byte, not a whole sequence, so a valid character right after a bad lead byte is
    // still read.
    ++ip;
    --il;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // A call with output but no input writes out anything the converter still holds back; without it
  // the last character could be lost.
  char* op = buf;
  std::size_t ol = sizeof buf;
  iconv(cd, nullptr, nullptr, &op, &ol);
  d.text.append(buf, static_cast<std::size_t>(op - buf));
  iconv_close(cd);
  return d;
}

std::string_view trim_quotes(std::string_view s, char q) {
  while (!s.empty() && s.front() == q) s.remove_prefix(1);
  while (!s.empty() && s.back() == q) s.remove_suffix(1);
  return s;
}

}  // namespace

// Trims, lowers and looks up: " Latin1 " becomes "latin1", then windows-1252, then CP1252. An
// empty or unknown label gives nullopt, which lets decode_response_body go on to weaker evidence.
std::optional<Encoding> encoding_for_label(std::string_view label) {
  while (!label.empty() && is_ascii_space(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_ascii_space(label.back())) label.remove_suffix(1);
  const std::string key = ascii_lower(label);
  for (const auto& row : kLabels) {
    if (row.label != key) continue;
    for (const auto& enc : kEncodings)
      if (enc.name == row.name) return Encoding{enc.name, enc.iconv};
  }
  return std::nullopt;
}

// A leading byte-order mark is treated as ordinary text here; decode_with_bom is the one that
// removes it.
Decoded decode_without_bom(std::string_view bytes, const Encoding& enc) {
  if (enc.name == "UTF-8") return decode_utf8(bytes);
  if (enc.name == "UTF-16LE") return decode_utf16(bytes, false);
  if (enc.name == "UTF-16BE") return decode_utf16(bytes, true);
  if (enc.name == "replacement") {
    Decoded d;
    // Any input, whatever its length, becomes a single U+FFFD; empty input stays empty.
    if (!bytes.empty()) {
      d.text = kReplacement;
      d.replaced = true;
    }
    return d;
  }
  if (enc.name == "x-user-defined") {
    Decoded d;
    for (char c : bytes) {
      const auto b = static_cast<unsigned char>(c);
      // High bytes go to the private use area, 0x80 to U+F780 and 0xFF to U+F7FF, so each byte can
      // be recovered from the text.
      append_utf8(d.text, b < 0x80 ? b : 0xF780 + (b - 0x80));
    }
    return d;
  }
  if (is_single_byte(enc.name)) return decode_single_byte(bytes, enc);
  return decode_iconv(bytes, enc);
}

// A mark outranks `enc`, which counts only when there is none. The mark is cut off, so it does not
// show up as U+FEFF in the text.
std::string decode_with_bom(std::string_view bytes, const Encoding& enc) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return decode_without_bom(bytes.substr(3), {"UTF-8", ""}).text;
  if (bytes.starts_with("\xFF\xFE")) return decode_without_bom(bytes.substr(2), {"UTF-16LE", ""}).text;
  if (bytes.starts_with("\xFE\xFF")) return decode_without_bom(bytes.substr(2), {"UTF-16BE", ""}).text;
  return decode_without_bom(bytes, enc).text;
}

// Returns the first charset parameter with its letter case kept: text/html; charset="UTF-8" gives
// UTF-8. A missing parameter and an empty value both give "".
std::string charset_from_content_type(std::string_view content_type) {
  std::size_t start = 0;
  while (start <= content_type.size()) {
    std::size_t end = content_type.find(';', start);
    if (end == std::string_view::npos) end = content_type.size();
    const std::string part(trim_unicode(content_type.substr(start, end - start)));
    // After the last part this is size + 1, which ends the loop.
    start = end + 1;
    const std::size_t eq = part.find('=');
    if (eq == std::string::npos) continue;
    if (ascii_lower(trim_unicode(std::string_view(part).substr(0, eq))) != "charset") continue;
    const std::string value(trim_unicode(std::string_view(part).substr(eq + 1)));
    // Double quotes go first, so a value in single quotes inside double ones loses both pairs.
    return std::string(trim_quotes(trim_quotes(value, '"'), '\''));
  }
  return "";
}

// Higher means more plausible Hungarian: +2 for an accented Hungarian letter, -4 for "Ã" or "Å",
// which appear when UTF-8 letters such as "á" (C3 A1) or "ő" (C5 91) are read one byte at a time,
// and -14 for U+FFFD. So "fő" scores 2 and "fő Ã" scores -2.
std::int32_t hungarian_text_score(std::string_view text) {
  static constexpr std::string_view kLetters[] = {"á", "é", "í", "ó", "ö", "ő", "ú", "ü", "ű",
                                                  "Á", "É", "Í", "Ó", "Ö", "Ő", "Ú", "Ü", "Ű"};
  std::int32_t score = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0xF0) {
      len = 4;
    } else if (c >= 0xE0) {
      len = 3;
    } else if (c >= 0xC0) {
      len = 2;
    }
    // Keeps a character cut off at the end of the text within bounds.
    len = std::min(len, text.size() - i);
    const std::string_view ch = text.substr(i, len);
    if (ch == kReplacement) {
      score -= 14;
    } else if (ch == "Ã" || ch == "Å") {
      score -= 4;
    } else {
      for (auto letter : kLetters)
        if (ch == letter) {
          score += 2;
          break;
        }
    }
    i += len;
  }
  return score;
}

std::string decode_response_body(std::string_view body, std::string_view content_type) {
  if (body.empty()) return "";
  // The byte-order mark comes first, then the transport's label, then what the page says of itself.
  if (body.starts_with("\xEF\xBB\xBF") || body.starts_with("\xFF\xFE") || body.starts_with("\xFE\xFF"))
    return decode_with_bom(body, *encoding_for_label("utf-8"));
  // A label the table does not know is passed over, and the page itself is asked next.
  if (const std::string label = charset_from_content_type(content_type); !label.empty())
    if (auto enc = encoding_for_label(label)) return decode_with_bom(body, *enc);
  const PagePrescan page = prescan_page(body);
  // The lookup is dereferenced unchecked, so prescan_page has to return a label from kLabels or
  // nothing; the same holds for the guess below.
  if (!page.charset.empty()) return decode_with_bom(body, *encoding_for_label(page.charset));

  // UTF-8 is tried before guessing because legacy text with accented letters seldom forms valid
  // UTF-8. Plain ASCII also ends here.
  Decoded plain = decode_without_bom(body, {"UTF-8", ""});
  if (!plain.replaced) return plain.text;

  const std::string guess = guess_legacy_encoding(body, page.lang);
  if (guess != "windows-1250") return decode_with_bom(body, *encoding_for_label(guess));
  // Central European text: the better of the two Hungarian sets.
  std::string cp1250 = decode_with_bom(body, *encoding_for_label("windows-1250"));
  std::string latin2 = decode_with_bom(body, *encoding_for_label("iso-8859-2"));
  // A tie goes to windows-1250.
  return hungarian_text_score(latin2) > hungarian_text_score(cp1250) ? latin2 : cp1250;
}

}  // namespace varnok::os
