#pragma once
// Starting programs: always an argument vector, never a shell; the shell's
// own standard streams.
#include <string>
#include <vector>

#include "result.hpp"

namespace vamro {

enum class Lookup {
  on_path,  // a name without '/' is looked up on PATH
  as_given, // the file named, relative to the working directory if need be
};

// Starts program and does not wait for it; the child is reaped by the main
// loop when it ends.
webview::Status start_program(const std::string& program, const std::vector<std::string>& args, Lookup lookup);

// Runs program (looked up on PATH) and waits for it: its exit code, or -1 when a signal ended it.
webview::Result<int> run_program(const std::string& program, const std::vector<std::string>& args);

}  // namespace vamro
