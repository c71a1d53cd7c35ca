// Name handling, scoring, matching, launches and the cache file format, without a display.
#include <gtest/gtest.h>

#include <cmath>

#include "commands/desktop/apps.hpp"
#include "commands/desktop/keys.hpp"
#include "commands/desktop/launch.hpp"
#include "platform/app_inventory.hpp"
#include "support/support.hpp"

namespace varnok::desktop {
namespace {

// The id holds the name as given, not normalised: "Foo" gets "Foo|exe|/x/Foo", the form that the
// lookups by id in AmbiguityRules rely on.
DesktopAppInfo app(const std::string& name, float confidence, std::vector<std::string> aliases = {}) {
  DesktopAppInfo a;
  a.id = name + "|exe|/x/" + name;
  a.display_name = name;
  a.aliases = std::move(aliases);
  a.launch_kind = "exe";
  a.launch_target = "/x/" + name;
  a.install_source = "test";
  a.source_confidence = confidence;
  return a;
}

TEST(Names, Normalize) {
  struct Row { std::string in, out; };
  // Letters are lowered beyond ASCII too, punctuation and underscores act as separators, and runs
  // of separators shrink to one space with none at the ends. A name of nothing but punctuation
  // becomes empty.
  for (const auto& r : std::vector<Row>{{"Microsoft Word (64-bit)", "microsoft word 64 bit"},
                                        {"libreoffice_calc", "libreoffice calc"},
                                        {"  Számológép!  ", "számológép"},
                                        {"ŐRÜLT  Űr", "őrült űr"},
                                        {"!!! ---", ""}})
    EXPECT_EQ(normalize_app_name(r.in), r.out) << r.in;
}

TEST(Catalog, Lookup) {
  // A null id means that no record may be found. "szamologep" must find the same record as
  // "Számológép", so a query typed without accents still works.
  struct Row { std::string query; const char* id; };
  for (const auto& r : std::vector<Row>{{"calc", "libreoffice_calc"},
                                        {"office", "libreoffice_start"},
                                        {"wordpad", "wordpad"},
                                        {"google", "chrome"},
                                        {"LibreOffice_Calc!!", "libreoffice_calc"},
                                        {"Számológép", "calculator"},
                                        {"szamologep", "calculator"},
                                        {"???", nullptr},
                                        {"zzzz qqqq", nullptr}}) {
    const CatalogApp* rec = catalog_lookup(r.query);
    if (r.id == nullptr) {
      EXPECT_EQ(rec, nullptr) << r.query;
    } else {
      // Has to stop the test on null, because the next check reads through the pointer.
      ASSERT_NE(rec, nullptr) << r.query;
      EXPECT_EQ(rec->id, r.id) << r.query;
    }
  }
  // Pins the size of the catalogue, so adding or removing a record means changing this number too.
  EXPECT_EQ(catalog().size(), 23u);
}

TEST(Scoring, ScoreAppMatch) {
  // A source confidence of 0.5 is worth 0.09 here: "cel" inside "Excel" expects 0.92 + 0.09 =
  // 1.01. "microsoft excel" against "Excel" finds one of its two words and expects 0.375, half of
  // 0.75. An empty query scores 0 even at confidence 1, and so does "xcl", whose letters are in
  // the name but not side by side.
  struct Row { std::string query; DesktopAppInfo app; float expected; };
  for (const auto& r : std::vector<Row>{{"excel", app("Excel", 0.95f), 1.9f},
                                        {"microsoft excel", app("Microsoft Excel", 0), 1.9f},
                                        {"microsoft excel", app("Excel", 0), 0.375f},
                                        {"xcl", app("Excel", 0), 0.0f},
                                        {"exc", app("Excel", 0), 1.1f},
                                        {"cel", app("Excel", 0.5f), 0.92f + 0.09f},
                                        {"viewer", app("Photo Viewer", 0), 0.92f + 0.75f + 0.18f},
                                        {"", app("Excel", 1), 0.0f},
                                        {"calc extra", app("Thing", 0, {"calc tool"}), 0.375f}})
    EXPECT_NEAR(score_app_match(r.query, r.app), r.expected, 1e-4) << r.query << " / " << r.app.display_name;
}

TEST(Matching, AmbiguityRules) {
  // expect_prefix serves two purposes: text that starts with "ambiguous" is the expected start of
  // the error line, and any other text is the display name of the expected winner.
  struct Row { std::string name; std::vector<DesktopAppInfo> apps; std::string expect_prefix; };
  // Puts the aliases before the confidence, the reverse of the order that app() takes.
  auto scored = [](const std::string& n, std::vector<std::string> aliases, float c) { return app(n, c, aliases); };
  std::vector<Row> rows = {
      // two exact names both capped at 1.9: ambiguous, both listed
      {"foo", {scored("Foo", {}, 0.45f), scored("foo", {}, 0.8f)}, "ambiguous_app_match:"},
      // 1.9 against 1.1 (prefix only): the first wins
      {"foo", {scored("Foo", {}, 0.45f), scored("Foobar", {}, 0)}, "Foo"},
      // a weak best lists the top five
      {"zzz", {scored("A", {}, 1), scored("B", {}, 1), scored("C", {}, 1), scored("D", {}, 1), scored("E", {}, 1),
               scored("F", {}, 1)},
       "ambiguous_app_match:"},
  };
  for (const auto& r : rows) {
    auto got = match_in(r.apps, r.name, std::nullopt);
    if (r.expect_prefix.starts_with("ambiguous")) {
      ASSERT_FALSE(got) << r.name;
      EXPECT_TRUE(got.error().line.starts_with(r.expect_prefix)) << got.error().line;
    } else {
      ASSERT_TRUE(got) << got.error().line;
      EXPECT_EQ(got->display_name, r.expect_prefix);
    }
  }
  // The loop above looks just at the start of the error line. Here the JSON list behind the prefix
  // is parsed to check its length, order and scores.
  auto two = match_in(rows[0].apps, "foo", std::nullopt);
  auto listed = Json::parse(two.error().line.substr(std::string("ambiguous_app_match:").size()));
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["display_name"], "foo");  // higher source confidence first
  // Compared with the double 1.9. A float 1.9f widened to double is about 1.89999998 and would not
  // be equal, so the list has to carry a rounded score.
  EXPECT_EQ(listed[0]["score"], 1.9);
  auto five = match_in(rows[2].apps, "zzz", std::nullopt);
  // 20 is the length of "ambiguous_app_match:", so the rest is the JSON list. Six apps went in and
  // five may be listed.
  EXPECT_EQ(Json::parse(five.error().line.substr(20)).size(), 5u);

