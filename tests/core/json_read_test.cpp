/*
 * Tests how call messages are read from JSON text, from the decoder's limits through to the typed
 * arguments built from its tree. Text goes through parse_call_json into an insertion-ordered tree
 * that keeps repeated keys and holds arrays of strings in a compact form. args_detail::read_value
 * then turns that tree into a sorted Json or an argument type, and the results are compared with
 * those from a plain library parse. A separate group covers peek_top_level_string, which works on
 * raw text without building a tree. The tests share no state, so they can run in any order.
 */
#include "core/json_read.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/sheets.hpp"
#include "core/args.hpp"
#include "core/string_list.hpp"

namespace varnok {
namespace {

// Repeats open and close depth times around inner, so nested(2, "[", "]") gives [[1]]. An opener
// may add more than one level: {"k":[ adds two per repeat.
std::string nested(std::size_t depth, std::string_view open, std::string_view close,
                   std::string_view inner = "1") {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += open;
  s += inner;
  for (std::size_t i = 0; i < depth; ++i) s += close;
  return s;
}

// How deep a value nests, walked without recursion.
std::size_t depth_of(const Json& v) {
  std::size_t depth = 0;
  const Json* at = &v;
  // Follows the first child only, so the result is the full depth only for trees that are a single
  // chain. The empty check is needed because an empty container has no first child to step into.
  while (at->is_structured() && !at->empty()) {
    ++depth;
    at = at->is_array() ? &(*at)[0] : &at->begin().value();
  }
  // An empty container ends the loop uncounted and is added here: [[]] gives 1 + 1 = 2, while [7]
  // gives 1 + 0.
  return depth + (at->is_structured() ? 1 : 0);
}

TEST(CallJson, NestingIsBoundedAndDuplicatesStay) {
  const std::string too_deep = "JSON nested deeper than 128 levels";
  struct Row {
    // The error "x" asks for any message containing "parse error"; other non-empty texts must
    // match the whole line.
    std::string name, text, error;  // error empty: parses
  };
  const std::vector<Row> rows = {
      {"arrays at the limit", nested(128, "[", "]"), ""},
      {"objects at the limit", nested(128, R"({"a":)", "}"), ""},
      {"one array past the limit", nested(129, "[", "]"), too_deep},
      {"one object past the limit", nested(129, R"({"a":)", "}"), too_deep},
      // The reported message: about 140 KB of brackets in one bridge message.
      {"140 KB of arrays", nested(70000, "[", "]"), too_deep},
      {"deep inside a call message",
       R"({"cmd":"fs_exists","args":)" + nested(200000, R"({"k":[)", "]}") + "}", too_deep},
      {"deep but unterminated", std::string(300000, '['), too_deep},
      {"wide and shallow",
       "[" +
           [] {
             // Each element adds three levels below the outer array, so 5000 of them never go
             // deeper than 4. The limit therefore concerns containers open at once, not how many
             // the text holds.
             std::string s;
             for (int i = 0; i < 5000; ++i) s += std::string(i ? "," : "") + R"({"x":[1,2,{"y":null}]})";
             return s;
           }() +
           "]",
       ""},
      {"not JSON", "{\"a\":", "x"},
  };
  for (const auto& row : rows) {
    auto parsed = parse_call_json(row.text);
    if (row.error.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a successful parse.
      EXPECT_TRUE(parsed.has_value()) << row.name << ": " << parsed.error().line;
    } else if (row.error == "x") {
      ASSERT_FALSE(parsed.has_value()) << row.name;
      EXPECT_NE(parsed.error().line.find("parse error"), std::string::npos) << parsed.error().line;
    } else {
      // ASSERT leaves the test here if parsing succeeded, since the next line needs an error to
      // read. The unterminated row expects the depth error too, so the limit must be reported
      // before the missing brackets are noticed.
      ASSERT_FALSE(parsed.has_value()) << row.name;
      EXPECT_EQ(parsed.error().line, row.error) << row.name;
    }
  }

  // Repeated keys must survive at the top level and inside an array element, in their written
  // order, through both parsing and encoding.
  auto dup = parse_call_json(R"({"b":1,"a":[{"x":1,"x":2}],"b":3})");
  ASSERT_TRUE(dup.has_value());
  EXPECT_EQ(encode(*dup), R"({"b":1,"a":[{"x":1,"x":2}],"b":3})");
}

TEST(CallJson, JsonParametersConvertWithoutRecursion) {
  // Built in code, so it never passed the parser's limit; the conversion must still not recurse.
  OrderedJson deep = 7;
  for (int i = 0; i < 100000; ++i) {
    // Every pass wraps the previous tree once: i = 0 puts 7 in an array, and i = 99999 makes the
    // outermost container an object, for 100000 levels in all.
    OrderedJson outer = (i % 2 == 0) ? OrderedJson::array() : OrderedJson::object();
    if (outer.is_array()) {
      outer.push_back(std::move(deep));
    } else {
      // The ordered object type derives from this vector, so the cast reaches emplace_back
      // directly. Moving matters in both branches: a copy would walk the whole tree built so far
      // and recurse as deep as it goes.
      auto& entries = static_cast<std::vector<std::pair<const std::string, OrderedJson>>&>(
          outer.get_ref<OrderedJson::object_t&>());
      entries.emplace_back("k", std::move(deep));
    }
    deep = std::move(outer);
  }
  Json converted;
  // read_value returns an error line on failure and nothing on success, so false means the
  // conversion worked.
  EXPECT_FALSE(args_detail::read_value(deep, converted));
  EXPECT_EQ(depth_of(converted), 100000u);

  // The first "z" is dropped whole rather than merged, which is why its "a" and "b" are missing
  // from the result.
  auto parsed = parse_call_json(R"({"z":{"b":[1,{"d":2,"c":3}],"a":null},"y":"t","z":{"q":true}})");
  ASSERT_TRUE(parsed.has_value());
  Json sorted;
  EXPECT_FALSE(args_detail::read_value(*parsed, sorted));
  EXPECT_EQ(sorted.dump(), R"({"y":"t","z":{"q":true}})");  // keys sorted, the last of a repeated key wins
  auto nested_ok = parse_call_json(R"({"m":{"b":[1,{"d":2,"c":3}],"a":null}})");
  ASSERT_TRUE(nested_ok.has_value());
  // The target still holds the previous result, and the read must replace it. Keys are sorted at
  // every level, while array elements keep their order.
  EXPECT_FALSE(args_detail::read_value(*nested_ok, sorted));
  EXPECT_EQ(sorted.dump(), R"({"m":{"a":null,"b":[1,{"c":3,"d":2}]}})");
}


// What one reader makes of a value: its error line, or the value it decoded, written out.
template <class T>
std::string read_as(const OrderedJson& v) {
  T out{};
  if (auto e = args_detail::read_value(v, out)) return "error: " + *e;
  // Brackets each element so that neighbours cannot run together: ["a","b"] becomes [<a><b>], and
  // [""] becomes [<>], distinct from the empty list's [].
  auto texts = [](const auto& list) {
    std::string s = "[";
    for (std::size_t i = 0; i < list.size(); ++i) s += "<" + std::string(list[i]) + ">";
    return s + "]";
  };
  // if constexpr compiles only the branch for T, which lets each one use members the other types
  // lack.
  if constexpr (std::is_same_v<T, sheets::CellEdit>) {
    return out.ref + "=" + out.value;
  } else if constexpr (std::is_same_v<T, sheets::AggSpec>) {
    // An absent optional prints as "-", so an op of sum alone reads sum/-/-.
    return out.op + "/" + out.column.value_or("-") + "/" + out.as.value_or("-");
  } else if constexpr (std::is_same_v<T, std::vector<sheets::CellEdit>>) {
    std::string s;
    for (const auto& c : out) s += c.ref + "=" + c.value + ";";
    return s;
  } else if constexpr (std::is_same_v<T, Json>) {
    return out.dump();
  } else if constexpr (std::is_same_v<T, std::vector<Json>>) {
    return Json(out).dump();
  } else if constexpr (std::is_same_v<T, std::string>) {
    return out;
  } else if constexpr (std::is_same_v<T, Usize>) {
    return std::to_string(out.value);
  } else if constexpr (std::is_same_v<T, TextMap> || std::is_same_v<T, Bytes>) {
    // The element count alone represents these two types in the comparison.
    return std::to_string(out.size());
  } else if constexpr (std::is_same_v<T, sheets::SheetRows> || std::is_same_v<T, Rows>) {
    std::string s;
    for (std::size_t i = 0; i < out.size(); ++i) s += texts(out[i]);
    return s;
  } else if constexpr (std::is_same_v<T, std::optional<std::vector<std::string>>>) {
    // "none" keeps an unset optional apart from a list that is present but empty, which prints [].
    return out ? texts(*out) : "none";
  } else {
    return texts(out);
  }
}

// The order is fixed, so two results compare reader by reader. A new argument type needs an entry
// here and, unless it prints as a flat list of strings, its own branch in read_as.
std::vector<std::string> read_by_every_reader(const OrderedJson& v) {
  return {read_as<std::vector<std::string>>(v), read_as<std::optional<std::vector<std::string>>>(v),
          read_as<sheets::CellEdit>(v),         read_as<sheets::AggSpec>(v),
          read_as<std::vector<sheets::CellEdit>>(v), read_as<Json>(v),
          read_as<std::vector<Json>>(v),        read_as<std::string>(v),
          read_as<Usize>(v),                    read_as<TextMap>(v),
          read_as<Bytes>(v),                    read_as<Rows>(v),
          read_as<sheets::SheetRows>(v)};
}

TEST(CallJson, StringListsReadAsTheArraysTheyStandFor) {
  // Each text is read by every kind of argument reader, once from the call decoder's tree (where arrays of
  // strings are compact lists) and once from the library's own tree: values and error lines must agree.
  const std::vector<std::string> texts = {
      R"(["a"])",
      R"([""])",
      R"(["A1","x"])",
      R"(["A1"])",
      R"(["sum","amount","total"])",
      R"(["a","b","c","d"])",
      R"(["7"])",
      R"(["é \u0000 \"q\" \\ \n"])",
      R"([["A1","x"],["B2","y"]])",
      R"([["a","b"],[],["c"]])",
      R"([["a","b"],["c",1]])",
      R"([["a"],"b"])",
      R"(["a",["b"]])",
      R"(["a",1])",
      R"([1,"a"])",
      R"(["a",null])",
      R"([null,"a"])",
      R"(["a",{"x":"y"}])",
      R"([[["a","b"]],[["c"]]])",
      R"([{"ref":"A1","value":"v"},["B1","w"]])",
      R"({"ref":"A1","value":"v","more":["p","q"]})",
      R"({"op":["sum"]})",
      R"([])",
      R"("s")",
  };
  for (const auto& text : texts) {
    auto compact = parse_call_json(text);
    ASSERT_TRUE(compact.has_value()) << text;
    const auto plain = OrderedJson::parse(text);
    // Readers that reject a text contribute their error line, so a mismatch in wording fails just
    // as a mismatch in value does.
    EXPECT_EQ(read_by_every_reader(*compact), read_by_every_reader(plain)) << text;
    EXPECT_EQ(args_detail::to_sorted(*compact), args_detail::to_sorted(plain)) << text;
  }

