// The page API's one-string message and the fast reader of its arguments.
#include <gtest/gtest.h>

#include "invoke_message.hpp"

namespace {

using webview::Json;

// Twenty characters, placed in front of a message without a separator.
constexpr std::string_view kKey = "0123456789abcdefghij";

// Builds the wire form: the key, one letter for the kind of body ("a" for JSON arguments, "b" for
// raw bytes), then the command name as a quoted JSON string with the body straight after it.
std::string message(std::string_view kind, std::string_view rest) {
  return std::string(kKey) + std::string(kind) + std::string(rest);
}

// The parts are checked in the order they stand, so the refusal names the first bad one: key,
// kind, name, body. The key must match exactly; one row differs only in the case of its last
// letter. Half a surrogate pair makes a name or an argument text invalid, and a raw body can't
// hold a code point above U+00FF, since each one stands for a single byte.
TEST(InvokeMessage, RefusalsAndWhatTheyName) {
  struct Case {
    std::string text;
    const char* refusal;
  } cases[] = {
      {"", "invoke refused: the message carries no valid invoke key"},
      {"a\"app:name\"{}", "invoke refused: the message carries no valid invoke key"},
      {"0123456789abcdefghiJa\"app:name\"{}", "invoke refused: the message carries no valid invoke key"},
      {std::string(kKey), "invoke refused: the message carries no valid invoke key"},
      {message("c", "\"app:name\"{}"), "invoke refused: not an invoke message"},
      {message("a", ""), "invoke refused: no command name"},
      {message("a", "app:name{}"), "invoke refused: no command name"},
      {message("a", "\"app:name{}"), "invoke refused: no command name"},
      {message("a", "\"\\ud800\"{}"), "invoke refused: no command name"},
      {message("a", "\"app:name\""), "invoke refused: the arguments are not JSON"},
      {message("a", "\"app:name\"{\"text\":\"\\ud83d\"}"), "invoke refused: the arguments are not JSON"},
      {message("a", "\"app:name\"{\"a\":1"), "invoke refused: the arguments are not JSON"},
      {message("a", "\"app:name\"{\"a\":\"\xff\"}"), "invoke refused: the arguments are not JSON"},
      {message("b", "\"app:name\"\xc4\x80"), "invoke refused: malformed raw body"},  // U+0100
      {message("b", "\"app:name\"\xff"), "invoke refused: malformed raw body"},
  };
  for (const auto& c : cases) {
    // The key is passed in as the expected value, so a message without it fails before its kind or
    // command is looked at.
    auto decoded = webview::decode_invoke_message(c.text, kKey);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error(), c.refusal) << c.text;
  }
}

