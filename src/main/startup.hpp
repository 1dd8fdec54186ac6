#pragma once

namespace vamro {

// The program's entry point; never returns.
[[noreturn]] void run_shell(int argc, char** argv);

}  // namespace vamro
