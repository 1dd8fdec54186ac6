// Menu item descriptions and accelerators as pages write them. The first
// byte chooses: an accelerator text, or the arguments of "menu:new". An
// accelerator read reads back the same from its plain spelling; a description
// read names a kind a page may make and keeps the accelerator it was given.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "args.hpp"
#include "menu_items.hpp"

namespace {

using webview::menu::Accelerator;

std::string spelled(const Accelerator& a) {
  std::string out;
  if (a.modifiers & webview::menu::kControl) out += "Ctrl+";
  if (a.modifiers & webview::menu::kShift) out += "Shift+";
  if (a.modifiers & webview::menu::kAlt) out += "Alt+";
  if (a.modifiers & webview::menu::kSuper) out += "Super+";
  return out + a.key;
}

void check_accelerator(std::string_view text) {
  auto read = webview::menu::parse_accelerator(text);
  if (!read) return;
  if (read->key.empty()) abort();
  auto again = webview::menu::parse_accelerator(spelled(*read));
  if (!again || !(*again == *read)) abort();
}

void check_description(std::string_view text) {
  auto args = webview::parse_arguments(text);
  if (!args) return;
  webview::Body body = std::move(*args);
  auto read = webview::menu::read_item_description("menu:new", body);
  if (!read) {
    if (read.error().empty()) abort();
    return;
  }
  const auto& d = read.value();
  auto kind = webview::menu::kind_named(webview::menu::kind_name(d.kind));
  if (!kind || *kind != d.kind) abort();
  if (d.accelerator.has_value() != d.accelerator_text.has_value()) abort();
  if (d.accelerator && !(webview::menu::parse_accelerator(*d.accelerator_text) == d.accelerator)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    check_accelerator(text);
  } else {
    check_description(text);
  }
  return 0;
}
