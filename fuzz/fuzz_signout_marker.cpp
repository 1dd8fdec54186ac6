// The sign-out marker's number: a value read writes back as the text the
// programs write ("N\n"), which reads back as the same value.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/signin_dir.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = vamro::signin::parse_signed_out_at(text);
  if (!value) return 0;
  auto again = vamro::signin::parse_signed_out_at(std::to_string(*value) + "\n");
  if (!again || *again != *value) abort();
  return 0;
}
