// The local HTTP interface as the run sees it: the api package's Server behind HttpInterface.
#pragma once

#include <memory>

#include "supervisor/run.h"

namespace kesto::supervisor {

// Builds the interface from its parts: the live record, the reader, a copy of the configuration, its
// path, the logger, the version and the shared stop. Serve then listens at the configured address.
std::unique_ptr<HttpInterface> NewHttpInterface(ServerParts parts);

}  // namespace kesto::supervisor
