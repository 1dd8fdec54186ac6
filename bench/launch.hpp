// Starting a program under measurement and ending it with everything it
// started.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "outcome.hpp"

namespace bench {

// A fresh HOME and XDG config, data and cache directory for one launch, so
// that no launch finds what an earlier one cached. Removed on destruction.
class SessionDirs {
 public:
  static Outcome<std::unique_ptr<SessionDirs>> make();
  ~SessionDirs();
  SessionDirs(const SessionDirs&) = delete;
  SessionDirs& operator=(const SessionDirs&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path log_file() const { return root_ / "program.log"; }
  // NAME=value pairs that point the program at these directories.
  std::vector<std::string> environment() const;

 private:
  explicit SessionDirs(std::filesystem::path root) : root_(std::move(root)) {}
  std::filesystem::path root_;
};

// A running program in a process group of its own (WebKit's helper processes
// stay in it). Destruction ends the whole group and reaps the program.
class Launched {
 public:
  // argv[0] is the program's path; stdout and stderr go to log_file.
  static Outcome<std::unique_ptr<Launched>> start(const std::vector<std::string>& argv,
                                                  const std::vector<std::string>& extra_env,
                                                  const std::filesystem::path& log_file);
  ~Launched();
  Launched(const Launched&) = delete;
  Launched& operator=(const Launched&) = delete;

  pid_t pid() const { return pid_; }
  // The moment just before the program was started.
  std::chrono::steady_clock::time_point started_at() const { return started_at_; }
  // Whether the program itself is still running (not yet ended).
  bool running();

 private:
  Launched(pid_t pid, std::chrono::steady_clock::time_point at) : pid_(pid), started_at_(at) {}
  void end_group();
  pid_t pid_;
  std::chrono::steady_clock::time_point started_at_;
  bool reaped_ = false;
};

// The last lines of a text file, for telling why a launch went wrong.
std::string tail_of(const std::filesystem::path& file, size_t lines);

}  // namespace bench
