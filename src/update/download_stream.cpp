#include "update/download_stream.hpp"

#include <variant>
#include <vector>

#include "args.hpp"
#include "update/download_dir.hpp"
#include "update/download_rules.hpp"
#include "utf8.hpp"

namespace vamro {

webview::Result<std::string> begin_download(DownloadSlot& slot, std::string_view dir_name,
                                            std::string_view filename, uint64_t total) {
  auto name = check_installer_name(filename);
  if (!name) return std::move(name).take_error();
  std::filesystem::path dir_path = temp_dir() / dir_name;
  auto dir = open_download_dir(dir_path, true);
  if (!dir) return std::move(dir).take_error();
  if (auto created = create_empty(dir->get(), *name); !created) return std::move(created).take_error();

  std::filesystem::path path = dir_path / *name;
  auto set = slot.with([&](DownloadState& s) {
    // The earlier file, if any, stays where it is.
    s.path = path;
    s.total = total;
    s.received = 0;
    s.write_error.reset();
    return true;
  });
  if (!set) return std::move(set).take_error();
  return webview::lossy_text(path.native());
}

namespace {

// The file the next chunk goes to: the slot needs a download, and no write
// of it may have failed.
webview::Result<DirFile> chunk_file(const DownloadState& s) {
  if (!s.path) return webview::fail("no download in progress");
  if (s.write_error) return webview::fail(*s.write_error);
  return open_download_file(*s.path);
}

template <class F>
webview::Result<ChunkOutcome> chunk_step(DownloadSlot& slot, F&& step) {
  auto done = slot.with(std::forward<F>(step));
  if (!done) return std::move(done).take_error();
  return std::move(done.value());
}

webview::Result<ChunkOutcome> append_decoded(DownloadSlot& slot, std::span<const uint8_t> bytes) {
  return chunk_step(slot, [&](DownloadState& s) -> webview::Result<ChunkOutcome> {
    auto file = chunk_file(s);
    if (!file) return std::move(file).take_error();
    if (auto written = append_bytes(file->dir.get(), file->name, bytes); !written) {
      return std::move(written).take_error();
    }
    s.received += bytes.size();
    return ChunkOutcome{s.received, s.total};
  });
}

}  // namespace

webview::Result<ChunkOutcome> append_chunk(DownloadSlot& slot, std::string_view data) {
  auto bytes = decode_base64(data);
  if (!bytes) return std::move(bytes).take_error();
  return append_decoded(slot, *bytes);
}

webview::Result<ChunkOutcome> append_behind(DownloadSlot& slot, std::vector<uint8_t> bytes) {
  return chunk_step(slot, [&](DownloadState& s) -> webview::Result<ChunkOutcome> {
    // The directory and the name are judged now; only the write runs behind.
    auto file = chunk_file(s);
    if (!file) return std::move(file).take_error();
    s.received += bytes.size();
    slot.write_behind([file = std::move(file.value()), bytes = std::move(bytes)] {
      return append_bytes(file.dir.get(), file.name, bytes);
    });
    return ChunkOutcome{s.received, s.total};
  });
}

void answer_begin(webview::Invoke& invoke, DownloadSlot& slot, std::string_view dir_name) {
  auto filename = webview::arg_required_text(invoke.command, invoke.body, "filename");
  if (!filename) return invoke.resolver.reject(filename.error());
  auto total = webview::arg_unsigned(invoke.command, invoke.body, "total");
  if (!total) return invoke.resolver.reject(total.error());
  auto path = begin_download(slot, dir_name, *filename, total->value_or(0));
  if (!path) return invoke.resolver.reject(path.error());
  invoke.resolver.resolve(webview::Json(*path));
}

void answer_chunk(webview::Invoke& invoke, DownloadSlot& slot, RawChunks raw,
                  const std::function<void(const ChunkOutcome&)>& written) {
  auto chunk = [&]() -> webview::Result<ChunkOutcome> {
    auto* bytes = std::get_if<std::vector<uint8_t>>(&invoke.body);
    if (bytes && raw == RawChunks::taken) return append_behind(slot, std::move(*bytes));
    auto data = webview::arg_required_text_view(invoke.command, invoke.body, "data");
    if (!data) return std::move(data).take_error();
    return append_chunk(slot, *data);
  }();
  if (!chunk) return invoke.resolver.reject(chunk.error());
  if (written) written(chunk.value());
  invoke.resolver.resolve(webview::Json(chunk->received));
}

webview::Status cancel_download(DownloadSlot& slot) {
  auto step = slot.with([](DownloadState& s) {
    if (s.path) remove_download(*s.path);
    s.path.reset();
    s.total = 0;
    s.received = 0;
    s.write_error.reset();
    return true;
  });
  if (!step) return std::move(step).take_error();
  return webview::success();
}

Completeness completeness(std::optional<uint64_t> size, uint64_t total, uint64_t received) {
  if (!size || *size == 0 || *size != received) return Completeness::incomplete;
  if (total != 0 && total != received) return Completeness::size_mismatch;
  return Completeness::complete;
}

Completeness check_download(const std::filesystem::path& path, uint64_t total, uint64_t received) {
  std::optional<uint64_t> size;
  if (auto file = open_download_file(path)) {
    if (auto s = regular_file_size(file->dir.get(), file->name)) size = *s;
  }
  return completeness(size, total, received);
}

}  // namespace vamro
