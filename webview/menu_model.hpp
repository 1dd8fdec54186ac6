#pragma once
// The menu model: menus and their items as resources, and the rules of the
// trees they make. Widgets are made from it elsewhere, whenever it is shown.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "menu_items.hpp"
#include "resources.hpp"

namespace webview {

struct Image;

namespace menu {

// How many levels of items a menu tree may have, its top items the first.
// Menus are walked level by level when they are changed and shown.
inline constexpr int kMaxMenuDepth = 32;

struct Node : Resource {
  Kind kind = Kind::normal;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<Accelerator> accelerator;
  std::shared_ptr<Image> icon;
  std::string action;  // predefined items: what they do
  std::vector<std::shared_ptr<Node>> items;
  // The menus that hold this one, once for each time they hold it.
  std::vector<std::weak_ptr<Node>> holders;

  Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  ~Node() override;

  bool holds_items() const { return kind == Kind::menu || kind == Kind::submenu; }
  bool has_text() const { return kind != Kind::menu && kind != Kind::separator; }
};

// Puts items into menu at position; each one knows it is held there.
void hold(const std::shared_ptr<Node>& menu, size_t position, const std::vector<std::shared_ptr<Node>>& items);

// Takes the item at position out of menu.
std::shared_ptr<Node> let_go(Node& menu, size_t position);

// How many levels of items lie above the items of menu in the deepest tree
// that holds it (none above the items of a menu no one holds); none when
// item is menu itself or a menu above it.
std::optional<int> levels_above(const Node& menu, const Node* item);

// How many levels of items node makes, its own counted.
int levels_of(const Node& node);

// The first item under menu, depth first, with that id; none past the depth
// a menu may have.
std::shared_ptr<Node> find_id(const Node& menu, const std::string& id, int depth = 0);

}  // namespace menu
}  // namespace webview