  // The compact form is what the decoder builds, and an array that holds anything else stays an array.
  const std::vector<std::pair<std::string, bool>> forms = {
      {R"(["a","b"])", true}, {R"([""])", true}, {"[]", false}, {R"(["a",1])", false}, {R"([1,"a"])", false},
      {R"(["a",[]])", false}, {R"(["a",{}])", false}};
  // The parse result is dereferenced unchecked, so every text in forms must be valid JSON. An
  // empty array stays an array, while one holding a single empty string becomes a list.
  for (const auto& [text, listed] : forms) EXPECT_EQ(is_string_list(*parse_call_json(text)), listed) << text;
  auto nested = parse_call_json(R"({"rows":[["a","b"],["c"]]})");
  ASSERT_TRUE(nested.has_value());
  // The outer array holds arrays, not strings, so it stays an ordinary array and can be indexed;
  // each row inside it is a compact list, read through StringList.
  EXPECT_TRUE(is_string_list((*nested)["rows"][1]));
  EXPECT_EQ(StringList((*nested)["rows"][0])[1], "b");
}

}  // namespace
}  // namespace varnok

namespace varnok {
namespace {

// The name of a call found without reading its arguments: only the top level counts, strings that hold
// brackets or quotes are skipped whole, and a name that would need decoding is not guessed at.
TEST(PeekTopLevelString, FindsTheFirstPlainStringMember) {
  struct Row {
    std::string text;
    std::optional<std::string> expected;
  };
  // A non-string "cmd" is passed over and the search goes on, so 1 then "second" gives "second".
  // Among plain strings the first wins, unlike the sorted conversion, where the last does. An
  // escape in the key or the value gives nullopt, as do a top-level array and text that ends
  // early.
  const std::vector<Row> rows = {
      {R"({"cmd":"a"})", "a"},
      {R"({"args":{"x":"}\"{","y":[1,{"cmd":"inner"}]},"cmd":"outer"})", "outer"},
      {R"({"cmd":1,"cmd":"second"})", "second"},
      {R"({"cmd":"a","cmd":"b"})", "a"},
      {R"( { "x" : -1.5e3 , "t":true,"cmd" : "c" } )", "c"},
      {R"({"cmd":"fs\u005fexists"})", std::nullopt},
      {R"({"c\u006dd":"x"})", std::nullopt},
      {R"({"args":{"cmd":"inner"}})", std::nullopt},
      {R"(["cmd","a"])", std::nullopt},
      {R"({"args":[1,2)", std::nullopt},
      {R"({"cmd":"unterminated)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) {
    const auto got = peek_top_level_string(row.text, "cmd");
    // A found name is turned into a std::string so that both sides of the comparison are the same
    // optional type.
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, row.expected) << row.text;
  }
}

}  // namespace
}  // namespace varnok
