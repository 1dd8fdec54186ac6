#include "build_settings.hpp"

#include <string>

#include "vamro_build_settings.h"

#if VAMRO_BS_TEST_APP_PORT_FROM_ENV
#include <cstdlib>
#endif

namespace vamro::build {

namespace {

#if VAMRO_BS_TEST_APP_PORT_FROM_ENV
// The test flavour's web service is a test's own server on a port of its
// choosing: ":<port>" from VAMRO_TEST_APP_PORT, or nothing when it is unset
// or not a port number.
std::string test_port_suffix() {
  const char* port = std::getenv("VAMRO_TEST_APP_PORT");
  if (!port || !*port) return "";
  long value = 0;
  for (const char* c = port; *c; ++c) {
    if (*c < '0' || *c > '9' || value > 65535) return "";
    value = value * 10 + (*c - '0');
  }
  if (value < 1 || value > 65535) return "";
  return ":" + std::to_string(value);
}
const std::string kWebServiceBase = VAMRO_BS_WEB_SERVICE_BASE + test_port_suffix();
const std::string kAppOrigin = "https://" VAMRO_BS_APP_HOST + test_port_suffix();
#else
const std::string kWebServiceBase = VAMRO_BS_WEB_SERVICE_BASE;
const std::string kAppOrigin = "https://" VAMRO_BS_APP_HOST;
#endif

}  // namespace

const std::string_view maker_domain = VAMRO_BS_MAKER_DOMAIN;
const std::string_view app_host = VAMRO_BS_APP_HOST;
const std::string_view app_origin = kAppOrigin;
const std::string_view second_site_host = VAMRO_BS_SECOND_SITE_HOST;
const std::string_view web_service_base = kWebServiceBase;
const std::string_view trusted_cert_file = VAMRO_BS_TRUSTED_CERT;
const std::string_view trusted_cert_hosts = VAMRO_BS_TRUSTED_HOSTS;
const bool mock_capture_devices = VAMRO_BS_MOCK_CAPTURE_DEVICES != 0;

}  // namespace vamro::build
