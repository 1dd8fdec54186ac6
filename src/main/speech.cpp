/*
 * Speaks page text by running an external client program, and answers three page commands about
 * it. A speak request reads its arguments, looks the client up, cuts and checks the text, silences
 * earlier speech and then starts the client. The text and number helpers build the client's
 * arguments without running anything. No handle to a started client is kept here, so stopping
 * means running the client again with its cancel option.
 */
#include "main/speech.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "main/commands.hpp"
#include "process/child_process.hpp"

namespace vamro {

namespace {

constexpr const char* kClient = "spd-say";

void cancel_speech() {
  // Silences what an earlier call started; how it ends does not matter.
  (void)run_program({kClient, "-C"});
}

}  // namespace

std::optional<std::string> find_speech_client() {
  auto found = run_program({"which", kClient}, Streams{Stream::inherit, Stream::discard, Stream::discard});
  if (!found || *found != 0) return std::nullopt;
  return std::string(kClient);
}

std::string cut_scalars(std::string_view text, size_t max) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  int32_t at = 0;
  // Counts code points but moves by bytes: 400 two-byte letters leave the cut at byte 800.
  for (size_t count = 0; at < n && count < max; ++count) U8_FWD_1(s, at, n);
  return std::string(text.substr(0, static_cast<size_t>(at)));
}

bool is_blank(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    // A byte that is not valid UTF-8 counts as content, so such text is not blank. Empty text
    // never enters the loop and is blank.
    if (c < 0 || !u_isUWhiteSpace(c)) return false;
  }
  return true;
}

std::string rate_argument(float rate) {
  // The page rate is limited first, then mapped around 1.0: 1.5 gives "50", 0.1 gives "-90", and
  // 5.0 is lowered to 2.0 and gives "100".
  float r = std::clamp(rate, 0.1f, 2.0f);
  float p = std::round((r - 1.0f) * 100.0f);
  int32_t n;
  if (p >= static_cast<float>(std::numeric_limits<int32_t>::max())) {
    n = std::numeric_limits<int32_t>::max();
  } else if (p <= static_cast<float>(std::numeric_limits<int32_t>::min())) {
    n = std::numeric_limits<int32_t>::min();
  } else {
    n = static_cast<int32_t>(p);
  }
  return std::to_string(std::clamp(n, -100, 100));
}

std::string language_argument(std::string_view lang) {
  // "en-US" gives "en"; with no separator, min turns npos into the full length and lang is kept
  // whole.
  return std::string(lang.substr(0, std::min(lang.find_first_of("-_"), lang.size())));
}

std::vector<std::string> speak_arguments(std::string_view text, const std::optional<std::string>& lang, float rate) {
  std::vector<std::string> args = {"-r", rate_argument(rate)};
  if (lang) {
    args.push_back("-l");
    args.push_back(language_argument(*lang));
  }
  args.push_back("--");
  args.emplace_back(text);
  return args;
}

void tts_available(webview::Invoke& invoke) {
  // Filled once for the whole run, thread-safely on first use.
  static const bool available = find_speech_client().has_value();
  invoke.resolver.resolve(webview::Json(available));
}

void tts_stop(webview::Invoke& invoke) {
  // Having no client is not an error here: there is nothing to silence, and the command still
  // resolves.
  if (find_speech_client()) cancel_speech();
  invoke.resolver.resolve(webview::Json());
}

void tts_speak(webview::Invoke& invoke) {
  auto text = webview::arg_required_text(invoke.command, invoke.body, "text");
  if (!text) return invoke.resolver.reject(text.error());
  auto lang = webview::arg_text(invoke.command, invoke.body, "lang");
  if (!lang) return invoke.resolver.reject(lang.error());
  auto rate = read_rate(invoke.command, invoke.body);
  if (!rate) return invoke.resolver.reject(rate.error());

  auto client = find_speech_client();
  if (!client) return invoke.resolver.reject("no tts backend");
  std::string cut = cut_scalars(text.value(), kMaxSpokenScalars);
  // Blank text resolves before the cancel below, so speech already under way goes on.
  if (is_blank(cut)) return invoke.resolver.resolve(webview::Json());
  // Must come before the new start, or it would silence the text that this call is about to speak.
  cancel_speech();

  std::vector<std::string> argv = {*client};
  for (auto& a : speak_arguments(cut, lang.value(), rate.value())) argv.push_back(std::move(a));
  // A resolved answer means that the client was started, not that the text has been spoken.
  if (auto started = start_program(argv, Lookup::on_path, Streams{Stream::inherit, Stream::discard, Stream::discard}); !started) {
    return invoke.resolver.reject(started.error());
  }
  invoke.resolver.resolve(webview::Json());
}

}  // namespace vamro
