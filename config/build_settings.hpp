#pragma once
// The values fixed when the program is built. They are defined by the one
// settings object that each executable links.
#include <string_view>

namespace vamro::build {

extern const std::string_view maker_domain;      // "vamro.io"
extern const std::string_view app_host;          // "app.vamro.io"
extern const std::string_view app_origin;        // "https://app.vamro.io", the panel page's origin
extern const std::string_view second_site_host;  // "www.vamro.io"
extern const std::string_view web_service_base;  // "https://app.vamro.io"

// Only the test flavour sets these: a PEM certificate that the web views accept
// for the blank-separated hosts, and WebKit's mock capture devices.
extern const std::string_view trusted_cert_file;
extern const std::string_view trusted_cert_hosts;
extern const bool mock_capture_devices;

}  // namespace vamro::build
