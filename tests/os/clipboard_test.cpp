/*
 * Sets, reads back and compares clipboard text against a running X server, then sends a
 * notification whose title starts with a dash.
 */
#include <gtest/gtest.h>

#include "support/support.hpp"

namespace varnok {
namespace {

using testing::answer_of;
using testing::call;

TEST(Clipboard, RoundTripsTextWithQuotesUnderX) {
  testing::XServer x;
  const std::string text = "  it's \u2018quoted\u2019 \"twice\" $HOME `x`\nline two  ";
  auto set = call("clipboard_set", Json{{"text", text}}.dump());
  ASSERT_TRUE(set.ok) << set.json;
  EXPECT_TRUE(answer_of(set).is_null());
  auto got = call("clipboard_get");
  ASSERT_TRUE(got.ok) << got.json;
  // The two spaces at either end are gone; the inner line break stays.
  EXPECT_EQ(answer_of(got), "it's \u2018quoted\u2019 \"twice\" $HOME `x`\nline two");
  ASSERT_TRUE(call("send_notification", Json{{"title", "-it's"}, {"message", "done"}}.dump()).ok);
}

}  // namespace
}  // namespace varnok
