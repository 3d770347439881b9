// The permission manifests of the shell's built-in groups and of its two
// page-facing plugins (URL-scheme handler, self-updater).
#pragma once

#include "shell/acl.hpp"

namespace shell::acl {

// Twelve manifests keyed by group identifier: "core", the nine "core:" groups,
// "deep-link" and "updater".
Manifests shell_manifests();

}  // namespace shell::acl
