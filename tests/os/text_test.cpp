#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "commands/os/charset.hpp"
#include "commands/os/curl_output.hpp"
#include "platform/paths.hpp"
#include "platform/powershell_scripts.hpp"

namespace varnok::os {
namespace {

class HomeOverride {
 public:
  explicit HomeOverride(const char* home) {
    if (const char* h = std::getenv("HOME")) saved_ = h;
    setenv("HOME", home, 1);
  }
  ~HomeOverride() {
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
  for (const auto& row : rows) {
    EXPECT_EQ(expand_tilde(row.input), row.expected) << row.input;
    EXPECT_EQ(expand_tilde_path(row.input), row.expected) << row.input;
  }
}

TEST(PowerShellScripts, KeepTheirTextsWithQuotedArguments) {
  EXPECT_EQ(clipboard_get_script(), "Get-Clipboard");
  EXPECT_EQ(clipboard_set_script("it's $x"), "Set-Clipboard 'it''s $x'");
  EXPECT_EQ(notification_script("Kati's", "done\u2019"),
            "Add-Type -AssemblyName System.Windows.Forms; $notify = New-Object System.Windows.Forms.NotifyIcon; "
            "$notify.Icon = [System.Drawing.SystemIcons]::Information; $notify.Visible = $true; "
            "$notify.ShowBalloonTip(3000, 'Kati''s', 'done\u2019\u2019', [System.Windows.Forms.ToolTipIcon]::None)");
}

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
  const std::string tricky_body =
      "x" + std::string(kContentTypeMarker) + "fake/type" + std::string(kStatusMarker) + "299\ny";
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
    ASSERT_EQ(got.has_value(), row.parsed) << row.name;
    if (!got) continue;
    EXPECT_EQ(got->body, row.body) << row.name;
    EXPECT_EQ(got->content_type, row.type) << row.name;
    EXPECT_EQ(got->status, row.status) << row.name;
  }
}

TEST(Charset, ContentTypeParameterAndSniffedLabel) {
  struct Row {
    std::string content_type, label;
  };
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

  EXPECT_EQ(sniff_charset("<meta http-equiv=\"Content-Type\" content=\"text/html; CHARSET=Windows-1250\">"),
            "windows-1250");
  EXPECT_EQ(sniff_charset("<meta charset=\"iso-8859-2\">"), "iso-8859-2");
  EXPECT_EQ(sniff_charset("<meta charset= 'utf_8'>"), "utf_8");
  EXPECT_EQ(sniff_charset("<meta charset=>"), "");
  EXPECT_EQ(sniff_charset("no label here"), "");
  EXPECT_EQ(sniff_charset(std::string(8192, ' ') + "charset=latin2"), "");
}

TEST(Charset, LabelsFollowTheWebTable) {
  struct Row {
    std::string label;
    std::optional<std::string> name;
  };
  const std::vector<Row> rows = {
      {"latin2", "ISO-8859-2"},      {" ISO_8859-2:1987\t", "ISO-8859-2"}, {"x-cp1250", "windows-1250"},
      {"latin1", "windows-1252"},    {"us-ascii", "windows-1252"},         {"iso-8859-9", "windows-1254"},
      {"gb2312", "GBK"},             {"utf-16", "UTF-16LE"},               {"UTF8", "UTF-8"},
      {"iso-2022-kr", "replacement"}, {"foo", std::nullopt},               {"latin-2", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) {
    auto enc = encoding_for_label(row.label);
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
  const std::string latin2 = "\xA9\xF5\xFB";
  const std::string meta_latin2 = "<meta charset=\"iso-8859-2\">";
  struct Row {
    std::string name, body, content_type, expected;
  };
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
      {"unknown declared label skips the sniff", meta_latin2 + latin2, "text/html; charset=foo",
       meta_latin2 + "©őű"},
      {"UTF-8 mark beats the declared label", "\xEF\xBB\xBF\xC3\xA9", "text/html; charset=ISO-8859-2", "é"},
      {"unlabelled UTF-8", "tükörfúrógép", "", "tükörfúrógép"},
      {"unlabelled UTF-8 with mark", "\xEF\xBB\xBFok", "", "ok"},
      {"unlabelled UTF-16LE with mark", std::string("\xFF\xFE\x51\x01", 4), "", "ő"},
      {"unlabelled UTF-16BE with mark", std::string("\xFE\xFF\x01\x71", 4), "", "ű"},
      {"single byte E9 is é", "\xE9", "", "é"},
      {"unlabelled ISO-8859-2 reads as windows-1250 on a tie", latin2, "", "©őű"},
      {"windows-1250 gaps are C1 controls", "\x81\xF5", "", "\u0081ő"},
      {"latin1 label means windows-1252", "\x80", "text/plain; charset=latin1", "€"},
      {"declared UTF-8 keeps replacements", "a\xFF", "text/plain; charset=utf-8", "a\uFFFD"},
      {"replacement encoding", "anything", "text/html; charset=iso-2022-kr", "\uFFFD"},
      {"declared Shift_JIS", "\x82\xA0", "text/plain; charset=shift_jis", "\u3042"},
  };
  for (const auto& row : rows) EXPECT_EQ(decode_response_body(row.body, row.content_type), row.expected) << row.name;
}

}  // namespace
}  // namespace varnok::os
