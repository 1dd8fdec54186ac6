#pragma once
// The command-line sign-in flags: "--vamro-signin-state" and "--vamro-signout".
#include <optional>
#include <string>
#include <vector>

namespace vamro {

enum class SigninFlag { state, signout };

// The flag to run: only whole arguments equal to a flag count, anywhere in
// args (the program's path included); the state query wins over the sign-out.
std::optional<SigninFlag> find_signin_flag(const std::vector<std::string>& args);

// Returns when no flag is given; otherwise runs it, writes its one line and
// ends the process with 0 or 2. The shared sign-in switch is not consulted.
void handle_signin_flags(const std::vector<std::string>& args);

}  // namespace vamro
