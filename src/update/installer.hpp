#pragma once
// Which program starts a downloaded installer of the shell.
#include <filesystem>
#include <string>
#include <vector>

namespace vamro {

struct InstallerStart {
  std::string program;
  std::vector<std::string> args;
  bool make_executable = false;  // an AppImage gets 0755 first
  bool on_path = false;          // program is a name to look up on PATH
};

// By the file name, ASCII case ignored: ".exe"/".msi" run themselves with
// "/S" "/UPDATE" "/R"; ".appimage" runs itself; anything else goes to
// "xdg-open" with the path.
InstallerStart choose_installer(const std::filesystem::path& path);

}  // namespace vamro
