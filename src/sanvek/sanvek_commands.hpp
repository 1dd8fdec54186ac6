#pragma once
// The package commands: the packages slot's begin, chunk and cancel, and the
// install, listing and launch of packages.
#include <filesystem>
#include <string>

#include "args.hpp"
#include "update/download_slot.hpp"
#include "invoke.hpp"
#include "result.hpp"

namespace vamro {

void vamro_sanvek_begin(webview::Invoke& invoke);
void vamro_sanvek_chunk(webview::Invoke& invoke);
void vamro_sanvek_cancel(webview::Invoke& invoke);
void vamro_sanvek_install(webview::Invoke& invoke);    // task
void vamro_sanvek_installed(webview::Invoke& invoke);  // task
void vamro_sanvek_launch(webview::Invoke& invoke);

// Blocking work of the two tasks, for the run time's blocking pool.
// {"exit", "path"}: a portable package copied into ~/Applications, or the
// exit code of "pkexec apt-get install -y <path>".
webview::Result<webview::Json> install_package(const std::filesystem::path& download, const std::string& kind);
// The install task in two steps: the download taken out of the slot, then the
// completeness test and the install, which run on the blocking pool.
webview::Result<DownloadState> take_download(DownloadSlot& slot);
webview::Result<webview::Json> install_taken(const DownloadState& taken, const std::string& kind);
// The rows {"key", "location", "name", "version"} of ~/Applications.
webview::Json list_installed_packages();

}  // namespace vamro
