#pragma once
// The website data and cache directories of one running copy of a program.
//
// WebKit keeps cookies, HSTS policies and local storage in SQLite files that
// each network process opens on its own; two copies on the same directories
// lose entries and can fail to create their tables. So each running copy
// holds a lock on a numbered slot: the first copy uses the program's usual
// directories, a copy started while they are held uses the next free slot's
// own pair. The lock goes with the process, also when it crashes.
#include <string>
#include <string_view>

#include "result.hpp"

namespace webview {

class DataDirs {
 public:
  DataDirs() = default;
  DataDirs(DataDirs&& other) noexcept;
  DataDirs& operator=(DataDirs&& other) noexcept;
  DataDirs(const DataDirs&) = delete;
  DataDirs& operator=(const DataDirs&) = delete;
  ~DataDirs();

  const std::string& data() const { return data_; }
  const std::string& cache() const { return cache_; }
  int slot() const { return slot_; }

  // Slot 1: data_root/id and cache_root/id. Slot n > 1: data_root/id.copies/n
  // and cache_root/id.copies/n. The locks live in data_root/id.copies.
  static Result<DataDirs> claim(const std::string& data_root, const std::string& cache_root, std::string_view id);

 private:
  std::string data_;
  std::string cache_;
  int slot_ = 0;
  int lock_fd_ = -1;
};

inline constexpr int kMaxDataSlots = 32;

}  // namespace webview