  EXPECT_EQ(match_in({}, "x", std::nullopt).error().line, "app_inventory_empty: no installed apps were discovered");
  // With an id given, the id alone selects the app, so the empty name does no harm.
  auto by_id = match_in(rows[0].apps, "", std::string("Foo|exe|/x/Foo"));
  ASSERT_TRUE(by_id);
  EXPECT_EQ(by_id->display_name, "Foo");
  // Ids are compared exactly: "FOO|..." does not find "Foo|...", although names are matched
  // without regard to case.
  EXPECT_EQ(match_in(rows[0].apps, "", std::string("FOO|exe|/x/Foo")).error().line,
            "app_not_found: no desktop app found for id FOO|exe|/x/Foo");
}

TEST(Records, DesktopAppInfoJson) {
  // Has a score but no source_confidence: the first is required on reading, while the second falls
  // back to 0.
  const std::string full =
      R"({"id":"a","display_name":"A","aliases":["A"],"launch_kind":"exe","launch_target":"/a","install_source":"s","score":1})";
  auto a = app_info_from_json(full);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->source_confidence, 0.0f);
  EXPECT_FALSE(app_info_from_json(R"({"id":"a","display_name":"A","aliases":[],"launch_kind":"exe","launch_target":"/a","install_source":"s"})"));
  // Cuts off the closing brace and appends a second "id", which shows that a repeated key is
  // refused and does not overwrite the first value.
  EXPECT_FALSE(app_info_from_json(full.substr(0, full.size() - 1) + R"(,"id":"b"})"));
  auto one = app_info_json(*a);
  std::vector<std::string> keys;
  // Collects the keys in the order they are written, because the order of the fields is part of
  // the expected output.
  for (auto it = one.begin(); it != one.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "display_name", "aliases", "launch_kind", "launch_target",
                                            "install_source", "score", "source_confidence"}));
}

