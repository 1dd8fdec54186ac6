#pragma once
// Speech through the desktop's speech service and its client "spd-say".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "invoke.hpp"

namespace vamro {

// "spd-say" when "which" finds it, otherwise none.
std::optional<std::string> find_speech_client();

// The first max Unicode scalar values of a UTF-8 text, never splitting one.
std::string cut_scalars(std::string_view text, size_t max);
// Whether a text is empty once Unicode white space is trimmed at both ends.
bool is_blank(std::string_view text);
// The client's rate argument (-90 to 100) for a page rate around 1.0.
std::string rate_argument(float rate);
// The language argument: lang up to its first "-" or "_".
std::string language_argument(std::string_view lang);
// The speaking client's arguments after its name. The text comes after "--",
// so a text that begins with "-" is never read as an option.
std::vector<std::string> speak_arguments(std::string_view text, const std::optional<std::string>& lang, float rate);

inline constexpr size_t kMaxSpokenScalars = 400;

void tts_available(webview::Invoke& invoke);
void tts_speak(webview::Invoke& invoke);
void tts_stop(webview::Invoke& invoke);

}  // namespace vamro
