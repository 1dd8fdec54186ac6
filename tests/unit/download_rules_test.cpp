// The download slots' pure rules: names, the chunk decoder, progress, kinds.
#include <gtest/gtest.h>
#include <glib.h>

#include <random>
#include <string>

#include "update/download_rules.hpp"
#include "update/installer.hpp"
#include "update/download_stream.hpp"
#include "utf8.hpp"

namespace vamro {
namespace {

// The name is what follows the last slash of either kind, with spaces and non-ASCII letters
// dropped and dots trimmed at both ends; the extension is then matched without regard to case.
// "C:\Downloads\My Setup 1.2.EXE" gives "MySetup1.2.EXE". The length limit is 128 bytes: 124
// letters plus ".deb" pass, 125 fail. An empty remainder is a bad name, while a good name with
// another extension is an unsupported kind.
TEST(InstallerName, Table) {
  struct Case {
    std::string name;
    std::string expected;  // the name, or the failure text
  } cases[] = {
      {"C:\\Downloads\\My Setup 1.2.EXE", "MySetup1.2.EXE"},
      {"downloads/app.AppImage", "app.AppImage"},
      {"downloads/app.AppImage.", "app.AppImage"},
      {"...app.deb...", "app.deb"},
      {"....", "bad installer name"},
      {"/", "bad installer name"},
      {"pkg/", "bad installer name"},
      {"pkg\\", "bad installer name"},
      {"", "bad installer name"},
      {"notes.txt", "unsupported installer kind"},
      {"../../../etc/passwd", "unsupported installer kind"},
      {"../../x.deb", "x.deb"},
      {"x.deb/", "bad installer name"},
      {std::string(125, 'a') + ".deb", "bad installer name"},
      {std::string(124, 'a') + ".deb", std::string(124, 'a') + ".deb"},
      {"Tähti-Ö 2.msi", "Thti-2.msi"},
      {"\xd9\x88\xd8\xa7\xd9\x85\xd8\xb1\xd9\x88.appimage", "unsupported installer kind"},  // only ".appimage" is left, and its dot goes
      {"\xd9\x88x\xd8\xa7.deb", "x.deb"},
      {"a.b.AppImage", "a.b.AppImage"},
      {std::string("setup.exe\0.deb", 14), "setup.exe.deb"},
      {"x.APPIMAGE", "x.APPIMAGE"},
      {"x.msi;rm -rf", "unsupported installer kind"},
  };
  for (const auto& c : cases) {
    // Success and failure share one expected column, because the failure texts can't be mistaken
    // for accepted names.
    auto r = check_installer_name(c.name);
    EXPECT_EQ(r ? r.value() : r.error(), c.expected) << c.name;
  }
}

// Folds the result into one string so that tables can hold either outcome; the "error: " prefix
// keeps failures apart from decoded bytes.
std::string decoded(std::string_view text) {
  auto r = decode_base64(text);
  if (!r) return "error: " + r.error();
  return std::string(r->begin(), r->end());
}

// Blanks are skipped, padding may be missing, and the first "=" ends the text, so "QQ==!!" is
// still "A". Left-over bits that don't fill a byte are dropped: "QUJ" carries 18 bits and gives
// two bytes, "Q" carries 6 and gives none. Any other foreign character before the "=" fails the
// whole text, including the "-" of the URL alphabet and a NUL.
TEST(DecodeBase64, Table) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"QUJD", "ABC"},
      {"QUJ", "AB"},
      {"Q", ""},
      {"QQ==", "A"},
      {"QQ==!!", "A"},
      {"QU JD\r\n", "ABC"},
      {"\tQ\nU\rJ D", "ABC"},
      {"QUJD!", "error: bad base64"},
      {"QU-D", "error: bad base64"},
      {"", ""},
      {"=QUJD", ""},
      {"QUJDRA==", "ABCD"},
      {"QUJDREVG", "ABCDEF"},
      {"QUJD REVG", "ABCDEF"},
      {"Q UJDREVGRw", "ABCDEFG"},
      {"/+/+", "\xff\xef\xfe"},
      {std::string("QU\0JD", 5), "error: bad base64"},
      {"QUJD\xc3\xa9", "error: bad base64"},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded(c.text), c.expected) << c.text;
}

// Whatever the layout of blanks, the decoder agrees with GLib's.
TEST(DecodeBase64, AgreesWithGLibOnRandomInput) {
  // The fixed seed makes a failing round repeatable. Lengths run from 0 to 299, so the three
  // possible paddings come up.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::string bytes(rng() % 300, '\0');
    for (char& b : bytes) b = static_cast<char>(rng());
    gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string spaced;
    for (const char* p = text; *p; ++p) {
      // A blank goes in before roughly one character in seven, which also splits groups of four
      // and the padding.
      if (rng() % 7 == 0) spaced += " \n\r\t"[rng() % 4];
      spaced += *p;
    }
    g_free(text);
    EXPECT_EQ(decoded(spaced), bytes) << spaced;
  }
}

