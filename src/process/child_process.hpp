#pragma once
// Starting other programs: always an argument vector, never a shell, so no
// argument can become a command. Two kinds of start, each pinned by its
// tests: the speech client and a second window through GLib, which
// leaves the program nobody's child and names it in a start failure; the
// installers and packages through posix_spawn, reaped by the main loop, a
// start failure being the system's bare text ("Permission denied").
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