TEST(InvokeMessage, NamesAreWholeJsonStringsAndBodiesFollowThem) {
  // The name ends at its first unescaped quote and its escapes are decoded. The quote and braces
  // inside the argument string must not be taken for structure.
  auto call = webview::decode_invoke_message(message("a", R"("vamro_app_ready\ufffdx"{"k":"\"{}"})"), kKey);
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->command, "vamro_app_ready\xef\xbf\xbdx");
  EXPECT_EQ(std::get<Json>(call->body), Json::parse(R"({"k":"\"{}"})"));

  auto quoted = webview::decode_invoke_message(message("a", R"("say \"hi\"\\"{})"), kKey);
  ASSERT_TRUE(quoted) << quoted.error();
  EXPECT_EQ(quoted->command, "say \"hi\"\\");

  // A raw body of every byte value, U+0000 included, one code point each.
  std::string raw;
  std::vector<uint8_t> bytes;
  // Values below 0x80 stand for themselves; the others become the two-byte UTF-8 form of the same
  // code point. For 0xE9 that is 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9. Decoding has to turn
  // the pair back into the one byte 0xE9.
  for (int b = 0; b < 256; ++b) {
    bytes.push_back(static_cast<uint8_t>(b));
    if (b < 0x80) {
      raw += static_cast<char>(b);
    } else {
      raw += static_cast<char>(0xC0 | (b >> 6));
      raw += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  auto rawcall = webview::decode_invoke_message(message("b", "\"x:y\"" + raw), kKey);
  ASSERT_TRUE(rawcall) << rawcall.error();
  EXPECT_EQ(std::get<std::vector<uint8_t>>(rawcall->body), bytes);
}

// The fast reader gives what the JSON library's own parser gives.
TEST(InvokeMessage, ArgumentsReadAsTheJsonLibraryReadsThem) {
  // Covers the places where two readers could part ways: the ends of the 64-bit integer ranges,
  // integers beyond them, exponents, repeated keys, surrogate pairs and surrounding blanks.
  const char* texts[] = {
      "{}", "[]", "null", "true", "0", "-0", "5", "-5", "1.5", "1e3", "18446744073709551615", "-9223372036854775808",
      "184467440737095516160", "123456789012345678901234567890", R"({"a":{"b":[1,-2,2.5,"x",null,false]}})",
      R"({"dup":1,"dup":2})", R"({"s":"\u00e9\ud83d\ude00\n"})", " { \"spaced\" : [ ] } ",
  };
  for (const char* text : texts) {
    auto fast = webview::parse_arguments(text);
    ASSERT_TRUE(fast) << text;
    Json slow = Json::parse(text);
    // Equality alone isn't enough, because numbers of different kinds can compare equal, as the
    // zeros of "-0" do; hence the type check below.
    EXPECT_EQ(*fast, slow) << text;
    // "-0" is the one text whose integer kind differs (unsigned 0 against
    // signed 0); every argument reader takes both as zero.
    if (std::string_view(text) != "-0") EXPECT_EQ(fast->type(), slow.type()) << text;
  }
  // Besides broken syntax this holds half a surrogate pair, an overlong UTF-8 form of "/" and text
  // left over after a complete value.
  for (const char* bad : {"", "{", "{'a':1}", "[1,]", "nan", "\"\\ud800\"", "\"\xc0\xaf\"", "{} x"}) {
    EXPECT_FALSE(webview::parse_arguments(bad)) << bad;
  }
}

// Arrays and objects nest at most kMaxArgumentDepth deep, on the fast reader
// and on the JSON library's reader alike (which takes over for integers
// beyond 64 bits): the value of an accepted text is copied and written back
// like any other, a deeper one is refused before anything reads it.
TEST(InvokeMessage, ArgumentsNestAtMostTheDepthLimit) {
  constexpr size_t kLimit = webview::kMaxArgumentDepth;
  // arrays(3, "1") gives [[[1]]]; with an empty inner text the innermost array is empty but still
  // counts as a level.
  auto arrays = [](size_t levels, std::string_view inner) {
    return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
  };
  // objects(2) gives {"k":{"k":1}}.
  auto objects = [](size_t levels) {
    std::string text;
    for (size_t i = 0; i < levels; ++i) text += "{\"k\":";
    return text + "1" + std::string(levels, '}');
  };
  const std::string huge = "18446744073709551616";  // 2^64: only the JSON library reads it
  // The enclosing arguments object is a level of its own, so kLimit - 1 levels of payload reach
  // the limit exactly. Rows with the huge integer add an array around it, which leaves kLimit - 2
  // for the rest: 1 + 1 + (kLimit - 2) = kLimit. The 400,000-deep rows must come back as an
  // ordinary refusal, not exhaust the stack.
  struct Case {
    const char* what;
    std::string payload;  // the value of "payload" in {"event":"e","payload":...}: one more level
    bool accepted;
  } cases[] = {
      {"arrays at the limit", arrays(kLimit - 1, "1"), true},
      {"arrays at the limit, the innermost empty", arrays(kLimit - 1, ""), true},
      {"objects at the limit", objects(kLimit - 1), true},
      {"a huge integer, arrays at the limit", "[" + huge + "," + arrays(kLimit - 2, "") + "]", true},
      {"a huge integer, objects at the limit", "[" + huge + "," + objects(kLimit - 2) + "]", true},
      {"arrays one deeper", arrays(kLimit, "1"), false},
      {"arrays one deeper, the innermost empty", arrays(kLimit, ""), false},
      {"objects one deeper", objects(kLimit), false},
      {"a huge integer, arrays one deeper", "[" + huge + "," + arrays(kLimit - 1, "") + "]", false},
      {"a huge integer, objects one deeper", "[" + huge + "," + objects(kLimit - 1) + "]", false},
      {"arrays 400,000 deep", arrays(400000, ""), false},
      {"a huge integer, arrays 400,000 deep", "[" + huge + "," + arrays(400000, "") + "]", false},
      {"a huge integer, objects 400,000 deep", "[" + huge + "," + objects(400000) + "]", false},
  };
  for (const auto& c : cases) {
    std::string arguments = "{\"event\":\"e\",\"payload\":" + c.payload + "}";
    auto decoded = webview::decode_invoke_message(message("a", "\"event:emit\"" + arguments), kKey);
    if (!c.accepted) {
      EXPECT_FALSE(decoded) << c.what;
      // EXPECT_FALSE lets the test go on, so the error is read only if there is one.
      if (!decoded) {
        EXPECT_EQ(decoded.error(), "invoke refused: the arguments are not JSON") << c.what;
      }
    } else if (!decoded) {
      // Records the failure and moves on to the next row, where ASSERT would end the test.
      ADD_FAILURE() << c.what << ": " << decoded.error();
    } else {
      auto payload = webview::arg_json("event:emit", decoded->body, "payload");
      ASSERT_TRUE(payload) << c.what;
      // Comparing the written text runs the accepted value through extraction and serialisation at
      // full depth, not just through parsing.
      EXPECT_EQ(payload->dump(), Json::parse(c.payload).dump()) << c.what;
    }
  }
}

}  // namespace
