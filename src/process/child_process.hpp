#pragma once
// Starting other programs: by name through the search path, with an argument
// vector (never a shell), so no argument can become a command.
#include <string>
#include <vector>

#include "result.hpp"

namespace vamro {

enum class Stream { inherit, discard };

struct Streams {
  Stream in = Stream::inherit;
  Stream out = Stream::inherit;
  Stream err = Stream::inherit;
};

// Runs argv[0] (looked up in PATH) and waits; true when it ended with code 0.
// A failure to start is a failure with the system's text.
webview::Result<bool> command_status(const std::vector<std::string>& argv, Streams streams);

// Starts argv[0] (looked up in PATH, or a path) and does not wait. The child
// is reaped by the system, never by this process, so none is left behind.
webview::Status command_spawn(const std::vector<std::string>& argv, Streams streams);

}  // namespace vamro
