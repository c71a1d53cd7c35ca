// What an HTML page says about its own encoding (the HTML standard's prescan), and the guess for a page that
// says nothing and is not UTF-8: its <html lang>, else a letter-frequency score over the common legacy sets.
#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "commands/os/charset.hpp"
#include "core/utf8.hpp"

namespace varnok::os {
namespace {

bool prescan_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

struct Attribute {
  std::string name, value;
};

// The "get an attribute" step of the prescan; nothing at the end of the tag.
std::optional<Attribute> next_attribute(std::string_view s, std::size_t& at) {
  while (at < s.size() && (prescan_space(s[at]) || s[at] == '/')) ++at;
  if (at >= s.size() || s[at] == '>') return std::nullopt;
  Attribute a;
  for (;;) {
    if (at >= s.size()) return a;
    const char c = s[at];
    if (c == '=' && !a.name.empty()) {
      ++at;
      break;
    }
    if (prescan_space(c)) {
      while (at < s.size() && prescan_space(s[at])) ++at;
      if (at < s.size() && s[at] == '=') {
        ++at;
        break;
      }
      return a;
    }
    if (c == '/' || c == '>') return a;
    a.name += lower_ascii(c);
    ++at;
  }
  while (at < s.size() && prescan_space(s[at])) ++at;
  if (at >= s.size()) return a;
  if (s[at] == '"' || s[at] == '\'') {
    const char quote = s[at++];
    while (at < s.size() && s[at] != quote) a.value += lower_ascii(s[at++]);
    if (at < s.size()) ++at;
    return a;
  }
  if (s[at] == '>') return a;
  while (at < s.size() && !prescan_space(s[at]) && s[at] != '>') a.value += lower_ascii(s[at++]);
  return a;
}

// The charset named in a meta content value ("text/html; charset=...").
std::string charset_in_content(std::string_view v) {
  std::size_t at = 0;
  for (;;) {
    const std::size_t found = v.find("charset", at);
    if (found == std::string_view::npos) return "";
    at = found + 7;
    while (at < v.size() && prescan_space(v[at])) ++at;
    if (at >= v.size() || v[at] != '=') continue;
    ++at;
    while (at < v.size() && prescan_space(v[at])) ++at;
    if (at >= v.size()) return "";
    if (v[at] == '"' || v[at] == '\'') {
      const char quote = v[at];
      const std::size_t end = v.find(quote, at + 1);
      if (end == std::string_view::npos) return "";
      return std::string(v.substr(at + 1, end - at - 1));
    }
    std::size_t end = at;
    while (end < v.size() && !prescan_space(v[end]) && v[end] != ';') ++end;
    return std::string(v.substr(at, end - at));
  }
}

}  // namespace

PagePrescan prescan_page(std::string_view bytes) {
  const std::string_view s = bytes.substr(0, std::min<std::size_t>(bytes.size(), 8192));
  PagePrescan out;
  std::size_t at = 0;
  while (at < s.size()) {
    if (s.substr(at, 4) == "<!--") {
      const std::size_t end = s.find("-->", at + 2);
      if (end == std::string_view::npos) break;
      at = end + 3;
      continue;
    }
    const bool meta = at + 6 <= s.size() && s[at] == '<' && ascii_lower(s.substr(at + 1, 4)) == "meta" &&
                      (prescan_space(s[at + 5]) || s[at + 5] == '/');
    if (meta) {
      at += 6;
      std::vector<std::string> seen;
      bool got_pragma = false;
      std::optional<bool> need_pragma;
      std::string charset;
      while (auto a = next_attribute(s, at)) {
        if (std::find(seen.begin(), seen.end(), a->name) != seen.end()) continue;
        seen.push_back(a->name);
        if (a->name == "http-equiv") {
          got_pragma = got_pragma || a->value == "content-type";
        } else if (a->name == "content" && charset.empty()) {
          charset = charset_in_content(a->value);
          if (!charset.empty()) need_pragma = true;
        } else if (a->name == "charset" && charset.empty()) {
          charset = a->value;
          need_pragma = false;
        }
      }
      if (charset.empty() || !need_pragma || (*need_pragma && !got_pragma)) continue;
      auto enc = encoding_for_label(charset);
      if (!enc) continue;
      // A page cannot name UTF-16 in its own ASCII bytes; the standard reads such a claim as UTF-8.
      if (enc->name == "UTF-16LE" || enc->name == "UTF-16BE") enc = encoding_for_label("utf-8");
      if (enc->name == "x-user-defined") enc = encoding_for_label("windows-1252");
      out.charset = enc->name;
      return out;
    }
    if (s[at] == '<' && at + 1 < s.size() &&
        (ascii_letter(s[at + 1]) || (s[at + 1] == '/' && at + 2 < s.size() && ascii_letter(s[at + 2])))) {
      // Any other tag: its attributes are read past, so a script's or link's charset decides nothing.
      std::size_t name_end = at + 1;
      while (name_end < s.size() && !prescan_space(s[name_end]) && s[name_end] != '>') ++name_end;
      const bool html = ascii_lower(s.substr(at + 1, name_end - at - 1)) == "html";
      at = name_end;
      while (auto a = next_attribute(s, at))
        if (html && a->name == "lang" && out.lang.empty()) out.lang = a->value;
      continue;
    }
    if (s.substr(at, 2) == "<!" || s.substr(at, 2) == "</" || s.substr(at, 2) == "<?") {
      const std::size_t end = s.find('>', at);
      if (end == std::string_view::npos) break;
      at = end + 1;
      continue;
    }
    ++at;
  }
  return out;
}

namespace {

// The legacy set a language's pages are written in; nothing for a language this does not know.
std::string_view encoding_for_language(std::string_view lang) {
  const std::string tag = ascii_lower(lang);
  const std::string primary = tag.substr(0, tag.find_first_of("-_"));
  if (primary == "zh")
    return tag.find("tw") != std::string::npos || tag.find("hk") != std::string::npos ||
                   tag.find("mo") != std::string::npos || tag.find("hant") != std::string::npos
               ? "Big5"
               : "GBK";
  struct Row {
    std::string_view langs, encoding;
  };
  static constexpr Row kRows[] = {
      {" ja ", "Shift_JIS"},
      {" ko ", "EUC-KR"},
      {" ru uk be bg sr mk kk ky tg mn ", "windows-1251"},
      {" hu pl cs sk sl hr bs ro sq ", "windows-1250"},
      {" el ", "windows-1253"},
      {" tr az ", "windows-1254"},
      {" he iw yi ", "windows-1255"},
      {" ar fa ur ", "windows-1256"},
      {" lt lv et ", "windows-1257"},
      {" vi ", "windows-1258"},
      {" th ", "windows-874"},
      {" en fr de es pt it nl ca eu gl sv da no nb nn fi is ga af id ms sw lb fo oc br co ", "windows-1252"},
  };
  if (primary.empty()) return "";
  const std::string key = " " + primary + " ";
  for (const auto& row : kRows)
    if (row.langs.find(key) != std::string_view::npos) return row.encoding;
  return "";
}

// The letters beyond ASCII that a language writes (lower case; upper case counts as the same letter).
struct Alphabet {
  std::u32string_view letters;
  bool cyrillic = false;
};

constexpr Alphabet kWestern[] = {
    {U"àâæçéèêëîïôœùûüÿ"},  // French
    {U"äöüß"},              // German
    {U"áéíñóúü"},           // Spanish
    {U"áâãàçéêíóôõú"},      // Portuguese
    {U"àèéìíîòóùú"},        // Italian
    {U"åäöéü"},             // Swedish, Finnish
    {U"æøåé"},              // Danish, Norwegian
    {U"àçèéíïòóúüŀ"},       // Catalan
    {U"ëéèïöüáó"},          // Dutch
};
constexpr Alphabet kCentral[] = {
    {U"áéíóöőúüű"},             // Hungarian
    {U"ąćęłńóśźż"},             // Polish
    {U"áčďéěíňóřšťúůýž"},       // Czech
    {U"áäčďéíľňóôšťúýž"},       // Slovak
    {U"čćđšž"},                 // Slovenian, Croatian
    {U"ăâîşţșț"},               // Romanian
};
constexpr Alphabet kCyrillic[] = {
    {U"абвгдеёжзийклмнопрстуфхцчшщъыьэюя", true},  // Russian
    {U"абвгґдеєжзиіїйклмнопрстуфхцчшщьюя", true},  // Ukrainian
    {U"абвгдежзийклмнопрстуфхцчшщъьюя", true},     // Bulgarian
    {U"абвгдђежзијклљмнњопрстћуфхцчџш", true},     // Serbian
};

// The most frequent characters of each written language, for the multi-byte sets.
constexpr std::u32string_view kSimplified =
    U"的一是不了在人有我他这个们中来上大为和国地到以说时要就出会可也你对生能而子那得于着下自之年过发后作里用道行所然家"
    U"种事成方多经么去法学如都同现当没动面起看定天分还进好小部其些主样理心她本前开但因只从想实日军者意无力它与长把机十"
    U"民第公此已工使情明性知全三又关点正业外将两高间由问很最重并物手应战向头文体政美相见被利什二等产或新己制身果加西";
constexpr std::u32string_view kTraditional =
    U"的一是不了在人有我他這個們中來上大為和國地到以說時要就出會可也你對生能而子那得於著下自之年過發後作裡用道行所然家"
    U"種事成方多經麼去法學如都同現當沒動面起看定天分還進好小部其些主樣理心她本前開但因只從想實日軍者意無力它與長把機十"
    U"民第公此已工使情明性知全三又關點正業外將兩高間由問很最重並物手應戰向頭文體政美相見被利什二等產或新己製身果加西";
constexpr std::u32string_view kHangul =
    U"이다의는에가하고을를서기로지한사대도수리자시아어인나정해일게있제구국요우보전상주부내적들그라만것모동과장무위경소"
    U"면미성세연원조방비여오중생공화문등학회신발용분안드계실관저없마개간현진선물금같않교때행결민본말년할했";

constexpr char32_t kFffd = 0xFFFD;

bool latin_letter(char32_t c) { return (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7); }
bool cyrillic_letter(char32_t c) { return c >= 0x400 && c <= 0x4FF; }
bool is_letter(char32_t c) { return (c < 0x80 && ascii_letter(static_cast<char>(c))) || latin_letter(c) || cyrillic_letter(c); }
bool is_upper(char32_t c) { return unicode_lower(c) != c; }
bool unreadable(char32_t c) { return c == kFffd || (c >= 0x80 && c <= 0x9F) || (c >= 0xE000 && c <= 0xF8FF); }

// Score of a single-byte decoding read as one alphabet: a letter of it counts one, a letter outside it (or an
// upper-case letter inside a word) three against; Cyrillic letters inside a word of ASCII letters are not
// Cyrillic writing.
int alphabet_score(const std::u32string& t, const Alphabet& alphabet) {
  int score = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char32_t c = t[i];
    if (c < 0x80 || unreadable(c) || !(latin_letter(c) || cyrillic_letter(c))) continue;
    const char32_t prev = i > 0 ? t[i - 1] : U' ', next = i + 1 < t.size() ? t[i + 1] : U' ';
    const bool in_word_upper = is_upper(c) && is_letter(prev) && !is_upper(prev);
    bool fits = alphabet.letters.find(unicode_lower(c)) != std::u32string_view::npos && !in_word_upper;
    if (alphabet.cyrillic && ((prev < 0x80 && is_letter(prev)) || (next < 0x80 && is_letter(next)))) fits = false;
    score += fits ? 1 : -3;
  }
  return score;
}

// Score of a multi-byte decoding: four for each frequent character, one against any other (bytes of another set
// decode to rare characters), six against each half-width katakana, which real pages hardly use.
int multibyte_score(const std::u32string& t, std::string_view encoding) {
  int score = 0;
  for (const char32_t c : t) {
    if (c < 0x80 || unreadable(c)) continue;
    if (c >= 0xFF61 && c <= 0xFF9F) {
      score -= 6;
      continue;
    }
    bool frequent = false;
    if (encoding == "Shift_JIS" || encoding == "EUC-JP")
      frequent = (c >= 0x3041 && c <= 0x309F) || (c >= 0x30A1 && c <= 0x30FA);
    else if (encoding == "GBK")
      frequent = kSimplified.find(c) != std::u32string_view::npos;
    else if (encoding == "Big5")
      frequent = kTraditional.find(c) != std::u32string_view::npos;
    else if (encoding == "EUC-KR")
      frequent = kHangul.find(c) != std::u32string_view::npos;
    score += frequent ? 4 : -1;
  }
  return score;
}

int unreadable_count(const std::u32string& t) {
  return static_cast<int>(std::count_if(t.begin(), t.end(), unreadable));
}

}  // namespace

