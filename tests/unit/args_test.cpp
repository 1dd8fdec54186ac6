#include <gtest/gtest.h>

#include <cfloat>

#include "args.hpp"
#include "main/commands.hpp"

namespace {

using webview::Body;
using webview::Json;

Body obj(const char* json) { return Json::parse(json); }
const Body kRaw = std::vector<uint8_t>{1, 2, 3};

TEST(Args, RequiredText) {
  EXPECT_EQ(webview::arg_required_text("tts_speak", obj(R"({"text":"hi"})"), "text").value(), "hi");
  struct Case {
    Body body;
    const char* reason;
  } failures[] = {
      {obj("{}"), "missing required key"},
      {obj(R"({"text":null})"), "missing required key"},
      {obj(R"({"text":5})"), "invalid type: an integer, expected a string"},
      {obj(R"({"text":["a"]})"), "invalid type: an array, expected a string"},
      {kRaw, "the arguments are a raw body, not a JSON object"},
      {obj("[1,2]"), "missing required key"},
  };
  for (const auto& f : failures) {
    auto r = webview::arg_required_text("tts_speak", f.body, "text");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string("invalid args `text` for command `tts_speak`: ") + f.reason);
  }
}

TEST(Args, OptionalKindsTreatAbsentAndNullAlike) {
  for (const char* json : {"{}", R"({"k":null})"}) {
    EXPECT_FALSE(webview::arg_text("c", obj(json), "k").value().has_value());
    EXPECT_FALSE(webview::arg_number("c", obj(json), "k").value().has_value());
    EXPECT_FALSE(webview::arg_unsigned("c", obj(json), "k").value().has_value());
  }
  EXPECT_EQ(*webview::arg_number("c", obj(R"({"k":-1.5})"), "k").value(), -1.5);
  EXPECT_EQ(*webview::arg_number("c", obj(R"({"k":7})"), "k").value(), 7.0);
  EXPECT_FALSE(webview::arg_number("c", obj(R"({"k":"7"})"), "k"));
  EXPECT_FALSE(webview::arg_text("c", kRaw, "k"));
}

TEST(Args, UnsignedIntegerRange) {
  struct Case {
    const char* json;
    bool ok;
    uint64_t value;
  } cases[] = {
      {R"({"total":0})", true, 0},
      {R"({"total":18446744073709551615})", true, UINT64_MAX},
      {R"({"total":-1})", false, 0},
      {R"({"total":1.5})", false, 0},
      {R"({"total":18446744073709551616})", false, 0},
      {R"({"total":"12"})", false, 0},
      {R"({"total":true})", false, 0},
  };
  for (const auto& c : cases) {
    auto r = webview::arg_unsigned("vamro_sanvek_begin", obj(c.json), "total");
    ASSERT_EQ(r.ok(), c.ok) << c.json;
    if (c.ok) {
      EXPECT_EQ(*r.value(), c.value);
    } else {
      EXPECT_TRUE(r.error().starts_with("invalid args `total` for command `vamro_sanvek_begin`: ")) << r.error();
    }
  }
}

TEST(Rate, ReadsAnyNumberAsSinglePrecision) {
  struct Case {
    const char* json;
    float rate;
  } cases[] = {
      {"{}", 1.0f}, {R"({"rate":null})", 1.0f}, {R"({"rate":2})", 2.0f}, {R"({"rate":-3})", -3.0f},
      {R"({"rate":0.1})", 0.1f}, {R"({"rate":3.4028234e38})", FLT_MAX},
      // Beyond the float range: the largest float of the sign, never infinity.
      {R"({"rate":1e300})", FLT_MAX}, {R"({"rate":-1e300})", -FLT_MAX}, {R"({"rate":3.5e38})", FLT_MAX},
      {R"({"rate":1e-300})", 0.0f}, {R"({"rate":18446744073709551615})", 18446744073709551615.0f},
  };
  for (const auto& c : cases) EXPECT_EQ(vamro::read_rate("tts_speak", obj(c.json)).value(), c.rate) << c.json;
  for (const char* bad : {R"({"rate":"fast"})", R"({"rate":true})", R"({"rate":[1]})", R"({"rate":{}})"}) {
    auto r = vamro::read_rate("tts_speak", obj(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "invalid args `rate` for command `tts_speak`: invalid type: expected a single-precision number");
  }
}

TEST(CommandTable, MatchesNamesExactly) {
  EXPECT_NE(vamro::find_command("vamro_app_ready"), nullptr);
  for (const char* name : {"vamro_app_ready ", "VAMRO_APP_READY", "vamro_app", "", "teko_devtools"}) {
    EXPECT_EQ(vamro::find_command(name), nullptr) << name;
  }
}

}  // namespace
