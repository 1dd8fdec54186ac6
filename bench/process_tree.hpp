// What /proc tells about a program and the processes it started.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace bench {

struct ProcessInfo {
  pid_t pid = 0;
  pid_t ppid = 0;
  pid_t pgrp = 0;
  char state = '?';
  std::string name;  // base name of the executable as started (argv[0])
};

// Parses a /proc/PID/stat line; the command field may hold spaces and ')'.
std::optional<ProcessInfo> parse_stat(const std::string& line);

// Every process now visible in /proc.
std::vector<ProcessInfo> all_processes();

// The process and all its descendants (children found by parent pid),
// parents before children. Zombies are left out.
std::vector<ProcessInfo> process_tree(pid_t root);

// Processes in the group that are still alive (zombies do not count).
int live_members_of_group(pid_t pgrp);

// A "Name:   123 kB" field of /proc/PID/status or smaps_rollup, in kB.
std::optional<long> kb_field(const std::string& text, const std::string& name);

struct Memory {
  long rss_kb = 0;
  long pss_kb = 0;  // 0 when smaps_rollup cannot be read
};
std::optional<Memory> memory_of(pid_t pid);

}  // namespace bench
