// The plate readers of the program, as the agent run builds them: the camera poller for plate mode
// "poll" and the push receiver for "push", each behind the run's PlateReader.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "supervisor/run.h"
#include "base/logger.h"
#include "config/config.h"

namespace kesto::agentmain {

// A poller whose every exchange has `request_timeout`.
std::unique_ptr<supervisor::PlateReader> NewPollerReader(const config::Plate& cfg, const base::Logger& log,
                                                    std::chrono::milliseconds request_timeout);

// A push receiver writing its request samples under `sample_dir`.
std::unique_ptr<supervisor::PlateReader> NewPushReader(const config::Plate& cfg, const base::Logger& log,
                                                  const std::filesystem::path& sample_dir);

}  // namespace kesto::agentmain
