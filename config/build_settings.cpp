#include "build_settings.hpp"

#include "vamro_build_settings.h"

namespace vamro::build {

const std::string_view maker_domain = VAMRO_BS_MAKER_DOMAIN;
const std::string_view app_host = VAMRO_BS_APP_HOST;
const std::string_view second_site_host = VAMRO_BS_SECOND_SITE_HOST;
const std::string_view web_service_base = VAMRO_BS_WEB_SERVICE_BASE;
const std::string_view trusted_cert_file = VAMRO_BS_TRUSTED_CERT;
const std::string_view trusted_cert_hosts = VAMRO_BS_TRUSTED_HOSTS;
const bool mock_capture_devices = VAMRO_BS_MOCK_CAPTURE_DEVICES != 0;

}  // namespace vamro::build
