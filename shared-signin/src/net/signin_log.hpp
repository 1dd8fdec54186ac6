#pragma once
// The sign-in diagnostic line on standard error.
#include <string_view>

namespace vamro::signin {

// Writes "[vamro-signin] " + message + "\n" in one piece. Messages never
// carry a token, a ticket or any other secret.
void log_line(std::string_view message);

}  // namespace vamro::signin
