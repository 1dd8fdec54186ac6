#pragma once
// What a page says about a menu item, read without GTK: its kind, id, text,
// state and accelerator. Plain functions of text and JSON, so a fuzz target
// or a unit test can call them as they are.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "args.hpp"
#include "result.hpp"

namespace webview::menu {

enum class Kind { menu, submenu, normal, check, separator, icon, predefined };

// The name a page sees for a kind ("normal" for one it has no name for).
const char* kind_name(Kind kind);
// The kind a page may make by that name; predefined items are the layer's own.
std::optional<Kind> kind_named(std::string_view name);

// Modifier bits of an accelerator.
enum Modifier : unsigned { kControl = 1u << 0, kShift = 1u << 1, kAlt = 1u << 2, kSuper = 1u << 3 };

// "CmdOrCtrl+Shift+Q" and the like: modifiers, then one key. The key is a
// single character or a key name, as GDK names keys; whether the key is one
// GTK can bind is for the GTK side to say.
struct Accelerator {
  unsigned modifiers = 0;
  std::string key;

  bool operator==(const Accelerator&) const = default;
};

// The accelerator that text spells; none when it spells none.
std::optional<Accelerator> parse_accelerator(std::string_view text);

// What the arguments of "menu:new" say, apart from the icon and the items,
// which name resources.
struct ItemDescription {
  Kind kind = Kind::normal;
  std::optional<std::string> id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<Accelerator> accelerator;
  // The accelerator as the page wrote it, for the GTK side's failure text.
  std::optional<std::string> accelerator_text;
};

// The failure text for an accelerator that is none.
std::string not_an_accelerator(std::string_view command, std::string_view text);

// Reads kind (required), id, text, enabled, checked and accelerator, in that
// order; the first bad one is the failure, named as for command.
Result<ItemDescription> read_item_description(std::string_view command, const Body& body);

}  // namespace webview::menu
