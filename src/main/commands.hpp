#pragma once
// The shell's page commands: the table, and the dispatch that reaches them.
#include <span>
#include <string_view>

#include "invoke.hpp"

namespace vamro {

enum class Runs {
  handler,  // inside the handler, on the main thread
  task,     // on the async run time
};

struct CommandEntry {
  std::string_view name;
  Runs runs;
  void (*body)(webview::Invoke&);
};

// Every command whose body the shell has, in byte order of name.
std::span<const CommandEntry> command_table();
const CommandEntry* find_command(std::string_view name);

// Hands the call to its command and answers true, or answers false (not
// handled) for a name that is not in the table.
bool dispatch_page_command(webview::Invoke& invoke);

// `rate` of tts_speak: absent or null is 1.0; any JSON number is taken to
// single precision, a value beyond the float range as the largest float of
// its sign; anything else fails naming the key and the command.
webview::Result<float> read_rate(std::string_view command, const webview::Body& body);

}  // namespace vamro
