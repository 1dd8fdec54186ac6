#include "main/commands.hpp"

#include <algorithm>
#include <array>
#include <cfloat>

#include "main/gate.hpp"
#include "sanvek/sanvek_commands.hpp"
#include "signin/signin_commands.hpp"
#include "main/speech.hpp"
#include "update/update_commands.hpp"
#include "main/window_commands.hpp"

namespace vamro {

namespace {

constexpr std::array kTable = {
    CommandEntry{"tts_available", Runs::handler, tts_available},
    CommandEntry{"tts_speak", Runs::handler, tts_speak},
    CommandEntry{"tts_stop", Runs::handler, tts_stop},
    CommandEntry{"vamro_app_ready", Runs::handler, vamro_app_ready},
    CommandEntry{"vamro_gate_open", Runs::handler, vamro_gate_open},
    CommandEntry{"vamro_gate_show", Runs::handler, vamro_gate_show},
    CommandEntry{"vamro_open_app_window", Runs::handler, vamro_open_app_window},
    CommandEntry{"vamro_open_window", Runs::task, vamro_open_window},
    CommandEntry{"vamro_sanvek_begin", Runs::handler, vamro_sanvek_begin},
    CommandEntry{"vamro_sanvek_cancel", Runs::handler, vamro_sanvek_cancel},
    CommandEntry{"vamro_sanvek_chunk", Runs::handler, vamro_sanvek_chunk},
    CommandEntry{"vamro_sanvek_install", Runs::task, vamro_sanvek_install},
    CommandEntry{"vamro_sanvek_installed", Runs::task, vamro_sanvek_installed},
    CommandEntry{"vamro_sanvek_launch", Runs::handler, vamro_sanvek_launch},
    CommandEntry{"vamro_signin_forget", Runs::task, vamro_signin_forget},
    CommandEntry{"vamro_signin_forget_here", Runs::task, vamro_signin_forget_here},
    CommandEntry{"vamro_signin_mint", Runs::task, vamro_signin_mint},
    CommandEntry{"vamro_signin_share", Runs::task, vamro_signin_share},
    CommandEntry{"vamro_signin_state", Runs::handler, vamro_signin_state},
    CommandEntry{"vamro_update_begin", Runs::handler, vamro_update_begin},
    CommandEntry{"vamro_update_chunk", Runs::handler, vamro_update_chunk},
    CommandEntry{"vamro_update_install", Runs::handler, vamro_update_install},
    CommandEntry{"vamro_window_ctl", Runs::task, vamro_window_ctl},
};

constexpr bool sorted_by_name() {
  for (size_t i = 1; i < kTable.size(); ++i) {
    if (!(kTable[i - 1].name < kTable[i].name)) return false;
  }
  return true;
}
static_assert(sorted_by_name(), "the command table must stay sorted by name");

}  // namespace

std::span<const CommandEntry> command_table() { return kTable; }

const CommandEntry* find_command(std::string_view name) {
  auto it = std::lower_bound(kTable.begin(), kTable.end(), name,
                             [](const CommandEntry& entry, std::string_view n) { return entry.name < n; });
  return it != kTable.end() && it->name == name ? &*it : nullptr;
}

bool dispatch_page_command(webview::Invoke& invoke) {
  const CommandEntry* entry = find_command(invoke.command);
  if (!entry) return false;
  if (entry->runs == Runs::handler) {
    entry->body(invoke);
    // A body answers on every path; this only guards against a slip.
    if (!invoke.resolver.settled()) invoke.resolver.reject("command " + invoke.command + " ended without an answer");
  } else {
    webview::spawn_command_task(std::move(invoke), entry->body);
  }
  return true;
}

webview::Result<float> read_rate(std::string_view command, const webview::Body& body) {
  if (std::holds_alternative<std::vector<uint8_t>>(body)) {
    return webview::fail(
        webview::invalid_arg_text(command, "rate", "the arguments are a raw body, not a JSON object"));
  }
  const webview::Json* v = webview::json_get(body, "rate");
  if (!v || v->is_null()) return 1.0f;
  if (v->is_number_unsigned()) return static_cast<float>(v->get<uint64_t>());
  if (v->is_number_integer()) return static_cast<float>(v->get<int64_t>());
  if (v->is_number_float()) {
    // A double beyond the float range has no float value (the conversion is
    // undefined): it is taken as the largest float of its sign.
    double d = v->get<double>();
    return static_cast<float>(std::clamp(d, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
  }
  return webview::fail(webview::invalid_arg_text(command, "rate", "invalid type: expected a single-precision number"));
}

}  // namespace vamro
