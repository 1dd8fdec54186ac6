/*
 * Reads the process table from /proc as text. all_processes turns the stat file of each numbered
 * directory into a ProcessInfo through parse_stat, and process_tree and live_members_of_group both
 * start from such a listing; memory_of reads the files of a single process with kb_field instead.
 * Nothing is kept between calls, and a process can exit between the listing and a later read, so a
 * file that cannot be opened counts as empty text.
 */
#include "process_tree.hpp"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace bench {

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Digits at the start are enough: parse_stat passes "42 " with the blank before the parenthesis.
// all_processes uses the empty result to skip entries such as "self".
std::optional<long> number(std::string_view text) {
  long v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  return v;
}

std::string argv0_name(pid_t pid, const std::string& fallback) {
  std::string cmdline = read_all(fs::path("/proc") / std::to_string(pid) / "cmdline");
  std::string first = cmdline.substr(0, cmdline.find('\0'));
  if (first.empty()) return fallback;
  return fs::path(first).filename().string();
}

}  // namespace

std::optional<ProcessInfo> parse_stat(const std::string& line) {
  // pid (comm) state ppid pgrp ...
  auto open = line.find('(');
  // The last ')' ends the name, so "7 (a) b) S 1 7" gives the name "a) b".
  auto close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcessInfo p;
  auto pid = number(std::string_view(line).substr(0, open));
  if (!pid) return std::nullopt;
  p.pid = static_cast<pid_t>(*pid);
  p.name = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 1));
  long ppid = 0, pgrp = 0;
  if (!(rest >> p.state >> ppid >> pgrp)) return std::nullopt;
  p.ppid = static_cast<pid_t>(ppid);
  p.pgrp = static_cast<pid_t>(pgrp);
  return p;
}

std::vector<ProcessInfo> all_processes() {
  std::vector<ProcessInfo> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::string name = entry.path().filename().string();
    if (!number(name)) continue;
    std::string stat = read_all(entry.path() / "stat");
    if (auto p = parse_stat(stat)) out.push_back(std::move(*p));
  }
  return out;
}

std::vector<ProcessInfo> process_tree(pid_t root) {
  std::multimap<pid_t, ProcessInfo> by_parent;
  std::optional<ProcessInfo> top;
  for (auto& p : all_processes()) {
    if (p.state == 'Z') continue;
    if (p.pid == root) top = p;
    by_parent.emplace(p.ppid, std::move(p));
  }
  std::vector<ProcessInfo> out;
  if (!top) return out;
  out.push_back(*top);
  // The list is also the queue: children are appended while it is walked by index, since push_back
  // can invalidate iterators. With 11 and 12 under 10, and 13 under 11, the order is 10, 11, 12,
  // 13.
  for (size_t i = 0; i < out.size(); ++i) {
    auto [begin, end] = by_parent.equal_range(out[i].pid);
    for (auto it = begin; it != end; ++it) out.push_back(it->second);
  }
  for (auto& p : out) p.name = argv0_name(p.pid, p.name);
  return out;
}

int live_members_of_group(pid_t pgrp) {
  int n = 0;
  for (const auto& p : all_processes()) n += p.pgrp == pgrp && p.state != 'Z';
  return n;
}

std::optional<long> kb_field(const std::string& text, const std::string& name) {
  std::string key = name + ":";
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    // Only a match at the start of a line counts; otherwise "Pss" would also be found inside
    // "SwapPss:".
    if (at != 0 && text[at - 1] != '\n') continue;
    std::istringstream in(text.substr(at + key.size()));
    long kb = 0;
    std::string unit;
    if (in >> kb >> unit && unit == "kB") return kb;
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<Memory> memory_of(pid_t pid) {
  fs::path dir = fs::path("/proc") / std::to_string(pid);
  auto rss = kb_field(read_all(dir / "status"), "VmRSS");
  // Kernel threads have no VmRSS line, so they give no figure.
  if (!rss) return std::nullopt;
  Memory m;
  m.rss_kb = *rss;
  m.pss_kb = kb_field(read_all(dir / "smaps_rollup"), "Pss").value_or(0);
  return m;
}

}  // namespace bench