TEST(Inventory, EnrichmentAndUsability) {
  // Five raw entries leave two apps. The two Calc entries become one that keeps the aliases of the
  // first, so "dup" is gone. The exe with a missing target is dropped, and so is the .lnk
  // shortcut. The .desktop target is kept although nothing here creates it.
  std::vector<RawApp> raw = {
      {" LibreOffice Calc ", "shortcut", "/x/libreoffice-calc.desktop", "start_menu_shortcut", {"soffice", " "}},
      {"LibreOffice Calc", "shortcut", "/x/libreoffice-calc.desktop", "start_menu_shortcut", {"dup"}},
      {"Gone", "exe", "/nonexistent/gone", "common_install_path", {}},
      {"bad shortcut", "shortcut", "/x/thing.lnk", "start_menu_shortcut", {}},
      {"Libre Office Thing", "command", "run it", "other", {}},
  };
  auto inv = build_inventory(raw);
  ASSERT_EQ(inv.size(), 2u);
  // Gathered last but expected first, as an order by name gives: the space in "Libre Office" sorts
  // before the "O" in "LibreOffice".
  EXPECT_EQ(inv[0].display_name, "Libre Office Thing");
  EXPECT_EQ(inv[0].source_confidence, 0.35f);
  // The command text itself becomes an alias, and "libreoffice" and "libreoffice calc" are added
  // although the raw entry held neither.
  EXPECT_EQ(inv[0].aliases, (std::vector<std::string>{"Libre Office Thing", "libreoffice", "libreoffice calc", "run it"}));
  EXPECT_EQ(inv[1].id, "libreoffice calc|shortcut|/x/libreoffice-calc.desktop");
  // The blank alias is dropped, the file name without its extension is added, and so is
  // "spreadsheet", which the raw entry did not hold.
  EXPECT_EQ(inv[1].aliases,
            (std::vector<std::string>{"LibreOffice Calc", "libreoffice-calc", "soffice", "spreadsheet"}));
}

TEST(Listing, LimitsAndFilter) {
  std::vector<DesktopAppInfo> inv;
  // Counting from 1000 gives names of equal length, tool1000 to tool1119. With the editor below,
  // the inventory holds 121 apps.
  for (int i = 0; i < 120; ++i) inv.push_back(app("tool" + std::to_string(1000 + i), 0.45f));
  inv.push_back(app("Alpha Editor", 0.95f));
  struct Row { std::optional<std::string> query; std::optional<std::size_t> limit; Json query_out; std::size_t total, n; };
  // A missing limit means 20, 0 is raised to 1 and 500 is cut to 100. The total counts matches
  // before the limit: " tool " is trimmed, matches 120 and returns 3. A blank query is the same as
  // none and is reported as null.
  for (const auto& r : std::vector<Row>{{std::nullopt, std::nullopt, nullptr, 121, 20},
                                        {"   ", 0, nullptr, 121, 1},
                                        {std::nullopt, 500, nullptr, 121, 100},
                                        {" tool ", 3, "tool", 120, 3},
                                        {"editor", std::nullopt, "editor", 1, 1},
                                        {"qqq", std::nullopt, "qqq", 0, 0}}) {
    auto j = Json::parse(list_apps_json(inv, r.query, r.limit));
    EXPECT_EQ(j["query"], r.query_out);
    EXPECT_EQ(j["total"], r.total);
    EXPECT_EQ(j["apps"].size(), r.n);
  }
}

TEST(Launch, DescribeAndFromAppInfo) {
  using K = ResolvedLaunch::Kind;
  // Parts with spaces or quotes are quoted, with inner quotes escaped. The empty argument is
  // written as nothing, which leaves two spaces after --calc.
  EXPECT_EQ(describe_launch({K::Direct, "/opt/My App/run", {"--calc", "", "say \"hi\""}}),
            R"("/opt/My App/run" --calc  "say \"hi\"")");
  struct Row { std::string kind, target; ResolvedLaunch expected; };
  // A command is split at spaces into program and arguments, but one of nothing but spaces is kept
  // whole. An unknown kind goes to the shell with its target unsplit.
  for (const auto& r : std::vector<Row>{{"exe", "/usr/bin/x", {K::Direct, "/usr/bin/x", {}}},
                                        {"command", "soffice --calc", {K::Shell, "soffice", {"--calc"}}},
                                        {"command", "   ", {K::Shell, "   ", {}}},
                                        {"weird", "https://example.test", {K::Shell, "https://example.test", {}}}}) {
    DesktopAppInfo a = app("x", 0);
    a.launch_kind = r.kind;
    a.launch_target = r.target;
    EXPECT_EQ(launch_from_app_info(a), r.expected) << r.kind;
  }
  // A returned value means failure and holds the error line; success returns nothing.
  auto err = launch_resolved({K::Direct, "/nonexistent/prog", {}});
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, "Failed to launch /nonexistent/prog: No such file or directory (os error 2)");
}

