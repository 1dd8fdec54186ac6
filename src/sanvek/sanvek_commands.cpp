#include "sanvek/sanvek_commands.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "update/download_dir.hpp"
#include "update/download_rules.hpp"
#include "update/download_slot.hpp"
#include "managed_state.hpp"
#include "sanvek/package_rules.hpp"
#include "process/child_process.hpp"
#include "runtime.hpp"
#include "update/download_stream.hpp"
#include "text.hpp"
#include "utf8.hpp"

namespace vamro {

namespace fs = std::filesystem;

namespace {

// HOME as text; none when unset or not UTF-8.
std::optional<std::string> home_text() {
  const char* home = std::getenv("HOME");
  if (!home || !text::is_valid_utf8(home)) return std::nullopt;
  return std::string(home);
}

webview::Result<webview::Json> install_portable(const DirFile& download) {
  auto home = home_text();
  if (!home) return webview::fail("no home");
  fs::path dir = fs::path(*home) / "Applications";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return webview::fail(ec.message());
  if (download.name.empty()) return webview::fail("bad name");
  fs::path dest = dir / download.name;

  auto source = open_regular(download.dir.get(), download.name);
  if (!source) return std::move(source).take_error();
  int apps = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (apps < 0) return webview::fail(os_error_text(errno));
  Fd apps_dir(apps);
  if (auto copied = replace_with_file(apps, download.name, source->get(), 0755); !copied) {
    return std::move(copied).take_error();
  }
  remove_quietly(download.dir.get(), download.name);
  webview::Json answer = webview::Json::object();
  answer["exit"] = 0;
  answer["path"] = webview::lossy_text(dest.native());
  return answer;
}

webview::Result<webview::Json> install_debian(const fs::path& download, const DirFile& file) {
  auto ran = run_program({"pkexec", "apt-get", "install", "-y", download.native()}, {}, StartError::system_text);
  if (!ran) return std::move(ran).take_error();
  remove_quietly(file.dir.get(), file.name);
  webview::Json answer = webview::Json::object();
  answer["exit"] = *ran;
  return answer;
}

}  // namespace

webview::Result<webview::Json> install_package(const fs::path& download, const std::string& kind) {
  PackageKind which = package_kind(webview::lossy_text(download.native()), kind);
  if (which == PackageKind::unknown) return webview::fail("unknown package kind");
  auto file = open_download_file(download);
  if (!file) return std::move(file).take_error();
  if (which == PackageKind::portable) return install_portable(*file);
  return install_debian(download, *file);
}

webview::Json list_installed_packages() {
  webview::Json rows = webview::Json::array();
  auto home = home_text();
  if (!home) return rows;
  fs::path dir = fs::path(*home) / "Applications";
  DIR* listing = ::opendir(dir.c_str());
  if (!listing) return rows;
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(listing);
    if (!entry) break;  // the end, or an error that ends the listing
    std::string_view raw = entry->d_name;
    if (raw == "." || raw == "..") continue;
    std::string key = webview::lossy_text(raw);
    if (!listed_package(key)) continue;
    webview::Json row = webview::Json::object();
    row["key"] = key;
    row["name"] = package_display_name(key);
    row["version"] = package_version(key);
    row["location"] = webview::lossy_text((dir / std::string(raw)).native());
    rows.push_back(std::move(row));
  }
  ::closedir(listing);
  return rows;
}

webview::Result<DownloadState> take_download(DownloadSlot& slot) {
  // The path leaves the slot on every outcome; the counts stay.
  auto taken = slot.with([](DownloadState& s) {
    DownloadState copy = s;
    s.path.reset();
    return copy;
  });
  if (!taken) return std::move(taken).take_error();
  if (!taken->path) return webview::fail("no download in progress");
  if (taken->write_error) {
    // What reached the file is not the package.
    remove_download(*taken->path);
    return webview::fail(*taken->write_error);
  }
  return std::move(taken.value());
}

webview::Result<webview::Json> install_taken(const DownloadState& taken, const std::string& kind) {
  if (check_download(*taken.path, taken.total, taken.received) != Completeness::complete) {
    remove_download(*taken.path);
    return webview::fail("incomplete download");
  }
  return install_package(*taken.path, kind);
}

void vamro_sanvek_begin(webview::Invoke& invoke) {
  auto slot = webview::managed_state<PackagesSlot>(invoke, "slot");
  if (!slot) return invoke.resolver.reject(slot.error());
  answer_begin(invoke, **slot, PackagesSlot::dir_name);
}

void vamro_sanvek_chunk(webview::Invoke& invoke) {
  auto slot = webview::managed_state<PackagesSlot>(invoke, "slot");
  if (!slot) return invoke.resolver.reject(slot.error());
  // The install section sends the chunk's bytes as a raw body; pages may
  // send base64 "data".
  answer_chunk(invoke, **slot, RawChunks::taken);
}

void vamro_sanvek_cancel(webview::Invoke& invoke) {
  auto slot = webview::managed_state<PackagesSlot>(invoke, "slot");
  if (!slot) return invoke.resolver.reject(slot.error());
  if (auto done = cancel_download(**slot); !done) return invoke.resolver.reject(done.error());
  invoke.resolver.resolve(webview::Json());
}

void vamro_sanvek_install(webview::Invoke& invoke) {
  auto slot = webview::managed_state<PackagesSlot>(invoke, "slot");
  if (!slot) return invoke.resolver.reject(slot.error());
  auto kind = webview::arg_text(invoke.command, invoke.body, "kind");
  if (!kind) return invoke.resolver.reject(kind.error());
  auto taken = take_download(**slot);
  if (!taken) return invoke.resolver.reject(taken.error());
  // The blocking pool answers the call: no worker of the run time waits for
  // the package manager.
  webview::answer_on_blocking_pool(invoke.resolver, [taken = std::move(taken.value()), kind = kind->value_or("")] {
    return install_taken(taken, kind);
  });
}

void vamro_sanvek_installed(webview::Invoke& invoke) {
  webview::answer_on_blocking_pool(invoke.resolver, [] { return webview::Result<webview::Json>(list_installed_packages()); });
}

void vamro_sanvek_launch(webview::Invoke& invoke) {
  auto path = webview::arg_required_text(invoke.command, invoke.body, "path");
  if (!path) return invoke.resolver.reject(path.error());
  // Judged and started as the path it names once "." and ".." are resolved:
  // "/tmp/vamro-sanvek/../../usr/bin/x" is not a Vamro program.
  std::string program = fs::path(std::string(strip_quotes(*path))).lexically_normal().string();
  if (!names_vamro_program(program)) return invoke.resolver.reject("not a Vamro program");
  // A NUL would end the path the system sees before the product word.
  struct stat st {};
  if (program.find('\0') != std::string::npos || ::stat(program.c_str(), &st) != 0) {
    return invoke.resolver.reject("not installed");
  }
  if (auto started = start_program({program}, Lookup::as_given, {}, StartError::system_text); !started) return invoke.resolver.reject(started.error());
  invoke.resolver.resolve(webview::Json());
}

}  // namespace vamro
