#pragma once
// Starting programs: always an argument vector, never a shell; the shell's
// own standard streams.
#include <string>
#include <vector>

#include "result.hpp"

namespace vamro {

// Starts program (found on PATH when it has no '/') and does not wait for it;
// the child is reaped by the main loop when it ends.
webview::Status start_program(const std::string& program, const std::vector<std::string>& args);

// Runs program and waits for it: its exit code, or -1 when a signal ended it.
webview::Result<int> run_program(const std::string& program, const std::vector<std::string>& args);

}  // namespace vamro
