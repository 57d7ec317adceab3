// The local id: the four-letter brand prefix of the module's file name, which names the
// module family's registry key and log file ("vlkrobjs.dll" gives "vlkr").
#pragma once

#include <string>

#include "config/ModuleIdentity.h"

namespace objstore {

// The file's base name lower-cased (A to Z only), without its extension and without the
// four characters in front of it; empty when fewer than four are there; at most 255
// characters. Backslash and slash both end a directory.
std::string localIdFromFileName(const std::string& path);

// The local id of the module file this build makes (OBJSTORE_MODULE_NAME), for the tools'
// help texts.
std::string defaultModuleLocalId();

// The local id of the module; false only when the module's file name cannot be obtained.
bool GetLocalId(const ModuleIdentity& module, std::string& id);

// The position just past the file path's last directory separator (0 when there is none).
size_t fileNameOffset(const std::string& path);

}  // namespace objstore