TEST(DecodeBase64, AHugeTextThatIsNotBase64FailsWithoutOutput) {
  std::string text(8 << 20, 'A');
  // The bad character is third from the end of 8 MiB, so it comes up only after almost the whole
  // text has read as valid.
  text[text.size() - 3] = '*';
  EXPECT_EQ(decoded(text), "error: bad base64");
}

// Percentages round to the nearest whole number with halves going up: 1 of 8 is 12.5 and gives 13,
// 1 of 400 is 0.25 and gives 0. Receiving more than the total stays at 100, and an unknown total,
// given as 0, yields -1. The UINT64_MAX row would wrap in a plain 64-bit multiplication by 100.
TEST(UpdateProgress, PercentAndPayload) {
  struct Case {
    uint64_t received, total;
    int32_t percent;
  } cases[] = {
      {1, 3, 33}, {2, 3, 67}, {1, 8, 13}, {1, 400, 0}, {5, 4, 100}, {7, 0, -1}, {0, 0, -1}, {0, 10, 0},
      {UINT64_MAX, 1, 100}, {3, 8, 38},  // 37.5 goes up
  };
  for (const auto& c : cases) EXPECT_EQ(update_percent(c.received, c.total), c.percent) << c.received << "/" << c.total;
  EXPECT_EQ(update_progress_json(0, 10, 0), R"({"received":0,"total":10,"percent":0})");
  EXPECT_EQ(update_progress_json(5, 0, -1), R"({"received":5,"total":0,"percent":-1})");
  EXPECT_EQ(update_progress_json(UINT64_MAX, UINT64_MAX, 100),
            R"({"received":18446744073709551615,"total":18446744073709551615,"percent":100})");
}

// A download is complete when the size exists, isn't zero and equals the received count, and the
// total is either 0 (unknown) or equal too. Size against received is decided first: {11, 12, 10}
// is incomplete, while {10, 12, 10} agrees on what arrived but not on the total and is a size
// mismatch.
TEST(Completeness, Table) {
  struct Case {
    std::optional<uint64_t> size;
    uint64_t total, received;
    Completeness expected;
  } cases[] = {
      {10, 10, 10, Completeness::complete},
      {10, 0, 10, Completeness::complete},
      {std::nullopt, 0, 10, Completeness::incomplete},
      {0, 0, 0, Completeness::incomplete},
      {9, 10, 10, Completeness::incomplete},
      {10, 12, 10, Completeness::size_mismatch},
      {11, 12, 10, Completeness::incomplete},
  };
  for (const auto& c : cases) EXPECT_EQ(completeness(c.size, c.total, c.received), c.expected);
}

// A package, or a path without a known extension, is handed to xdg-open as its argument, and that
// program is looked up on the PATH. The other kinds are started directly by their own path, and
// only the AppImage needs the executable bit set first.
TEST(SelfUpdateInstaller, ByFileName) {
  struct Case {
    const char* path;
    std::string program;
    std::vector<std::string> args;
    bool executable;
    bool on_path = false;
  } cases[] = {
      {"/t/vamro-update/Setup-2.0.EXE", "/t/vamro-update/Setup-2.0.EXE", {"/S", "/UPDATE", "/R"}, false},
      {"/t/vamro-update/x.msi", "/t/vamro-update/x.msi", {"/S", "/UPDATE", "/R"}, false},
      {"/t/vamro-update/shell.AppImage", "/t/vamro-update/shell.AppImage", {}, true},
      {"/t/vamro-update/shell.deb", "xdg-open", {"/t/vamro-update/shell.deb"}, false, true},
      {"/t/vamro-update/", "xdg-open", {"/t/vamro-update/"}, false, true},
  };
  for (const auto& c : cases) {
    InstallerStart s = choose_installer(c.path);
    EXPECT_EQ(s.program, c.program) << c.path;
    EXPECT_EQ(s.args, c.args) << c.path;
    EXPECT_EQ(s.make_executable, c.executable) << c.path;
    EXPECT_EQ(s.on_path, c.on_path) << c.path;
  }
}

TEST(LossyText, NotUtf8BecomesReplacementCharacters) {
  EXPECT_EQ(webview::lossy_text("plain/ascii"), "plain/ascii");
  EXPECT_EQ(webview::lossy_text("\xd9\x88\xd8\xa7"), "\xd9\x88\xd8\xa7");
  // The literal is split because a hex escape takes as many hex digits as follow, and "b" is one.
  EXPECT_EQ(webview::lossy_text("a\xff" "b"), "a\xef\xbf\xbd" "b");
  EXPECT_EQ(webview::lossy_text("\xef\xbf\xbd"), "\xef\xbf\xbd");
  // A sequence cut off at the end gives one replacement character for its two bytes, not two.
  EXPECT_EQ(webview::lossy_text("x\xe2\x82"), "x\xef\xbf\xbd");
}

}  // namespace
}  // namespace vamro