std::string guess_legacy_encoding(std::string_view body, std::string_view lang) {
  if (auto named = encoding_for_language(lang); !named.empty()) return std::string(named);
  struct Candidate {
    std::string_view encoding;
    std::span<const Alphabet> alphabets;  // empty for the multi-byte sets
  };
  const Candidate candidates[] = {
      {"windows-1252", kWestern}, {"windows-1250", kCentral}, {"windows-1251", kCyrillic},
      {"Shift_JIS", {}},          {"GBK", {}},                {"EUC-KR", {}},
      {"Big5", {}},
  };
  std::string_view best = "windows-1252";
  int best_score = std::numeric_limits<int>::min();
  for (const auto& c : candidates) {
    const Decoded d = decode_without_bom(body, *encoding_for_label(c.encoding));
    const std::u32string text = decode_utf8_lossy(d.text);
    int score = -10 * unreadable_count(text);
    if (c.alphabets.empty()) {
      score += multibyte_score(text, c.encoding);
    } else {
      int fit = std::numeric_limits<int>::min();
      for (const auto& a : c.alphabets) fit = std::max(fit, alphabet_score(text, a));
      score += fit;
    }
    if (score > best_score) best = c.encoding, best_score = score;
  }
  return std::string(best);
}

}  // namespace varnok::os