TEST(Launch, ExecLineParsing) {
  struct Row { std::string exec; std::optional<std::vector<std::string>> args; };
  // A field code standing alone, such as %U, vanishes along with its argument, while %f inside
  // "--file=%f" leaves "--file=". %% stands for one percent sign. A quote that is never closed
  // makes the whole line unusable instead of giving a partial list.
  for (const auto& r : std::vector<Row>{{"xmessage -title \"Hello Note\" %U hi", {{"xmessage", "-title", "Hello Note", "hi"}}},
                                        {"app --file=%f 100%%", {{"app", "--file=", "100%"}}},
                                        {R"("/opt/a b/run" "x\"y")", {{"/opt/a b/run", "x\"y"}}},
                                        {"\"unterminated", std::nullopt}})
    EXPECT_EQ(parse_exec_line(r.exec), r.args) << r.exec;
}

TEST(LaunchCache, TextFormat) {
  LaunchCache cache;
  cache["notepad"] = {{ResolvedLaunch::Kind::Direct, "xdg-open", {"/home/u/a.txt"}}, "notepad", "Notepad", {"gedit"}, {"Notepad"}};
  auto text = launch_cache_text(cache);
  // Pins the layout of the file: two spaces of indent per level, so "launch" sits at four and
  // "kind" at six, with "kind" written first.
  EXPECT_NE(text.find("\n    \"launch\": {\n      \"kind\": \"Direct\""), std::string::npos) << text;
  auto back = launch_cache_from_text(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->at("notepad").launch, cache["notepad"].launch);
  // "program" comes before "kind" here, unlike in the written text, so reading must not depend on
  // the order of keys.
  const std::string entry = R"({"launch":{"program":"p","args":[],"kind":"Shell"},"app_id":"a","display_name":"A","verify_processes":[],"verify_titles":[]})";
  EXPECT_TRUE(launch_cache_from_text("{\"k\":" + entry + "}"));
  std::string bad_kind = entry;
  bad_kind.replace(bad_kind.find("Shell"), 5, "Other");
  EXPECT_FALSE(launch_cache_from_text("{\"k\":" + bad_kind + "}"));
  // Cuts the entry just before its last field and closes the brace again, which leaves valid JSON
  // with one required field missing.
  std::string no_titles = entry.substr(0, entry.find(",\"verify_titles\"")) + "}";
  // One bad entry spoils the whole cache: the complete "ok" entry beside it is not returned.
  EXPECT_FALSE(launch_cache_from_text("{\"ok\":" + entry + ",\"k\":" + no_titles + "}"));
  EXPECT_FALSE(launch_cache_from_text("{\"k\":1}\xff"));
}

TEST(Verification, MatchRunning) {
  struct Row { std::vector<std::string> procs, titles, windows, running; std::optional<std::string> detected; };
  // Titles match as part of a window title without regard to case, and a title match wins over a
  // process match. "Paint" also matches "paintstudio.view.exe", and the answer names the hint, not
  // the process. The empty title hint must be skipped, since it is contained in every window
  // title.
  for (const auto& r : std::vector<Row>{
           {{"soffice"}, {"Calc"}, {"Untitled 1 - LibreOffice CALC"}, {"soffice.bin"}, "Untitled 1 - LibreOffice CALC"},
           {{"Paint"}, {}, {}, {"bash", "paintstudio.view.exe"}, "Paint (process running)"},
           {{"soffice"}, {"Writer"}, {"Calc"}, {"soffice.bin"}, "soffice (process running)"},
           {{"gedit"}, {"", "Notepad"}, {"Terminal"}, {"sleep"}, std::nullopt},
           {{}, {}, {"x"}, {"x"}, std::nullopt}})
    EXPECT_EQ(match_running(r.procs, r.titles, r.windows, r.running), r.detected);
  DesktopAppInfo a = app("Excel", 0);
  a.launch_target = "/opt/office/Excel.bin";
  // The process hint is in lower case, without directory or extension, while the title hint keeps
  // its case.
  auto h = verification_hints(a);
  EXPECT_EQ(h.processes, std::vector<std::string>{"excel"});
  EXPECT_EQ(h.titles, std::vector<std::string>{"Excel"});
}

