#include "update/installer.hpp"

#include "update/download_rules.hpp"
#include "text.hpp"

namespace vamro {

InstallerStart choose_installer(const std::filesystem::path& path) {
  std::string lower = text::ascii_lower(path.filename().native());
  if (lower.ends_with(".exe") || lower.ends_with(".msi")) return {path.native(), {"/S", "/UPDATE", "/R"}, false};
  if (lower.ends_with(".appimage")) return {path.native(), {}, true};
  return {"xdg-open", {path.native()}, false, true};
}

}  // namespace vamro
