#include "net/signin_enabled.hpp"

#include <cstdlib>
#include <string_view>

#include "text.hpp"

namespace vamro::signin {

bool shared_signin_enabled() {
  const char* value = std::getenv("VAMRO_SHARED_SIGNIN");
  if (!value || !vamro::text::is_valid_utf8(value)) return true;
  return vamro::text::trim(value) != "0";
}

}  // namespace vamro::signin
