#pragma once
// The panel page's address and the rule that picks the first page.
#include <string>
#include <string_view>
#include <vector>

namespace vamro {

// "https://<app host>/app/verdanello?standalone=1&sv=1.0.0.6".
const std::string& panel_url();

// The program's second argument when it is an https address on the panel's
// host, exactly as typed; otherwise the panel address. args[0] is the program.
std::string choose_start_url(const std::vector<std::string>& args);

// Whether a text begins with the four bytes "http".
bool starts_with_http(std::string_view text);

}  // namespace vamro
