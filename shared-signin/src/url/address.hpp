#pragma once
// Address texts of the web service's sign-in pages.
#include <string>
#include <string_view>

namespace vamro::signin {

// Every byte but ASCII letters, digits and - . _ ~ as %XX (upper case).
std::string percent_encode(std::string_view text);

// The part of an address from its path on, always beginning with one '/'.
std::string url_path_of(std::string_view address);

// base + "/api/sso/session?ticket=" + encoded ticket + "&next=" + encoded next,
// on the base address of the client that bought the ticket.
std::string sso_session_url(std::string_view base, std::string_view ticket, std::string_view next);

}  // namespace vamro::signin
