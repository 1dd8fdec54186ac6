#pragma once
// The permission manifests and the grant table the shell is built with.
#include <string>
#include <vector>

#include "acl.hpp"

namespace vamro {

// The shell's own page commands that the permission table knows of.
const std::vector<std::string>& own_commands();

// Builds the manifests and resolves them into the grant table. A manifest
// that names an unknown permission ends the process: the data is fixed at
// build time.
webview::Permissions build_permissions();

}  // namespace vamro
