/*
 * Checks text functions, mostly against tables of inputs and expected results: tilde expansion,
 * PowerShell scripts, the splitting of curl's output and the choice of a page's encoding. The
 * encoding tests go from the parts to the whole: reading a label from the content type,
 * prescanning the page, looking a label up and scoring text, with decode_response_body tested on
 * complete bodies. Failures print the row's name or input, so a new case needs just a new row. The
 * environment variable HOME is the one piece of shared state changed here, and it is restored when
 * its test ends.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "commands/os/charset.hpp"
#include "commands/os/curl_output.hpp"
#include "platform/paths.hpp"
#include "platform/powershell_scripts.hpp"

namespace varnok::os {
namespace {

// Sets HOME for the lifetime of the object and restores it in the destructor, so a test that
// returns early still leaves the environment as it was. The environment is process-wide, so no
// other thread should use it meanwhile.
class HomeOverride {
 public:
  explicit HomeOverride(const char* home) {
    // Copies the text, because the pointer from getenv may no longer be valid after setenv changes
    // the variable.
    if (const char* h = std::getenv("HOME")) saved_ = h;
    setenv("HOME", home, 1);
  }
  ~HomeOverride() {
    // An unset HOME and an empty one are different states, which is why saved_ is optional:
    // without a saved value the variable is removed, not set to "".
    if (saved_) {
      setenv("HOME", saved_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST(ExpandTilde, OnlyALoneTildeOrTildeSlashStartsAtHome) {
  HomeOverride home("/home/zsofi");
  struct Row {
    std::string input, expected;
  };
  // The tilde is replaced when it is the first character and either stands alone or is followed by
  // a slash. A backslash, a user name or a leading space after or before it leaves the input
  // untouched, and "~/" keeps its trailing slash.
  const std::vector<Row> rows = {
      {"~", "/home/zsofi"},
      {"~/x.txt", "/home/zsofi/x.txt"},
      {"~/", "/home/zsofi/"},
      {"~/Documents/a b.txt", "/home/zsofi/Documents/a b.txt"},
      {"~\\x.txt", "~\\x.txt"},
      {"~x", "~x"},
      {"~zsofi/x", "~zsofi/x"},
      {"a/~/b", "a/~/b"},
      {"/abs/~", "/abs/~"},
      {"", ""},
      {" ~/x", " ~/x"},
  };
  // Both functions must agree on the same rows, so a change to one has to be made in the other.
  for (const auto& row : rows) {
    EXPECT_EQ(expand_tilde(row.input), row.expected) << row.input;
    EXPECT_EQ(expand_tilde_path(row.input), row.expected) << row.input;
  }
}

// Compares whole scripts, so a change of wording or spacing shows up. The arguments sit in single
// quotes, where PowerShell does not expand $x, and quotes inside them are doubled: Kati's becomes
// Kati''s, and the typographic quote in the message is doubled as well.
TEST(PowerShellScripts, KeepTheirTextsWithQuotedArguments) {
  EXPECT_EQ(clipboard_get_script(), "Get-Clipboard");
  EXPECT_EQ(clipboard_set_script("it's $x"), "Set-Clipboard 'it''s $x'");
  EXPECT_EQ(notification_script("Kati's", "done\u2019"),
            "Add-Type -AssemblyName System.Windows.Forms; $notify = New-Object System.Windows.Forms.NotifyIcon; "
            "$notify.Icon = [System.Drawing.SystemIcons]::Information; $notify.Visible = $true; "
            "$notify.ShowBalloonTip(3000, 'Kati''s', 'done\u2019\u2019', [System.Windows.Forms.ToolTipIcon]::None)");
}

// Builds output in the order the parser expects: body, content type marker, type, status marker,
// status. It takes the status as text so that rows can pass malformed numbers.
std::string curl_out(const std::string& body, const std::string& type, const std::string& status) {
  return body + std::string(kContentTypeMarker) + type + std::string(kStatusMarker) + status;
}

TEST(ParseCurlOutput, SplitsAtTheLastMarkers) {
  struct Row {
    std::string name, output;
    bool parsed;
    std::string body, type;
    std::uint16_t status;
  };
  // Holds both markers and a plausible status of its own. With the real trailer added, each marker
  // occurs twice; splitting at the first pair would cut the body down to "x".
  const std::string tricky_body =
      "x" + std::string(kContentTypeMarker) + "fake/type" + std::string(kStatusMarker) + "299\ny";
  // A bad number and a missing marker are different outcomes. Status text that is no number from 0
  // to 65535, such as "2x0", "-1" or "65536", still parses and gives status 0, whereas a missing
  // marker or the two in the wrong order gives no result at all. The binary row passes its length
  // of 3, since a plain literal would end at its leading NUL.
  const std::vector<Row> rows = {
      {"plain", curl_out("hello", "text/html; charset=utf-8", "200"), true, "hello", "text/html; charset=utf-8", 200},
      {"markers inside the body", curl_out(tricky_body, "text/plain", "201"), true, tricky_body, "text/plain", 201},
      {"no content type sent", curl_out("{}", "", "204"), true, "{}", "", 204},
      {"no response", curl_out("", "", "000"), true, "", "", 0},
      {"padded status", curl_out("b", " text/plain ", " 404 \n"), true, "b", "text/plain", 404},
      {"plus sign", curl_out("", "", "+302"), true, "", "", 302},
      {"minus sign", curl_out("", "", "-1"), true, "", "", 0},
      {"too large", curl_out("", "", "65536"), true, "", "", 0},
      {"largest", curl_out("", "", "65535"), true, "", "", 65535},
      {"letters", curl_out("", "", "2x0"), true, "", "", 0},
      {"binary body kept", curl_out(std::string("\0\xFF\n", 3), "application/octet-stream", "200"), true,
       std::string("\0\xFF\n", 3), "application/octet-stream", 200},
      {"no status marker", "hello" + std::string(kContentTypeMarker) + "text/html", false, "", "", 0},
      {"status marker only", "hello" + std::string(kStatusMarker) + "200", false, "", "", 0},
      {"content type after status", "a" + std::string(kStatusMarker) + "200" + std::string(kContentTypeMarker),
       false, "", "", 0},
      {"nothing", "", false, "", "", 0},
  };
  for (const auto& row : rows) {
    auto got = parse_curl_output(row.output);
    // Must be an ASSERT: the lines below dereference got, and a row that expects no result has
    // nothing more to compare.
    ASSERT_EQ(got.has_value(), row.parsed) << row.name;
    if (!got) continue;
    EXPECT_EQ(got->body, row.body) << row.name;
    EXPECT_EQ(got->content_type, row.type) << row.name;
    EXPECT_EQ(got->status, row.status) << row.name;
  }
}

TEST(Charset, ContentTypeParameter) {
  struct Row {
    std::string content_type, label;
  };
  // The parameter name matches in either case, spaces around the equals sign are allowed, and
  // quotes of both kinds are stripped. With two charset parameters the first wins. The label comes
  // back as written, without a lookup, and a missing or empty one gives "".
  const std::vector<Row> rows = {
      {"text/html; charset=ISO-8859-2", "ISO-8859-2"},
      {"text/html;Charset = \"windows-1250\"", "windows-1250"},
      {"text/html; charset='latin2'", "latin2"},
      {"text/html; format=flowed; charset=utf-8; charset=latin2", "utf-8"},
      {"text/html; charset=", ""},
      {"text/html; charset", ""},
      {"application/json", ""},
      {"", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(charset_from_content_type(row.content_type), row.label) << row.content_type;

}

TEST(Charset, PrescanReadsOnlyWhatThePageSaysOfItself) {
  struct Row {
    std::string name, page, charset, lang;
  };
  // Unlike the content type reader, the prescan returns the encoding's standard name, so gbk gives
  // GBK, and an unknown label such as utf_8 gives "". The 8192 spaces put the meta tag exactly at
  // the first offset outside the scanned part. A page whose tag can be read as ASCII cannot be
  // UTF-16, so that label turns into UTF-8. The language is lower-cased: ja-JP becomes ja-jp.
  const std::vector<Row> rows = {
      {"http-equiv content type", "<meta http-equiv=\"Content-Type\" content=\"text/html; CHARSET=Windows-1250\">",
       "windows-1250", ""},
      {"meta charset", "<meta charset=\"iso-8859-2\">", "ISO-8859-2", ""},
      {"unknown label", "<meta charset= 'utf_8'>", "", ""},
      {"empty label", "<meta charset=>", "", ""},
      {"no label", "no label here", "", ""},
      {"beyond the first 8192 bytes", std::string(8192, ' ') + "<meta charset=latin2>", "", ""},
      {"a script's charset before the meta", "<script charset=\"utf-8\" src=\"a.js\"></script><meta charset=\"gbk\">",
       "GBK", ""},
      {"a link's charset", "<link rel=stylesheet charset=utf-8 href=a.css>", "", ""},
      {"a commented-out meta", "<!-- <meta charset=\"utf-8\"> --><meta charset=windows-1251>", "windows-1251", ""},
      {"content without the http-equiv pragma", "<meta content=\"text/html; charset=koi8-r\">", "", ""},
      {"a charset in running text", "<p>charset=windows-1250</p>", "", ""},
      {"UTF-16 named in ASCII is UTF-8", "<meta charset=utf-16le>", "UTF-8", ""},
      {"first of two metas", "<meta charset=euc-kr><meta charset=big5>", "EUC-KR", ""},
      {"html lang", "<!doctype html><HTML Lang=\"ja-JP\"><head><title>x</title>", "", "ja-jp"},
      {"a lang on another tag", "<html><body lang=fr>", "", ""},
  };
  for (const auto& row : rows) {
    const PagePrescan found = prescan_page(row.page);
    EXPECT_EQ(found.charset, row.charset) << row.name;
    EXPECT_EQ(found.lang, row.lang) << row.name;
  }
}

// Pages that name no encoding, their bytes made by Python's codecs (the text beside each is what they hold).
TEST(Charset, UndeclaredLegacyPagesReadInTheirOwnSet) {
  // An empty lang means that bytes is the whole page, leaving just the text to judge by; otherwise
  // the loop puts an html tag with that language in front.
  struct Row {
    std::string name, lang, bytes, expected;
  };
  // Some literals are split, as in "\xE9""bat", because a hex escape takes in as many hex digits
  // as follow: unsplit, the b and a would join the escape. Keep the splits when editing. The last
  // four rows are too short to judge by their text, so the language decides: B9 is ą in
  // windows-1250 but ¹ in windows-1252. In the zh-TW row, the @ is the second byte of one Big5
  // character.
  const std::vector<Row> rows = {
      {"French in windows-1252", "",
       "Le projet a \xE9t\xE9 approuv\xE9 \xE0 l'Assembl\xE9""e nationale apr\xE8s un d\xE9""bat tr\xE8s anim\xE9, "
       "o\xF9 la majorit\xE9 a vot\xE9 \xAB pour \xBB.",
       "Le projet a été approuvé à l'Assemblée nationale après un débat très animé, où la majorité a voté « pour »."},
      {"Portuguese in windows-1252", "",
       "A proposta foi aprovada pela comiss\xE3o e as negocia\xE7\xF5""es continuar\xE3o na pr\xF3xima reuni\xE3o, "
       "j\xE1 que n\xE3o h\xE1 acordo.",
       "A proposta foi aprovada pela comissão e as negociações continuarão na próxima reunião, já que não há acordo."},
      {"German in windows-1252", "",
       "Die Stra\xDF""e f\xFChrt \xFC""ber die Br\xFC""cke zum sch\xF6nen M\xE4rchenschlo\xDF, sagt der "
       "B\xFCrgermeister.",
       "Die Straße führt über die Brücke zum schönen Märchenschloß, sagt der Bürgermeister."},
      {"Japanese in Shift_JIS", "",
       "\x93\x8C\x8B\x9E\x82\xCC\x93V\x8B""C\x82\xCD\x90\xB0\x82\xEA\x82\xC5\x82\xB7\x81""B\x96\xBE\x93\xFA\x82"
       "\xCD\x89J\x82\xAA\x8D~\x82\xE9\x82\xC5\x82\xB5\x82\xE5\x82\xA4\x81""B\x83j\x83\x85\x81[\x83X\x82\xF0\x82"
       "\xA8\x93`\x82\xA6\x82\xB5\x82\xDC\x82\xB7\x81""B",
       "東京の天気は晴れです。明日は雨が降るでしょう。ニュースをお伝えします。"},
      {"Chinese in GBK", "",
       "\xD6\xD0\xB9\xFA\xB5\xC4\xBE\xAD\xBC\xC3\xB7\xA2\xD5\xB9\xCA\xC7\xD2\xBB\xB8\xF6\xD6\xD8\xD2\xAA\xB5"
       "\xC4\xCE\xCA\xCC\xE2\xA3\xAC\xCE\xD2\xC3\xC7\xD2\xAA\xD4\xDA\xD5\xE2\xB8\xF6\xCA\xB1\xBA\xF2\xD7\xF6"
       "\xB3\xF6\xB8\xFC\xB4\xF3\xB5\xC4\xC5\xAC\xC1\xA6\xA1\xA3",
       "中国的经济发展是一个重要的问题，我们要在这个时候做出更大的努力。"},
      {"Korean in EUC-KR", "",
       "\xC7\xD1\xB1\xB9\xC0\xC7 \xB0\xE6\xC1\xA6\xB4\xC2 \xC1\xF6\xB1\xDD \xC1\xDF\xBF\xE4\xC7\xD1 \xBD\xC3"
       "\xB1\xE2\xBF\xA1 \xC0\xD6\xBD\xC0\xB4\xCF\xB4\xD9. \xBF\xEC\xB8\xAE\xB4\xC2 \xC0\xCC \xB9\xAE\xC1\xA6"
       "\xB8\xA6 \xC7\xD8\xB0\xE1\xC7\xD8\xBE\xDF \xC7\xD5\xB4\xCF\xB4\xD9.",
       "한국의 경제는 지금 중요한 시기에 있습니다. 우리는 이 문제를 해결해야 합니다."},
      {"Chinese in Big5", "",
       "\xBBO\xC6W\xAA\xBA\xB8g\xC0\xD9\xB5o\xAEi\xACO\xA4@\xAD\xD3\xAD\xAB\xADn\xAA\xBA\xB0\xDD\xC3""D\xA1"
       "\x41\xA7\xDA\xAD\xCC\xADn\xA6""b\xB3o\xAD\xD3\xAE\xC9\xAD\xD4\xB0\xB5\xA5X\xA7\xF3\xA4j\xAA\xBA\xA7V"
       "\xA4O\xA1""C",
       "臺灣的經濟發展是一個重要的問題，我們要在這個時候做出更大的努力。"},
      {"Russian in windows-1251", "",
       "\xCF\xF0\xE5\xE7\xE8\xE4\xE5\xED\xF2 \xEF\xEE\xE4\xEF\xE8\xF1\xE0\xEB \xE7\xE0\xEA\xEE\xED \xEE \xE1"
       "\xFE\xE4\xE6\xE5\xF2\xE5 \xED\xE0 \xF1\xEB\xE5\xE4\xF3\xFE\xF9\xE8\xE9 \xE3\xEE\xE4, \xF1\xEE\xEE\xE1"
       "\xF9\xE0\xE5\xF2 \xE0\xE3\xE5\xED\xF2\xF1\xF2\xE2\xEE.",
       "Президент подписал закон о бюджете на следующий год, сообщает агентство."},
      {"Hungarian keeps the Central European guess", "",
       "Az \xE1rv\xEDzt\xFBr\xF5 t\xFCk\xF6rf\xFAr\xF3g\xE9p m\xFBk\xF6""d\xE9se k\xF6zben a k\xF5m\xFBves \xF5r\xFClt "
       "sebess\xE9ggel dolgozott.",
       "Az árvíztűrő tükörfúrógép működése közben a kőműves őrült sebességgel dolgozott."},
      {"Polish in windows-1250", "",
       "Za\xBF\xF3\xB3\xE6 g\xEA\x9Cl\xB9 ja\x9F\xF1: prawdziwy \xB3\xF3""dzki \xBF\xF3\xB3w \x9Cpi w cieniu.",
       "Zażółć gęślą jaźń: prawdziwy łódzki żółw śpi w cieniu."},
      {"the page's language decides a byte both sets read", "pl", "\xB9", "ą"},
      {"a French page's language", "fr", "\xE0", "à"},
      {"a Japanese page's language", "ja", "\x82\xA0", "\u3042"},
      {"a Traditional Chinese page's language", "zh-TW", "\xA4@", "一"},
  };
  for (const auto& row : rows) {
    // The tag is plain ASCII, which these encodings read alike, so the same prefix can stand
    // before both the raw bytes and the expected text.
    const std::string page =
        row.lang.empty() ? row.bytes : "<html lang=\"" + row.lang + "\"><body>" + row.bytes;
    const std::string expected = row.lang.empty() ? row.expected : "<html lang=\"" + row.lang + "\"><body>" + row.expected;
    // This content type names no charset, so the choice falls to the page itself.
    EXPECT_EQ(decode_response_body(page, "text/html"), expected) << row.name;
  }
}

TEST(Charset, LabelsFollowTheWebTable) {
  struct Row {
    std::string label;
    std::optional<std::string> name;
  };
  // Lookup ignores case and surrounding whitespace, but the label must otherwise match exactly:
  // latin2 is known, latin-2 is not. Several labels map to a different encoding than they name,
  // such as latin1 and us-ascii to windows-1252, and gb2312 to GBK.
  const std::vector<Row> rows = {
      {"latin2", "ISO-8859-2"},      {" ISO_8859-2:1987\t", "ISO-8859-2"}, {"x-cp1250", "windows-1250"},
      {"latin1", "windows-1252"},    {"us-ascii", "windows-1252"},         {"iso-8859-9", "windows-1254"},
      {"gb2312", "GBK"},             {"utf-16", "UTF-16LE"},               {"UTF8", "UTF-8"},
      {"iso-2022-kr", "replacement"}, {"foo", std::nullopt},               {"latin-2", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) {
    auto enc = encoding_for_label(row.label);
    // Stops before the name comparison if just one side has a value, so *row.name is never read
    // when empty.
    ASSERT_EQ(enc.has_value(), row.name.has_value()) << row.label;
    if (enc) {
      EXPECT_EQ(std::string(enc->name), *row.name) << row.label;
    }
  }
}

TEST(Charset, HungarianScore) {
  struct Row {
    std::string text;
    std::int32_t score;
  };
  // Hungarian accented letters add 2 each: tükörfúró has ü, ö, ú and ó, which makes 8. A
  // replacement character takes away 14, so árvíz followed by one gives 4 - 14 = -10. Ã© is what
  // the UTF-8 bytes of é look like when read as windows-1252, and such text scores below zero;
  // plain ASCII stays at 0.
  const std::vector<Row> rows = {
      {"", 0},           {"tükörfúró", 8},     {"őrültség", 6},  {"ÁÉÍÓÖŐÚÜŰ", 18},
      {"\uFFFD", -14},   {"Ã©", -4},           {"ÃÅ", -8},       {"plain ascii", 0},
      {"árvíz\uFFFD", -10},
  };
  for (const auto& row : rows) EXPECT_EQ(hungarian_text_score(row.text), row.score) << row.text;
}

TEST(Charset, DecodesResponseBodies) {
  // "Šőű" in each set: Š is 8A in windows-1250 and A9 in ISO-8859-2; ő and ű share F5 and FB.
  const std::string w1250 = "\x8A\xF5\xFB";
  // Read as windows-1250, these bytes give ©őű, so the first character of a result shows which of
  // the two sets was used.
  const std::string latin2 = "\xA9\xF5\xFB";
  const std::string meta_latin2 = "<meta charset=\"iso-8859-2\">";
  struct Row {
    std::string name, body, content_type, expected;
  };
  // The rows fix an order of precedence: a byte order mark beats the declared label, a known
  // declared label beats the page's meta tag, and an unknown one falls back to that tag. Without
  // any of these the text itself decides. The mark is dropped from the result: FF FE 51 01 is
  // little-endian U+0151, so just ő remains. The replacement encoding turns a whole non-empty body
  // into a single U+FFFD, while an empty body stays empty whatever its label.
  const std::vector<Row> rows = {
      {"empty body ignores the label", "", "text/html; charset=utf-16", ""},
      {"declared ISO-8859-2 wins over the meta tag", "<meta charset=windows-1250>" + latin2,
       "text/html; charset=ISO-8859-2", "<meta charset=windows-1250>Šőű"},
      {"declared windows-1250", w1250, "text/html; Charset = \"windows-1250\"", "Šőű"},
      {"sniffed ISO-8859-2 page", meta_latin2 + latin2, "application/json", meta_latin2 + "Šőű"},
      {"sniffed windows-1250 page", "<meta charset=windows-1250>" + w1250, "",
       "<meta charset=windows-1250>Šőű"},
      {"tag beyond the first 8192 bytes is not seen", std::string(8192, ' ') + meta_latin2 + latin2, "",
       std::string(8192, ' ') + meta_latin2 + "©őű"},
      {"an unknown declared label leaves the page's own meta", meta_latin2 + latin2, "text/html; charset=foo",
       meta_latin2 + "Šőű"},
      {"a script's charset before the meta decides nothing", "<script charset=utf-8></script>" + meta_latin2 + latin2,
       "text/html", "<script charset=utf-8></script>" + meta_latin2 + "Šőű"},
      {"UTF-8 mark beats the declared label", "\xEF\xBB\xBF\xC3\xA9", "text/html; charset=ISO-8859-2", "é"},
      {"unlabelled UTF-8", "tükörfúrógép", "", "tükörfúrógép"},
      {"unlabelled UTF-8 with mark", "\xEF\xBB\xBFok", "", "ok"},
      {"unlabelled UTF-16LE with mark", std::string("\xFF\xFE\x51\x01", 4), "", "ő"},
      {"unlabelled UTF-16BE with mark", std::string("\xFE\xFF\x01\x71", 4), "", "ű"},
      {"single byte E9 is é", "\xE9", "", "é"},
      {"unlabelled ISO-8859-2 reads as windows-1250 on a tie", latin2, "", "©őű"},
      {"windows-1250 gaps are C1 controls", "<html lang=hu>\x81\xF5", "", "<html lang=hu>\u0081ő"},
      {"latin1 label means windows-1252", "\x80", "text/plain; charset=latin1", "€"},
      {"declared UTF-8 keeps replacements", "a\xFF", "text/plain; charset=utf-8", "a\uFFFD"},
      {"replacement encoding", "anything", "text/html; charset=iso-2022-kr", "\uFFFD"},
      {"declared Shift_JIS", "\x82\xA0", "text/plain; charset=shift_jis", "\u3042"},
  };
  for (const auto& row : rows) EXPECT_EQ(decode_response_body(row.body, row.content_type), row.expected) << row.name;
}

}  // namespace
}  // namespace varnok::os
