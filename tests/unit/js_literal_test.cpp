/*
 * Checks how text becomes JavaScript source and how the main window's start script is put together
 * from it. The script builder writes the panel address and the boot language as string literals,
 * so the escaping rules of the first test carry over to the second.
 */
#include <gtest/gtest.h>

#include "main/js_literal.hpp"
#include "main/setup.hpp"

namespace {

TEST(JsStringLiteral, EscapesLikeAStringLiteral) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", R"("")"},
      {"fa", R"("fa")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\tcr\rlf\n", R"("tab\tcr\rlf\n")"},
      {"it's a/b c", R"("it's a/b c")"},
      {"\x1b", R"("\u{1b}")"},
      {"\u00a0", R"("\u{a0}")"},
      {"e\u0301", R"("e\u{301}")"},        // combining mark
      {"\u200b\u2028\u2029", R"("\u{200b}\u{2028}\u{2029}")"},
      {"\ue000", R"("\u{e000}")"},         // private use
      {"\u0648\u0631\u062f\u0627\u0646\u0644\u0648", "\"\u0648\u0631\u062f\u0627\u0646\u0644\u0648\""},
      {"\x7f", R"("\u{7f}")"},
      {"!~\x1f", R"("!~\u{1f}")"},
  };
  for (const auto& c : cases) EXPECT_EQ(vamro::js_string_literal(c.in), c.out) << c.in;
  // The explicit length keeps the NUL inside the text; a plain C string would end at "a".
  EXPECT_EQ(vamro::js_string_literal(std::string_view("a\0b", 3)), R"("a\0b")");
  EXPECT_EQ(vamro::js_string_literal("\xff"), "\"\xEF\xBF\xBD\"");
}

TEST(MainWindowScript, GlobalsFirstThenTheBridge) {
  // The quote inside the address must come out escaped, or it would end the literal early.
  EXPECT_EQ(vamro::main_window_script("https://app.vamro.io/x\"y", "fa", "BRIDGE"),
            "window.__VM_PANEL_URL=\"https://app.vamro.io/x\\\"y\";\nwindow.__VM_BOOT_LANG=\"fa\";\nBRIDGE");
  // Empty parts still keep their lines, so the script's shape doesn't change.
  EXPECT_EQ(vamro::main_window_script("u", "", ""), "window.__VM_PANEL_URL=\"u\";\nwindow.__VM_BOOT_LANG=\"\";\n");
}

}  // namespace
