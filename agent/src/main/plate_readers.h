// The plate readers of the program, as the supervisor builds them: the camera poller for plate mode
// "poll" and the push receiver for "push".
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "base/clock.h"
#include "base/logger.h"
#include "config/config.h"
#include "plate/reader.h"

namespace kesto::agentmain {

// A poller whose every exchange has `request_timeout`.
std::unique_ptr<plate::Reader> NewPollerReader(const config::Plate& cfg, const base::Logger& log,
                                               base::Clock& clock, std::chrono::milliseconds request_timeout);

// A push receiver writing its request samples under `sample_dir`.
std::unique_ptr<plate::Reader> NewPushReader(const config::Plate& cfg, const base::Logger& log,
                                             base::Clock& clock, const std::filesystem::path& sample_dir);

}  // namespace kesto::agentmain
