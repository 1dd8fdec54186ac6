// The package commands' pure rules: kinds, names, versions, the product word.
#include <gtest/gtest.h>

#include "sanvek/package_rules.hpp"

namespace vamro {
namespace {

TEST(PackageKind, Table) {
  struct Case {
    const char* path;
    const char* kind;
    PackageKind expected;
  } cases[] = {
      {"/t/vamro-sanvek/tool.deb", "AppImage", PackageKind::portable},
      {"/t/vamro-sanvek/App.APPIMAGE", "", PackageKind::portable},
      {"/t/vamro-sanvek/tool.DEB", "", PackageKind::debian},
      {"/t/vamro-sanvek/tool.deb", "deb", PackageKind::debian},
      {"/t/vamro-sanvek/Setup.exe", "", PackageKind::unknown},
      {"/t/vamro-sanvek/Setup.msi", "debian", PackageKind::unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(package_kind(c.path, c.kind), c.expected) << c.path << " " << c.kind;
}

TEST(InstalledPackage, NameVersionAndWhatIsListed) {
  struct Case {
    const char* file;
    bool listed;
    const char* name;
    const char* version;
  } cases[] = {
      {"Foo-1.2.3-x86_64.AppImage", true, "Foo-1.2.3-x86_64", "1.2.3"},
      {"Tool-x86_64.AppImage", true, "Tool-x86_64", "64"},
      {"App.AppImage", true, "App", ""},
      {"Editor-2.0.AppImage", true, "Editor-2.0", "2.0"},
      {"Viewer_10.AppImage", true, "Viewer_10", "10"},
      {"A.AppImage.AppImage", true, "A", ""},
      {"a.appimage", true, "a.appimage", ""},
      {"App.APPIMAGE", true, "App.APPIMAGE", ""},
      {"v..2-1.5..-x.AppImage", true, "v..2-1.5..-x", "1.5"},  // "..2" begins with a dot
      {"\xef\xbf\xbd" "3.1.AppImage", true, "\xef\xbf\xbd" "3.1", "3.1"},
      {"notes.txt", false, "notes.txt", ""},
      {"tool.deb", false, "tool.deb", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listed_package(c.file), c.listed) << c.file;
    EXPECT_EQ(package_display_name(c.file), c.name) << c.file;
    EXPECT_EQ(package_version(c.file), c.version) << c.file;
  }
}

TEST(Launch, ProductWordAndQuotes) {
  struct Case {
    const char* path;
    bool vamro;
  } cases[] = {
      {"/home/u/Applications/Vamro-Notes.AppImage", true},
      {"/home/u/VAMRO/tool", true},
      {"/home/u/Applications/Other.AppImage", false},
      {"/home/u/\xd9\x88\xd8\xa7\xd9\x85\xd8\xb1\xd9\x88/x", true},
      {"/home/u/V\xc4\xb0" "AMRO", false},  // capital dotted I lower-cases to i + a combining dot
      {"/opt/vam ro", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(names_vamro_program(c.path), c.vamro) << c.path;
  EXPECT_EQ(strip_quotes("\"\"/a/vamro\"\""), "/a/vamro");
  EXPECT_EQ(strip_quotes("/a/\"vamro\"/b"), "/a/\"vamro\"/b");
  EXPECT_EQ(strip_quotes("\"\"\""), "");
}

}  // namespace
}  // namespace vamro