TEST(Keys, NameTables) {
  struct Press { std::string name; SynthKey key; };
  // A name that is not in the table falls back to its first character, so "ctrl" presses c and
  // "F13" presses F. That is a whole code point, as "őr" shows, not a byte. Names are not trimmed:
  // " enter" presses a space, and so does an empty name.
  for (const auto& r : std::vector<Press>{{"EnTeR", SynthKey::of(NamedKey::Enter)},
                                          {"return", SynthKey::of(NamedKey::Enter)},
                                          {"ESC", SynthKey::of(NamedKey::Escape)},
                                          {"F12", SynthKey::of(NamedKey::F12)},
                                          {"ctrl", SynthKey::of_char(U'c')},
                                          {"F13", SynthKey::of_char(U'F')},
                                          {"A", SynthKey::of_char(U'A')},
                                          {"", SynthKey::of_char(U' ')},
                                          {" enter", SynthKey::of_char(U' ')},
                                          {"őr", SynthKey::of_char(U'ő')}}) {
    SynthKey k = key_press_key(r.name);
    EXPECT_EQ(k.named, r.key.named) << r.name;
    // Compares just the field that named selects: the key code for a named key, the character
    // otherwise.
    EXPECT_EQ(k.named ? static_cast<int>(k.key) : static_cast<int>(k.character),
              r.key.named ? static_cast<int>(r.key.key) : static_cast<int>(r.key.character)) << r.name;
  }
  // A row with neither a key nor a character means that the name must be refused.
  struct Combo { std::string name; std::optional<int> named; std::optional<char32_t> ch; };
  // This table is stricter than the one for single presses: "return", "f5" and "é" are refused
  // here instead of falling back to a character, and "A" becomes a small a.
  for (const auto& r : std::vector<Combo>{{"CTRL", static_cast<int>(NamedKey::Ctrl), {}},
                                          {"control", static_cast<int>(NamedKey::Ctrl), {}},
                                          {"win", static_cast<int>(NamedKey::Meta), {}},
                                          {"A", {}, U'a'},
                                          {"return", {}, {}},
                                          {"f5", {}, {}},
                                          {"é", {}, {}},
                                          {"", {}, {}}}) {
    auto k = key_from_name(r.name);
    if (!r.named && !r.ch) {
      EXPECT_FALSE(k) << r.name;
      // Has to skip the rest, because an empty result must not be read below.
      continue;
    }
    ASSERT_TRUE(k) << r.name;
    if (r.named) {
      EXPECT_EQ(static_cast<int>(k->key), *r.named) << r.name;
    }
    if (r.ch) {
      EXPECT_EQ(k->character, *r.ch) << r.name;
    }
  }
}

// Over-long names and queries are refused before any inventory is gathered or anything is launched.
TEST(Names, LongQueriesAreRefused) {
  // One byte over the limit, the smallest length that is refused. The checks at the end show that
  // the limit itself is still accepted.
  const std::string too_long(kAppQueryMaxBytes + 1, 'a');
  const std::string refusal = "app_query_too_long: an app name or query holds at most 256 bytes";
  struct Row {
    std::string command;
    Json args;
  };
  // The last row has a short name with an over-long appId, so both fields have to be checked.
  for (const auto& r : std::vector<Row>{{"desktop_list_apps", {{"query", too_long}}},
                                        {"app_open", {{"name", too_long}}},
                                        {"desktop_open_app", {{"name", too_long}}},
                                        {"desktop_open_app", {{"name", "calc"}, {"appId", too_long}}}}) {
    EXPECT_EQ(testing::error_line(testing::call(r.command, r.args.dump())), refusal) << r.command;
  }
  EXPECT_EQ(app_query_too_long(std::string(kAppQueryMaxBytes, 'a')), std::nullopt);
  EXPECT_EQ(app_query_too_long(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace varnok::desktop
