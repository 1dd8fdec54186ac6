#pragma once
// Starting other programs, the one way the shell does it: an argument vector,
// never a shell, so no argument can become a command.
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

enum class Lookup {
  on_path,   // a name without '/' is looked up on PATH
  as_given,  // the file named, relative to the working directory if need be
};

// How a failure to start reads: GLib's sentence, which names the program, or
// the system's bare error text ("Permission denied").
enum class StartError { sentence, system_text };

// Runs argv[0] and waits for it: its exit code, or -1 when a signal ended it.
webview::Result<int> run_program(const std::vector<std::string>& argv, Streams streams = {},
                                 StartError wording = StartError::sentence);

// Starts argv[0] and does not wait. It is started from an intermediate child
// that ends at once, so it is nobody's child here and none is left behind.
webview::Status start_program(const std::vector<std::string>& argv, Lookup lookup, Streams streams = {},
                              StartError wording = StartError::sentence);

}  // namespace vamro
