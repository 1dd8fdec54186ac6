#pragma once
// What the program that links the sign-in library tells it: the library is
// shared by the platform's desktop programs and carries no settings of its own.
#include <string>

namespace vamro::signin {

struct SigninSettings {
  // The credential-store service name, the maker's domain reversed with
  // ".desktop.signin" ("io.vamro.desktop.signin").
  std::string service_name;
  // The web service: "https://host[:port]", no path, no trailing '/'.
  std::string base;
  // Trusted certificates (PEM); empty: the system's roots.
  std::string ca_file;
  std::string user_agent = "VamroDesktop-Signin/0.1.0";
};

}  // namespace vamro::signin
