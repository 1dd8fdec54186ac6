/*
 * Translates between the text a page uses for menu items and the layer's own values. Two constant
 * tables drive the lookups of kinds and modifiers. The description reader fetches one argument
 * after another from the body, passes the kind and accelerator texts through those lookups, and
 * returns at the first failure, so a caller gets either a complete description or one error text.
 */
#include "menu_items.hpp"

#include <utility>
#include <vector>

#include "utf8.hpp"

namespace webview::menu {

namespace {

constexpr std::pair<Kind, const char*> kKinds[] = {
    {Kind::menu, "menu"},           {Kind::submenu, "submenu"}, {Kind::normal, "normal"},        {Kind::check, "check"},
    {Kind::separator, "separator"}, {Kind::icon, "icon"},       {Kind::predefined, "predefined"}};

// Modifier names, lower case.
constexpr std::pair<std::string_view, unsigned> kModifiers[] = {
    {"ctrl", kControl},  {"control", kControl}, {"cmdorctrl", kControl}, {"commandorcontrol", kControl},
    {"cmd", kControl},   {"command", kControl}, {"shift", kShift},       {"alt", kAlt},
    {"option", kAlt},    {"super", kSuper},     {"meta", kSuper}};

}  // namespace

const char* kind_name(Kind kind) {
  for (auto& [k, n] : kKinds) {
    if (k == kind) return n;
  }
  // Reached when a value matches no row of the table, so callers get a printable name and never
  // null.
  return "normal";
}

std::optional<Kind> kind_named(std::string_view name) {
  for (auto& [k, n] : kKinds) {
    // Predefined has a row so that kind_name can report it, but asking for it by name gives none.
    // Names are matched with their case.
    if (name == n && k != Kind::predefined) return k;
  }
  return std::nullopt;
}

// Splits at each plus sign; the last part is the key and all before it must be modifiers.
// "CmdOrCtrl+Shift+Q" gives kControl | kShift, which is 3, and key "Q".
std::optional<Accelerator> parse_accelerator(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t at = 0;
  while (true) {
    size_t plus = text.find('+', at);
    // Pushed before the test for the end, so parts holds at least one entry and parts.back() is
    // valid even for empty text.
    parts.push_back(text.substr(at, plus == std::string_view::npos ? std::string_view::npos : plus - at));
    if (plus == std::string_view::npos) break;
    at = plus + 1;
  }
  Accelerator a;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    // A name ends at a NUL byte, as GLib reads it.
    std::string lower = ascii_lower(parts[i].substr(0, parts[i].find('\0')));
    bool known = false;
    for (auto& [name, bit] : kModifiers) {
      if (lower == name) {
        // Bits are or-ed in, so order does not matter and a repeated or synonymous name, as in
        // "Ctrl+Control+A", changes nothing.
        a.modifiers |= bit;
        known = true;
        break;
      }
    }
    // An unknown name spoils the whole accelerator instead of being skipped. An empty part counts
    // as unknown, so "+A" gives none.
    if (!known) return std::nullopt;
  }
  // Refuses empty text and a text that ends in a plus sign, such as "Ctrl+".
  if (parts.back().empty()) return std::nullopt;
  // The key keeps the case the page wrote; only modifier names are lowered.
  a.key = std::string(parts.back());
  return a;
}

std::string not_an_accelerator(std::string_view command, std::string_view text) {
  return invalid_arg_text(command, "accelerator", "`" + std::string(text) + "` is not an accelerator");
}

Result<ItemDescription> read_item_description(std::string_view command, const Body& body) {
  ItemDescription d;
  auto kind_text = arg_required_text(command, body, "kind");
  if (!kind_text) return std::move(kind_text).take_error();
  auto kind = kind_named(*kind_text);
  if (!kind) return fail(invalid_arg_text(command, "kind", "unknown menu kind `" + *kind_text + "`"));
  d.kind = *kind;
  auto id = arg_text(command, body, "id");
  if (!id) return std::move(id).take_error();
  // An absent id stays none, so the caller can tell it from an empty one; an absent text, below,
  // just leaves the empty default.
  d.id = std::move(id.value());
  auto text = arg_text(command, body, "text");
  if (!text) return std::move(text).take_error();
  if (text.value()) d.text = std::move(*text.value());
  auto enabled = arg_bool(command, body, "enabled");
  if (!enabled) return std::move(enabled).take_error();
  // A result holds an optional here: a failed result is a bad argument, an empty optional is an
  // absent one and takes the default.
  d.enabled = enabled.value().value_or(true);
  auto checked = arg_bool(command, body, "checked");
  if (!checked) return std::move(checked).take_error();
  d.checked = checked.value().value_or(false);
  auto accel_text = arg_text(command, body, "accelerator");
  if (!accel_text) return std::move(accel_text).take_error();
  if (accel_text.value()) {
    d.accelerator = parse_accelerator(*accel_text.value());
    if (!d.accelerator) return fail(not_an_accelerator(command, *accel_text.value()));
    // Moved last, since the parse and the failure text above still read it.
    d.accelerator_text = std::move(accel_text.value());
  }
  return d;
}

}  // namespace webview::menu
