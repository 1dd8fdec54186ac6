// The speech commands against recording stubs of "spd-say" and "which" that
// come first on PATH. Each test runs in a process of its own (ctest), which
// the once-per-run availability cache needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "recorded_calls.hpp"
#include "main/speech.hpp"

namespace vamro {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Answer {
  bool ok;
  std::string text;
};

Answer call(void (*command)(webview::Invoke&), const char* name, webview::Json args) {
  auto answer = std::make_shared<std::optional<Answer>>();
  webview::Resolver resolver(name, [answer](bool ok, std::string text) { *answer = Answer{ok, std::move(text)}; });
  webview::Invoke invoke{name, std::move(args), nullptr, webview::AppHandle(), resolver};
  command(invoke);
  EXPECT_TRUE(answer->has_value()) << name << " did not answer at once";
  return answer->value_or(Answer{false, "no answer"});
}

using testing::Calls;
using testing::parse_recorded_calls;

// A directory of stub programs that becomes the whole PATH.
class Stubs : public ::testing::Test {
 protected:
  fs::path dir;
  fs::path log;

  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vamro-speech-test.XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(tmpl.data()));
    dir = tmpl;
    log = dir / "calls.log";
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", dir.c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  void script(const std::string& name, const std::string& body) {
    std::ofstream(dir / name) << "#!/bin/sh\n" << body;
    fs::permissions(dir / name, fs::perms::owner_all);
  }
  // "which" that answers as the real one would for what is in the directory.
  void which_real() { script("which", "for p in /usr/bin/which /bin/which; do [ -x \"$p\" ] && exec \"$p\" \"$@\"; done; exit 9\n"); }
  void which_says(int code) { script("which", "exit " + std::to_string(code) + "\n"); }
  // Records each call as its arguments, separated by 0x1f, ended by 0x1e.
  void client() {
    script("spd-say", "{ for a in \"$@\"; do printf '%s\\037' \"$a\"; done; printf '\\036'; } >> '" + log.string() +
                          "'\n");
  }

  Calls calls() const {
    std::ifstream in(log, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    return parse_recorded_calls(text);
  }
  // The speaking client is not waited for: wait for its record.
  Calls wait_calls(size_t n) const {
    auto end = std::chrono::steady_clock::now() + 10s;
    while (calls().size() < n && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    return calls();
  }

 private:
  std::string saved_path_;
};

TEST(SpeechRules, CutCountsScalarValues) {
  std::string fa(400, '\0');
  fa.clear();
  for (int i = 0; i < 400; ++i) fa += "س";  // two bytes each
  EXPECT_EQ(cut_scalars(fa, 400), fa);
  EXPECT_EQ(cut_scalars(fa + "x", 400), fa);
  std::string emoji;
  for (int i = 0; i < 401; ++i) emoji += "😀";  // four bytes each
  EXPECT_EQ(cut_scalars(emoji, 400).size(), 1600u);
  EXPECT_EQ(cut_scalars("ab", 400), "ab");
  EXPECT_EQ(cut_scalars("", 400), "");
}

TEST(SpeechRules, BlankMeansUnicodeWhiteSpaceOnly) {
  for (const char* blank : {"", " ", "\t\n\r ", "\u00a0\u2003\u3000", "\u2028"}) EXPECT_TRUE(is_blank(blank)) << blank;
  for (const char* spoken : {"a", " a ", "\u200b", "."}) EXPECT_FALSE(is_blank(spoken)) << spoken;
}

TEST(SpeechRules, RateTable) {
  struct {
    float rate;
    const char* arg;
  } cases[] = {{1.0f, "0"},   {0.5f, "-50"},  {0.75f, "-25"}, {0.125f, "-88"}, {1.25f, "25"},
               {1.5f, "50"},  {2.0f, "100"},  {9e30f, "100"}, {0.1f, "-90"},   {0.0f, "-90"},
               {-5.0f, "-90"}, {1.125f, "13"}, {0.875f, "-13"}, {1.0049f, "0"}};
  for (const auto& c : cases) EXPECT_EQ(rate_argument(c.rate), c.arg) << c.rate;
}

TEST(SpeechRules, LanguageTable) {
  struct {
    const char* lang;
    const char* arg;
  } cases[] = {{"en-US", "en"}, {"pt_BR", "pt"}, {"fa", "fa"}, {"", ""}, {"-x", ""}, {"_x", ""}, {"zh-Hant_TW", "zh"}};
  for (const auto& c : cases) EXPECT_EQ(language_argument(c.lang), c.arg) << c.lang;
}

TEST_F(Stubs, SpeaksAfterCancellingWithTheTextLast) {
  which_real();
  client();
  struct Case {
    webview::Json args;
    std::vector<std::string> spoken;
  } cases[] = {
      {{{"text", "hello"}}, {"-r", "0", "--", "hello"}},
      {{{"text", "hello"}, {"lang", nullptr}, {"rate", nullptr}}, {"-r", "0", "--", "hello"}},
      {{{"text", "hi"}, {"lang", "en-US"}, {"rate", 0.5}}, {"-r", "-50", "-l", "en", "--", "hi"}},
      {{{"text", "hi"}, {"lang", ""}, {"rate", 2}}, {"-r", "100", "-l", "", "--", "hi"}},
      {{{"text", "hi"}, {"lang", "_x"}, {"rate", 3}}, {"-r", "100", "-l", "", "--", "hi"}},
      // An option-like text stays the text.
      {{{"text", "-h"}}, {"-r", "0", "--", "-h"}},
      {{{"text", "--version"}, {"speed", 9}}, {"-r", "0", "--", "--version"}},
      {{{"text", "  kept  "}}, {"-r", "0", "--", "  kept  "}},
  };
  size_t n = 0;
  for (const auto& c : cases) {
    Answer a = call(tts_speak, "tts_speak", c.args);
    EXPECT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text, "null");
    n += 2;
    Calls got = wait_calls(n);
    ASSERT_EQ(got.size(), n) << c.args.dump();
    EXPECT_EQ(got[n - 2], std::vector<std::string>{"-C"}) << c.args.dump();
    EXPECT_EQ(got[n - 1], c.spoken) << c.args.dump();
  }
}

