// The pure half of the "menu" family: reading accelerators and item
// descriptions, and the depth rules of menu trees.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "menu_items.hpp"
#include "menu_model.hpp"

namespace webview::menu {
namespace {

// Wraps parsed JSON as a command body, the form the description reader takes.
Body obj(const char* json) { return Json::parse(json); }

// Everything before the last "+" must be a known modifier, in any case; what follows is the key,
// kept as written. Cmd and CmdOrCtrl both mean Control here, so "CONTROL+cmd+a" sets a single bit,
// while meta and Super share another. An empty key is refused, which is why "Ctrl++" can't name
// the plus key, and blanks aren't trimmed.
TEST(MenuAccelerator, ModifiersThenOneKey) {
  struct Case {
    std::string text;
    bool ok;
    unsigned modifiers;
    std::string key;
  } cases[] = {
      {"Q", true, 0, "Q"},
      {"CmdOrCtrl+Shift+Q", true, kControl | kShift, "Q"},
      {"commandorcontrol+F5", true, kControl, "F5"},
      {"CONTROL+cmd+a", true, kControl, "a"},
      {"Alt+F4", true, kAlt, "F4"},
      {"option+meta+Escape", true, kAlt | kSuper, "Escape"},
      {"Shift+Super+space", true, kShift | kSuper, "space"},
      // Names are compared up to a NUL byte; the key keeps every byte.
      {std::string("ctrl\0x+k\0y", 10), true, kControl, std::string("k\0y", 3)},
      {"", false, 0, ""},
      {"Ctrl+", false, 0, ""},
      {"+", false, 0, ""},
      {"Hyper+A", false, 0, ""},
      {"Ctrl++", false, 0, ""},
      {" Ctrl+A", false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto a = parse_accelerator(c.text);
    // Must stop the test on a mismatch, because the lines after it dereference the result.
    ASSERT_EQ(a.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(a->modifiers, c.modifiers);
    EXPECT_EQ(a->key, c.key);
  }
}

TEST(MenuItemDescription, ReadsEachKeyWithItsDefault) {
  // With only the kind given, the item is enabled, unchecked and has empty text, while id and
  // accelerator stay absent instead of empty.
  auto d = read_item_description("menu:new", obj(R"({"kind":"check"})"));
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d.value().kind, Kind::check);
  EXPECT_FALSE(d.value().id);
  EXPECT_EQ(d.value().text, "");
  EXPECT_TRUE(d.value().enabled);
  EXPECT_FALSE(d.value().checked);
  EXPECT_FALSE(d.value().accelerator);

  // Keys are read whatever the kind: a normal item keeps its checked flag. An unknown key such as
  // icon is passed over, even with a value of an unexpected type.
  d = read_item_description("menu:new", obj(R"({"kind":"normal","id":"open","text":"Open…","enabled":false,
                                                 "checked":true,"accelerator":"Ctrl+O","icon":"not read here"})"));
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(*d.value().id, "open");
  EXPECT_EQ(d.value().text, "Open…");
  EXPECT_FALSE(d.value().enabled);
  EXPECT_TRUE(d.value().checked);
  EXPECT_EQ(d.value().accelerator, (Accelerator{kControl, "O"}));
  EXPECT_EQ(*d.value().accelerator_text, "Ctrl+O");
}

// Keys are read in a fixed order: kind, id, text, enabled, checked, accelerator. Several rows hold
// two or more mistakes to pin it: {"kind":"Normal","id":5} reports the kind, which is
// case-sensitive, and never gets to the id.
TEST(MenuItemDescription, TheFirstBadKeyIsTheFailure) {
  const std::string prefix = "invalid args `";
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {"{}", "kind` for command `menu:new`: missing required key"},
      {R"({"kind":"predefined"})", "kind` for command `menu:new`: unknown menu kind `predefined`"},
      {R"({"kind":"Normal","id":5})", "kind` for command `menu:new`: unknown menu kind `Normal`"},
      {R"({"kind":"normal","id":5,"text":5})", "id` for command `menu:new`: invalid type: an integer, expected a string"},
      {R"({"kind":"normal","text":true,"enabled":1})", "text` for command `menu:new`: invalid type: a boolean, expected a string"},
      {R"({"kind":"normal","enabled":1,"checked":1})", "enabled` for command `menu:new`: invalid type: an integer, expected a boolean"},
      {R"({"kind":"check","checked":"yes","accelerator":"Ctrl+"})", "checked` for command `menu:new`: invalid type: a string, expected a boolean"},
      {R"({"kind":"normal","accelerator":"Ctrl+"})", "accelerator` for command `menu:new`: `Ctrl+` is not an accelerator"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto d = read_item_description("menu:new", obj(c.json));
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error(), prefix + c.error);
  }
  // A raw byte body has no keys to read, so it fails as well.
  EXPECT_FALSE(read_item_description("menu:new", Body(std::vector<uint8_t>{1})));
}

// A page can't ask for a predefined item by kind, although such items still have a name to report.
TEST(MenuKinds, NamesGoBothWaysButPredefinedIsNotMadeByName) {
  for (Kind k : {Kind::menu, Kind::submenu, Kind::normal, Kind::check, Kind::separator, Kind::icon}) {
    EXPECT_EQ(kind_named(kind_name(k)), k);
  }
  EXPECT_STREQ(kind_name(Kind::predefined), "predefined");
  EXPECT_FALSE(kind_named("predefined"));
}

// Nodes are shared pointers because one can be held by several menus at once, as recent is below.
std::shared_ptr<Node> make(Kind kind) {
  auto n = std::make_shared<Node>();
  n->kind = kind;
  return n;
}

// levels_of counts a node and the deepest chain under it: bar, file, recent and item make 4.
// levels_above counts the holders over the first node on the way to a root, and gives nothing if
// the second node is that node or one of its holders, since placing it there would close a loop.
TEST(MenuModel, LevelsCountTheDeepestTreeAndRefuseACycle) {
  auto bar = make(Kind::menu);
  auto file = make(Kind::submenu);
  auto recent = make(Kind::submenu);
  auto item = make(Kind::normal);
  hold(bar, 0, {file});
  hold(file, 0, {recent});
  hold(recent, 0, {item});
  EXPECT_EQ(levels_of(*bar), 4);
  EXPECT_EQ(levels_of(*item), 1);
  EXPECT_EQ(levels_above(*bar, item.get()), 0);
  EXPECT_EQ(levels_above(*recent, item.get()), 2);
  // A menu held in two places counts its deeper place.
  auto other = make(Kind::menu);
  hold(other, 0, {recent});
  // Through other there is one level above recent, through file and bar there are two, and the
  // larger counts.
  EXPECT_EQ(levels_above(*recent, item.get()), 2);
  EXPECT_FALSE(levels_above(*recent, recent.get()));
  EXPECT_FALSE(levels_above(*recent, file.get()));
  EXPECT_FALSE(levels_above(*recent, bar.get()));

  item->id = "x";
  EXPECT_EQ(find_id(*bar, "x"), item);
  // Removing the item has to undo both directions: the search from the bar no longer reaches it,
  // and its own list of holders is emptied.
  let_go(*recent, 0);
  EXPECT_FALSE(find_id(*bar, "x"));
  EXPECT_TRUE(item->holders.empty());
}

}  // namespace
}  // namespace webview::menu
