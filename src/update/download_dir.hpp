#pragma once
// The download directories under the temporary directory, and the file work
// in them and in the packages directory a portable package is copied to.
// The temporary directory is shared by every user of the machine, and a
// Debian package downloaded here is installed as root, so the directory is
// the user's own (0700, never reached through a link) and every file in it is
// reached relative to its descriptor, never through a link.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "result.hpp"

namespace vamro {

inline constexpr const char* kUnsafeDownloadDir = "unsafe download directory";

// An open file descriptor, closed with its owner.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  int release();

 private:
  int fd_ = -1;
};

// TMPDIR when it is set and not empty, else /tmp.
std::filesystem::path temp_dir();

// The directory, opened without following a link. With create, it and its
// missing parents are made first (the directory itself 0700). A link, a
// non-directory or a directory of another owner is "unsafe download
// directory"; one of ours that others may enter is closed to them.
webview::Result<Fd> open_download_dir(const std::filesystem::path& dir, bool create);

// A file in an open download directory.
struct DirFile {
  Fd dir;
  std::string name;
};
// The directory of path (not created) and path's last component.
webview::Result<DirFile> open_download_file(const std::filesystem::path& path);
// Removes the file at path, if its directory can still be opened; quietly.
void remove_download(const std::filesystem::path& path);

// Creates or empties name (0600 when new).
webview::Status create_empty(int dir, const std::string& name);
// Appends all of bytes; the file must exist.
webview::Status append_bytes(int dir, const std::string& name, std::span<const uint8_t> bytes);
// The size of a regular file; a link or anything else fails.
webview::Result<uint64_t> regular_file_size(int dir, const std::string& name);
// Opens a regular file for reading, or for changing its mode.
webview::Result<Fd> open_regular(int dir, const std::string& name);
void remove_quietly(int dir, const std::string& name);

// Copies the rest of source into a new file of dir, gives it mode and renames
// it over name: whatever sat under name (a link, a FIFO, an older file) is
// replaced as a whole, never written through or waited on. On a failure name
// is untouched and the new file is gone.
webview::Status replace_with_copy(int dir, const std::string& name, int source, mode_t mode);
// The same with source's own file where it can be linked into dir (one file
// system): no byte is copied, and source takes mode. Else a copy as above.
webview::Status replace_with_file(int dir, const std::string& name, int source, mode_t mode);

// Writes everything, retrying interrupted and short writes.
webview::Status write_all(int fd, std::span<const uint8_t> bytes);

// The operating system's text for errno.
std::string os_error_text(int error);

}  // namespace vamro
