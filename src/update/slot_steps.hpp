#pragma once
// What the begin, chunk and cancel commands of both slots do, apart from
// reading their arguments, and the completeness test before an install.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "update/download_slot.hpp"
#include "result.hpp"

namespace vamro {

// Checks the name, creates the slot's directory and an empty file in it, and
// points the slot at it. Answers the file's path as text.
webview::Result<std::string> begin_download(DownloadSlot& slot, std::string_view dir_name,
                                            std::string_view filename, uint64_t total);

struct ChunkOutcome {
  uint64_t received;
  uint64_t total;
};
// Decodes (outside the lock), then appends under it.
webview::Result<ChunkOutcome> append_chunk(DownloadSlot& slot, std::string_view data);
// Appends bytes that need no decoding, under the lock.
webview::Result<ChunkOutcome> append_decoded(DownloadSlot& slot, std::span<const uint8_t> bytes);

// Removes the file of the download in progress, forgets it, zeroes the counts.
webview::Status cancel_download(DownloadSlot& slot);

enum class Completeness { complete, incomplete, size_mismatch };
// The file's size could be read, is not 0 and equals received, and total is 0
// or equals received. size_mismatch: only the total disagrees.
Completeness completeness(std::optional<uint64_t> size, uint64_t total, uint64_t received);
// The same, with the size read from the download directory.
Completeness check_download(const std::filesystem::path& path, uint64_t total, uint64_t received);

}  // namespace vamro
