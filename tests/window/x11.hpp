/*
 * Asks the X server and the window manager by running command-line programs and picking values out
 * of the text they print. Everything rests on run, which yields an empty string when a program
 * fails, so the queries report "nothing found" instead of an error. wait polls such a query until
 * it holds or time runs out.
 */
#pragma once
// What the window system and its window manager say about a window, through
// xdotool, xprop and xwininfo.
#include <cstdio>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"

namespace vamro::testing::x11 {

// The shell's error output and the exit status are dropped: a window that is gone and a tool that
// is not installed both look like empty output.
inline std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

using Window = unsigned long;

// Visible or not, the client windows whose name matches the pattern exactly.
inline std::vector<Window> named(const std::string& name) {
  // The anchors make the pattern cover the whole title, so "Front" does not find "Front 2".
  std::istringstream ids(run("xdotool search --name '^" + name + "$'"));
  std::vector<Window> out;
  for (Window w; ids >> w;) out.push_back(w);
  return out;
}

inline std::string property(Window w, const std::string& name) {
  return run("xprop -id " + std::to_string(w) + " " + name);
}

inline bool has_state(Window w, const std::string& state) {
  // This is a substring search, so "MAXIMIZED" is also found in _NET_WM_STATE_MAXIMIZED_VERT.
  return property(w, "_NET_WM_STATE").find("_NET_WM_STATE_" + state) != std::string::npos;
}

// Left, right, top and bottom frame widths; empty when unknown.
inline std::vector<int> frame_extents(Window w) {
  std::string text = property(w, "_NET_FRAME_EXTENTS");
  // A set property reads like "... = 1, 1, 24, 1"; an absent one has no equals sign. stoi skips
  // the blank after each comma.
  auto eq = text.find('=');
  std::vector<int> out;
  if (eq == std::string::npos) return out;
  std::istringstream in(text.substr(eq + 1));
  for (std::string part; std::getline(in, part, ',');) out.push_back(std::stoi(part));
  return out;
}

struct Geometry {
  int x = -1, y = -1, width = -1, height = -1;
  bool viewable = false;
};

inline Geometry geometry(Window w) {
  std::string text = run("xwininfo -id " + std::to_string(w));
  Geometry g;
  auto field = [&](const char* key) {
    std::smatch m;
    // The match is case-sensitive, so "Width" passes over the "Border width" line.
    if (std::regex_search(text, m, std::regex(std::string(key) + ":\\s+(-?\\d+)"))) return std::stoi(m[1]);
    return -1;
  };
  g.x = field("Absolute upper-left X");
  g.y = field("Absolute upper-left Y");
  g.width = field("Width");
  g.height = field("Height");
  g.viewable = text.find("IsViewable") != std::string::npos;
  return g;
}

inline std::optional<Window> active() {
  std::smatch m;
  std::string text = run("xprop -root _NET_ACTIVE_WINDOW");
  // The id follows a hash sign, as in "window id # 0x1e00007", which gives 31457287. An id of 0x0
  // comes back as 0, not as none.
  if (!std::regex_search(text, m, std::regex("# (0x[0-9a-f]+)"))) return std::nullopt;
  return std::stoul(m[1], nullptr, 16);
}

inline std::string title(Window w) {
  std::string text = property(w, "_NET_WM_NAME");
  auto q = text.find('"');
  if (q == std::string::npos) return "";
  // Cutting at the last quote keeps quotes that are part of the title.
  return text.substr(q + 1, text.rfind('"') - q - 1);
}

inline bool wait(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One more look after the deadline counts a condition that came true during the last sleep.
  return done();
}

}  // namespace vamro::testing::x11
