#pragma once
// What the begin, chunk and cancel commands of both slots do, and the
// completeness test before an install.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/download_slot.hpp"
#include "invoke.hpp"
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
// Counts the bytes and answers at once while they are written behind: the
// next step on the slot waits for the write, and a failed write is the
// failure of the steps that use the file after it.
webview::Result<ChunkOutcome> append_behind(DownloadSlot& slot, std::vector<uint8_t> bytes);

// A begin command: reads "filename" (required) and "total", begins the
// download in the slot's directory and answers the file's path.
void answer_begin(webview::Invoke& invoke, DownloadSlot& slot, std::string_view dir_name);

// Whether a chunk command also takes a raw body as the chunk's bytes; base64
// "data" in a JSON body it always takes.
enum class RawChunks { refused, taken };
// A chunk command: appends the chunk and answers the count received; a raw
// body it takes is written behind the answer. written runs, outside the
// slot's lock and before the answer, once a base64 chunk is in the file.
void answer_chunk(webview::Invoke& invoke, DownloadSlot& slot, RawChunks raw,
                  const std::function<void(const ChunkOutcome&)>& written = {});

// Removes the file of the download in progress, forgets it, zeroes the counts.
webview::Status cancel_download(DownloadSlot& slot);

enum class Completeness { complete, incomplete, size_mismatch };
// The file's size could be read, is not 0 and equals received, and total is 0
// or equals received. size_mismatch: only the total disagrees.
Completeness completeness(std::optional<uint64_t> size, uint64_t total, uint64_t received);
// The same, with the size read from the download directory.
Completeness check_download(const std::filesystem::path& path, uint64_t total, uint64_t received);

}  // namespace vamro