TEST_F(Stubs, LongTextsAreCutToFourHundredCharacters) {
  which_real();
  client();
  std::string fa;
  for (int i = 0; i < 400; ++i) fa += "ش";
  EXPECT_TRUE(call(tts_speak, "tts_speak", {{"text", fa}}).ok);
  EXPECT_TRUE(call(tts_speak, "tts_speak", {{"text", fa + "ت"}}).ok);
  EXPECT_TRUE(call(tts_speak, "tts_speak", {{"text", std::string(401, 'a')}}).ok);
  Calls got = wait_calls(6);
  ASSERT_EQ(got.size(), 6u);
  // The speaking clients are not waited for, so their records may come after
  // the next call's "-C": compare the spoken texts in any order.
  std::vector<std::string> spoken;
  for (const auto& args : got) {
    if (!args.empty() && args.back() != "-C") spoken.push_back(args.back());
  }
  std::vector<std::string> expected{fa, fa, std::string(400, 'a')};
  std::sort(spoken.begin(), spoken.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(spoken, expected);
  // The speaking processes were not this process's children: none is left to reap.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(Stubs, BlankTextStartsNothing) {
  which_real();
  client();
  for (const char* blank : {"", "   ", "\n\t\u3000"}) {
    Answer a = call(tts_speak, "tts_speak", {{"text", blank}});
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.text, "null");
  }
  // Once a real text has been spoken its records are there, and nothing before them.
  EXPECT_TRUE(call(tts_speak, "tts_speak", {{"text", "x"}}).ok);
  EXPECT_EQ(wait_calls(2).size(), 2u);
  EXPECT_EQ(calls()[0], std::vector<std::string>{"-C"});
}

