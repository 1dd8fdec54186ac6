// The shared record: its rules, its text form and the tolerant reader.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "net/record.hpp"

namespace vamro::signin {
namespace {

// Holds no quote or backslash, so the tests can paste it into JSON text without escaping, and its
// 21 bytes clear the 16-byte minimum. Tests that vary something else use it so that the token is
// not the reason for a refusal.
const std::string kToken = "abcdefghij-_.~+/=0123";  // 21 bytes, every allowed kind

// The rows fix the rule at 1 to 64 bytes of ASCII letters, digits, '-' and '_'. 64 letters pass
// and 65 fail; a dot, slash, space, line break or accented letter is enough to refuse the id. The
// token is valid throughout, so the id alone decides the result.
TEST(SharedRecord, UserIdRule) {
  struct Case {
    std::string id;
    bool ok;
  } cases[] = {
      {std::string(64, 'a'), true}, {std::string(65, 'a'), false}, {"", false},
      {"Az-09_x", true},           {"a.b", false},                 {"a b", false},
      {"\xC3\xA9t\xC3\xA9", false}, {"a\nb", false},                {"a/b", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(new_shared_record(c.id, kToken).has_value(), c.ok) << "user id '" << c.id << "'";
  }
}

// Both length limits are inclusive: 16 and 4096 bytes pass, 15 and 4097 fail. The rows with a
// forbidden character are longer than 16 bytes, so they fail on the character and not on the
// length.
TEST(SharedRecord, RefreshTokenRule) {
  struct Case {
    std::string token;
    bool ok;
  } cases[] = {
      {std::string(16, 'x'), true},   {std::string(4096, 'x'), true}, {std::string(15, 'x'), false},
      {std::string(4097, 'x'), false}, {"", false},                    {"abcdefghijklmno p", false},
      {"abcdefghijklmnop!", false},    {"abcdefghijklmnop,", false},    {"+-./=_~azAZ09+-./=_~", true},
      {"abcdefghijklmnop\xC3\xA9", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(new_shared_record("u1", c.token).has_value(), c.ok) << "token '" << c.token << "'";
  }
  EXPECT_TRUE(is_token_text(""));  // only the length rule excludes the empty text
}

TEST(SharedRecord, NewRecordIsVersionOneStampedNow) {
  // The two clock readings bracket the stamp. The comparisons below include equality because all
  // three readings can fall in the same millisecond.
  const int64_t before = now_millis();
  auto r = new_shared_record("user-7", kToken);
  const int64_t after = now_millis();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->v, 1);
  EXPECT_EQ(r->user_id, "user-7");
  EXPECT_EQ(r->refresh_token, kToken);
  EXPECT_GE(r->updated_at, before);
  EXPECT_LE(r->updated_at, after);
}

// Seconds and nanoseconds combine to whole milliseconds, with times before the epoch clamped to 0.
// (-1, 999999999) is one nanosecond before it: -1000 + 999 gives -1, which becomes 0. (1,
// 999999999) gives 1000 + 999 = 1999, dropping the rest.
TEST(SharedRecord, ClockBeforeTheEpochReadsZero) {
  EXPECT_EQ(millis_from_timespec(-1, 999999999), 0);
  EXPECT_EQ(millis_from_timespec(-86400, 0), 0);
  EXPECT_EQ(millis_from_timespec(0, 999999), 0);
  EXPECT_EQ(millis_from_timespec(1, 999999999), 1999);
  EXPECT_EQ(millis_from_timespec(1700000000, 123456789), 1700000000123);
}

TEST(SharedRecord, TextForm) {
  // Compares the exact text: this key order, no spaces, and the '/' in the token written bare,
  // although JSON would also allow it escaped.
  EXPECT_EQ(shared_record_to_json({1, "u_1", kToken, 0}),
            R"({"v":1,"user_id":"u_1","refresh_token":")" + kToken + R"(","updated_at":0})");
  // A negative stamp is written as it stands; the clamp to 0 belongs to the clock conversion, not
  // to the writer.
  EXPECT_EQ(shared_record_to_json({1, "u", kToken, -42}),
            R"({"v":1,"user_id":"u","refresh_token":")" + kToken + R"(","updated_at":-42})");
  const SharedRecord r{1, "someone", kToken, 1767168000123};
  auto back = parse_shared_record(shared_record_to_json(r));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->user_id, r.user_id);
  EXPECT_EQ(back->refresh_token, r.refresh_token);
  EXPECT_EQ(back->updated_at, r.updated_at);
}

// Accepted are an object with its keys in any order and an array read by position as v, user_id,
// refresh_token and an optional updated_at. Unknown keys are skipped with their content, but a key
// repeated at the top level refuses the whole text, even an unknown one. Leaving updated_at out
// gives 0, whereas null, 1.5 or 9223372036854775808, one past the int64_t maximum, refuses the
// record.
TEST(SharedRecord, TolerantReader) {
  const std::string t = "\"" + kToken + "\"";
  // The bracket rows must come back as none and not exhaust the stack: the balanced one nests 1 <<
  // 19 = 524288 levels.
  struct Case {
    // Failure messages print this name and not the text, which reaches 1 MiB in some rows.
    const char* name;
    std::string text;
    std::optional<int64_t> updated_at;  // nullopt: reads as none
  } cases[] = {
      {"object", R"({"v":1,"user_id":"u","refresh_token":)" + t + R"(,"updated_at":5})", 5},
      {"keys in any order", R"({"updated_at":6,"refresh_token":)" + t + R"(,"user_id":"u","v":1})", 6},
      {"extra key", R"({"v":1,"user_id":"u","refresh_token":)" + t + R"(,"updated_at":5,"x":[1,{"y":2}]})", 5},
      {"repeats inside a skipped value", R"({"x":{"a":1,"a":2},"v":1,"user_id":"u","refresh_token":)" + t + "}", 0},
      {"no updated_at", R"({"v":1,"user_id":"u","refresh_token":)" + t + "}", 0},
      {"negative updated_at", R"({"v":1,"user_id":"u","refresh_token":)" + t + R"(,"updated_at":-9})", -9},
      {"whitespace around", " \t\r\n" R"({"v":1,"user_id":"u","refresh_token":)" + t + "}\n", 0},
      {"array of four", R"([1,"u",)" + t + ",7]", 7},
      {"array of three", R"([1,"u",)" + t + "]", 0},
      {"v 2", R"({"v":2,"user_id":"u","refresh_token":)" + t + "}", std::nullopt},
      {"v 1.0", R"({"v":1.0,"user_id":"u","refresh_token":)" + t + "}", std::nullopt},
      {"v as text", R"({"v":"1","user_id":"u","refresh_token":)" + t + "}", std::nullopt},
      {"v 256", R"({"v":256,"user_id":"u","refresh_token":)" + t + "}", std::nullopt},
      {"v -1", R"({"v":-1,"user_id":"u","refresh_token":)" + t + "}", std::nullopt},
      {"user_id repeated", R"({"v":1,"user_id":"u","user_id":"w","refresh_token":)" + t + "}", std::nullopt},
      {"other key repeated", R"({"v":1,"x":1,"x":2,"user_id":"u","refresh_token":)" + t + "}", std::nullopt},
      {"no v", R"({"user_id":"u","refresh_token":)" + t + "}", std::nullopt},
      {"no user_id", R"({"v":1,"refresh_token":)" + t + "}", std::nullopt},
      {"no refresh_token", R"({"v":1,"user_id":"u"})", std::nullopt},
      {"null updated_at", R"({"v":1,"user_id":"u","refresh_token":)" + t + R"(,"updated_at":null})", std::nullopt},
      {"updated_at 1.5", R"({"v":1,"user_id":"u","refresh_token":)" + t + R"(,"updated_at":1.5})", std::nullopt},
      {"updated_at past 64 bits",
       R"({"v":1,"user_id":"u","refresh_token":)" + t + R"(,"updated_at":9223372036854775808})", std::nullopt},
      {"user_id breaks its rule", R"({"v":1,"user_id":"a.b","refresh_token":)" + t + "}", std::nullopt},
      {"token too short", R"({"v":1,"user_id":"u","refresh_token":"short"})", std::nullopt},
      {"array of five", R"([1,"u",)" + t + ",7,8]", std::nullopt},
      {"array of two", R"([1,"u"])", std::nullopt},
      {"trailing characters", R"({"v":1,"user_id":"u","refresh_token":)" + t + "}x", std::nullopt},
      {"two values", R"({"v":1,"user_id":"u","refresh_token":)" + t + "} {}", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF" R"({"v":1,"user_id":"u","refresh_token":)" + t + "}", std::nullopt},
      {"empty", "", std::nullopt},
      {"not JSON", "hello", std::nullopt},
      {"null", "null", std::nullopt},
      {"a string", t, std::nullopt},
      {"cut short", R"({"v":1,"user_id":"u","refresh_token":)" + t, std::nullopt},
      {"not UTF-8", "{\"v\":1,\"user_id\":\"u\xff\",\"refresh_token\":" + t + "}", std::nullopt},
      {"1 MiB of opening brackets", std::string(1 << 20, '['), std::nullopt},
      {"1 MiB deep", std::string(1 << 19, '[') + std::string(1 << 19, ']'), std::nullopt},
      {"1 MiB user id", R"({"v":1,"user_id":")" + std::string(1 << 20, 'u') + R"(","refresh_token":)" + t + "}",
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parse_shared_record(c.text);
    // This has to be an ASSERT: if a text that should be refused were accepted, the block below
    // would dereference an empty updated_at. A mismatch ends the whole test, so later rows do not
    // run.
    ASSERT_EQ(r.has_value(), c.updated_at.has_value()) << c.name;
    if (r) {
      EXPECT_EQ(r->v, 1) << c.name;
      EXPECT_EQ(r->user_id, "u") << c.name;
      EXPECT_EQ(r->refresh_token, kToken) << c.name;
      EXPECT_EQ(r->updated_at, *c.updated_at) << c.name;
    }
  }
}

}  // namespace
}  // namespace vamro::signin
