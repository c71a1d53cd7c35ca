#include "core/json_read.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/args.hpp"

namespace varnok {
namespace {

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
  while (at->is_structured() && !at->empty()) {
    ++depth;
    at = at->is_array() ? &(*at)[0] : &at->begin().value();
  }
  return depth + (at->is_structured() ? 1 : 0);
}

TEST(CallJson, NestingIsBoundedAndDuplicatesStay) {
  const std::string too_deep = "JSON nested deeper than 128 levels";
  struct Row {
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
      EXPECT_TRUE(parsed.has_value()) << row.name << ": " << parsed.error().line;
    } else if (row.error == "x") {
      ASSERT_FALSE(parsed.has_value()) << row.name;
      EXPECT_NE(parsed.error().line.find("parse error"), std::string::npos) << parsed.error().line;
    } else {
      ASSERT_FALSE(parsed.has_value()) << row.name;
      EXPECT_EQ(parsed.error().line, row.error) << row.name;
    }
  }

  auto dup = parse_call_json(R"({"b":1,"a":[{"x":1,"x":2}],"b":3})");
  ASSERT_TRUE(dup.has_value());
  EXPECT_EQ(encode(*dup), R"({"b":1,"a":[{"x":1,"x":2}],"b":3})");
}

TEST(CallJson, JsonParametersConvertWithoutRecursion) {
  // Built in code, so it never passed the parser's limit; the conversion must still not recurse.
  OrderedJson deep = 7;
  for (int i = 0; i < 100000; ++i) {
    OrderedJson outer = (i % 2 == 0) ? OrderedJson::array() : OrderedJson::object();
    if (outer.is_array()) {
      outer.push_back(std::move(deep));
    } else {
      auto& entries = static_cast<std::vector<std::pair<const std::string, OrderedJson>>&>(
          outer.get_ref<OrderedJson::object_t&>());
      entries.emplace_back("k", std::move(deep));
    }
    deep = std::move(outer);
  }
  Json converted;
  EXPECT_FALSE(args_detail::read_value(deep, converted));
  EXPECT_EQ(depth_of(converted), 100000u);

  auto parsed = parse_call_json(R"({"z":{"b":[1,{"d":2,"c":3}],"a":null},"y":"t","z":{"q":true}})");
  ASSERT_TRUE(parsed.has_value());
  Json sorted;
  EXPECT_FALSE(args_detail::read_value(*parsed, sorted));
  EXPECT_EQ(sorted.dump(), R"({"y":"t","z":{"q":true}})");  // keys sorted, the last of a repeated key wins
  auto nested_ok = parse_call_json(R"({"m":{"b":[1,{"d":2,"c":3}],"a":null}})");
  ASSERT_TRUE(nested_ok.has_value());
  EXPECT_FALSE(args_detail::read_value(*nested_ok, sorted));
  EXPECT_EQ(sorted.dump(), R"({"m":{"a":null,"b":[1,{"c":3,"d":2}]}})");
}

}  // namespace
}  // namespace varnok
