#pragma once
// The package commands: the packages slot's begin, chunk and cancel, and the
// install, listing and launch of packages.
#include <filesystem>
#include <string>

#include "args.hpp"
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
// The install task's body: takes the download out of the slot, and tests and
// installs it on the blocking pool.
class DownloadSlot;
webview::Result<webview::Json> install_from_slot(DownloadSlot& slot, const std::string& kind);
// The rows {"key", "location", "name", "version"} of ~/Applications.
webview::Json list_installed_packages();

}  // namespace vamro
