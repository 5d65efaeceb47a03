// A service manager for tests: records the registration in a folder and starts the registered command
// itself. The process it starts finds KESTO_FAKE_SERVICE_STARTED set to the service's name, which is
// how that process knows it runs as the service.
#pragma once

#include <filesystem>
#include <memory>

#include "service/service.h"

namespace kesto::testing {

std::unique_ptr<service::ServiceManager> NewFakeServiceManager(std::filesystem::path dir);

}  // namespace kesto::testing
