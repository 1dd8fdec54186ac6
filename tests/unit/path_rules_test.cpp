// The path rule that keeps image files to the application's own directories.
#include <gtest/gtest.h>

#include "path_rules.hpp"

namespace webview::paths {
namespace {

TEST(PathRules, InsideMeansBelowTheDirectoryNotBesideIt) {
  const std::string own = "/home/u/.local/share/io.vamro.desktop.verdanello";
  struct {
    std::string path, dir;
    bool inside;
  } cases[] = {
      {own + "/pic.png", own, true},
      {own + "/a/b/pic.png", own, true},
      {own + "/pic.png", own + "/", true},
      {"/home/u/.local/share/io.vamro.desktop.verdanello-x/pic.png", own, false},
      {"/home/u/.local/share/io.vamro.desktop.verdanello.copies/2/pic.png", own, false},
      {own + "x", own, false},
      {own, own, false},
      {own + "/", own, false},
      {"/home/u/.local/share/io.vamro.desktop", own, false},
      {"/etc/shadow", own, false},
      {"/etc/shadow", "/", true},
      {"/", "/", false},
      {"pic.png", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_inside(c.path, c.dir), c.inside) << c.path << " in " << c.dir;
}

}  // namespace
}  // namespace webview::paths