TEST_F(Stubs, BadArgumentsStartNothing) {
  which_real();
  client();
  struct {
    webview::Json args;
    const char* text;
  } cases[] = {
      {webview::Json::object(), "invalid args `text` for command `tts_speak`: missing required key"},
      {{{"text", nullptr}}, "invalid args `text` for command `tts_speak`: missing required key"},
      {{{"text", 5}, {"rate", "x"}}, "invalid args `text` for command `tts_speak`: invalid type: an integer, expected a string"},
      {{{"text", "a"}, {"lang", 1}}, "invalid args `lang` for command `tts_speak`: invalid type: an integer, expected a string"},
      {{{"text", "a"}, {"rate", "fast"}}, "invalid args `rate` for command `tts_speak`: invalid type: expected a single-precision number"},
      {{{"text", "a"}, {"rate", true}}, "invalid args `rate` for command `tts_speak`: invalid type: expected a single-precision number"},
      {webview::Json::array(), "invalid args `text` for command `tts_speak`: missing required key"},
  };
  for (const auto& c : cases) {
    Answer a = call(tts_speak, "tts_speak", c.args);
    EXPECT_FALSE(a.ok) << c.args.dump();
    EXPECT_EQ(a.text, c.text);
  }
  Answer raw = call(tts_speak, "tts_speak", webview::Json());
  EXPECT_FALSE(raw.ok);
  webview::Invoke bytes{"tts_speak", std::vector<uint8_t>{1, 2}, nullptr, webview::AppHandle(),
                        webview::Resolver("tts_speak", [](bool ok, std::string text) {
                          EXPECT_FALSE(ok);
                          EXPECT_EQ(text, "invalid args `text` for command `tts_speak`: the arguments are a raw body, not a JSON object");
                        })};
  tts_speak(bytes);
  EXPECT_TRUE(calls().empty());
}

TEST_F(Stubs, WithoutAClient) {
  which_says(1);
  Answer speak = call(tts_speak, "tts_speak", {{"text", "hello"}});
  EXPECT_FALSE(speak.ok);
  EXPECT_EQ(speak.text, "no tts backend");
  Answer blank = call(tts_speak, "tts_speak", {{"text", "  "}});
  EXPECT_EQ(blank.text, "no tts backend");
  Answer stop = call(tts_stop, "tts_stop", {});
  EXPECT_TRUE(stop.ok);
  EXPECT_EQ(stop.text, "null");
  Answer available = call(tts_available, "tts_available", {});
  EXPECT_EQ(available.text, "false");
}

TEST_F(Stubs, WithoutWhichNoClientIsFound) {
  // Nothing on PATH at all: "which" itself cannot start.
  EXPECT_EQ(call(tts_speak, "tts_speak", {{"text", "hello"}}).text, "no tts backend");
  EXPECT_EQ(call(tts_available, "tts_available", {}).text, "false");
}

TEST_F(Stubs, AClientThatCannotStartAnswersTheStartError) {
  which_says(0);  // finds a client that is not there
  Answer a = call(tts_speak, "tts_speak", {{"text", "hello"}});
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.text.find("spd-say"), std::string::npos) << a.text;
  EXPECT_NE(a.text, "no tts backend");
  EXPECT_TRUE(call(tts_stop, "tts_stop", {}).ok);
}

TEST_F(Stubs, StopCancels) {
  which_real();
  client();
  Answer a = call(tts_stop, "tts_stop", {{"ignored", 1}});
  EXPECT_EQ(a.text, "null");
  EXPECT_EQ(calls(), (Calls{{"-C"}}));
}

TEST_F(Stubs, AvailabilityIsKnownOnceForTheRun) {
  which_real();
  client();
  EXPECT_EQ(call(tts_available, "tts_available", {}).text, "true");
  fs::remove(dir / "spd-say");
  EXPECT_EQ(call(tts_available, "tts_available", {}).text, "true");
  // The other two look again every time.
  EXPECT_EQ(call(tts_speak, "tts_speak", {{"text", "x"}}).text, "no tts backend");
}

TEST_F(Stubs, UnavailabilityIsKnownOnceForTheRun) {
  which_real();
  EXPECT_EQ(call(tts_available, "tts_available", {}).text, "false");
  client();
  EXPECT_EQ(call(tts_available, "tts_available", {}).text, "false");
  EXPECT_EQ(call(tts_speak, "tts_speak", {{"text", "x"}}).text, "null");
}

}  // namespace
}  // namespace vamro
