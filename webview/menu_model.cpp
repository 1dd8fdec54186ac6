/*
 * Keeps menus and items linked in both directions: a menu owns its items by shared pointers, and
 * each item points back at its holders by weak ones, so the links form no ownership cycle.
 * Inserting and removing must go through hold and let_go, which change both sides together. The
 * depth questions walk those links up or down with one shared search that uses its own stack.
 */
#include "menu_model.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace webview::menu {

namespace {

// The longest path from start along next(node) (the holders, or the items),
// in nodes, start counted; each node is looked at once. Stops with none when
// it comes to stop.
template <class Next>
std::optional<int> longest_path(const Node& start, const Node* stop, Next next) {
  // Finished nodes and their path lengths. A node reached by several routes is measured once, but
  // the links must have no cycle for the walk to end.
  std::unordered_map<const Node*, int> done;
  std::vector<std::pair<const Node*, bool>> stack{{&start, false}};
  while (!stack.empty()) {
    // A copy, not a reference: the pushes below may move the stack's storage.
    auto [node, expanded] = stack.back();
    if (done.count(node)) {
      stack.pop_back();
      continue;
    }
    if (node == stop) return std::nullopt;
    if (!expanded) {
      // The first visit marks the node and pushes its unfinished neighbours; by the second visit
      // these are all in done, so the longest can be taken from them.
      stack.back().second = true;
      next(*node, [&](const Node* n) {
        if (!done.count(n)) stack.emplace_back(n, false);
      });
      continue;
    }
    int longest = 0;
    next(*node, [&](const Node* n) { longest = std::max(longest, done[n]); });
    done[node] = longest + 1;
    stack.pop_back();
  }
  return done[&start];
}

}  // namespace

// A long chain goes one node after another, not one stack frame a level.
Node::~Node() {
  std::vector<std::shared_ptr<Node>> loose = std::move(items);
  while (!loose.empty()) {
    std::shared_ptr<Node> node = std::move(loose.back());
    loose.pop_back();
    // This is the last reference, so the node's items are moved out before it dies and its own
    // destructor finds nothing to descend into. A node still held elsewhere keeps its items.
    if (node.use_count() == 1) {
      for (auto& item : node->items) loose.push_back(std::move(item));
      node->items.clear();
    }
  }
}

void hold(const std::shared_ptr<Node>& menu, size_t position, const std::vector<std::shared_ptr<Node>>& items) {
  for (const auto& item : items) {
    // Holders that have been destroyed leave expired entries behind; they are swept whenever the
    // item is held anew.
    std::erase_if(item->holders, [](const std::weak_ptr<Node>& h) { return h.expired(); });
    // One entry per insertion, even for the same menu twice; let_go removes just one to match.
    item->holders.push_back(menu);
  }
  menu->items.insert(menu->items.begin() + static_cast<ptrdiff_t>(position), items.begin(), items.end());
}

std::shared_ptr<Node> let_go(Node& menu, size_t position) {
  // Position must be below the item count. This copy keeps the item alive through the erase and is
  // handed to the caller.
  auto item = menu.items[position];
  menu.items.erase(menu.items.begin() + static_cast<ptrdiff_t>(position));
  auto& holders = item->holders;
  auto it = std::find_if(holders.begin(), holders.end(), [&](const auto& h) { return h.lock().get() == &menu; });
  if (it != holders.end()) holders.erase(it);
  return item;
}

std::optional<int> levels_above(const Node& menu, const Node* item) {
  auto path = longest_path(menu, item, [](const Node& node, const auto& each) {
    for (const auto& h : node.holders) {
      if (auto holder = h.lock()) each(holder.get());
    }
  });
  if (!path) return std::nullopt;
  // The path counts menu itself, which is no level above. A submenu inside one top menu has a path
  // of 2, so 1 level; a menu without holders gives 0.
  return *path - 1;
}

int levels_of(const Node& node) {
  // With a null stop no node ends the search early, so the optional holds a value. A node without
  // items gives 1.
  return *longest_path(node, nullptr, [](const Node& n, const auto& each) {
    for (const auto& item : n.items) each(item.get());
  });
}

std::shared_ptr<Node> find_id(const Node& menu, const std::string& id, int depth) {
  if (depth > kMaxMenuDepth) return nullptr;
  for (const auto& item : menu.items) {
    if (item->id == id) return item;
    if (auto inner = find_id(*item, id, depth + 1)) return inner;
  }
  return nullptr;
}

}  // namespace webview::menu
