// The service layer: whether this process was started by the service manager, and installing,
// starting, stopping and removing the agent's service, with an error event for a failed run. The
// backend is systemd (unit file, systemctl, syslog); the tests bring a fake one of their own.
// Thread: one manager belongs to the thread that made it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace kesto::service {

inline constexpr const char* kServiceName = "VelMoraRidedur";
inline constexpr const char* kServiceDisplayName = "VelMora Ridedur Agent";
extern const char* const kServiceDescription;

// What is registered: the names, the description and the command (program and arguments); the
// service starts with the system and is restarted after a failure.
struct ServiceEntry {
  std::string name;
  std::string display_name;
  std::string description;
  std::vector<std::string> command;
};

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;

  // Whether this process runs under the manager; a failure of the test counts as false.
  virtual bool IsService() = 0;
  // Checks that the manager can be reached and changed; the text is wrapped by the caller.
  virtual base::Result<void> Connect() = 0;
  virtual bool Exists(const std::string& name) = 0;
  // Registers the service for automatic start with restart on failure.
  virtual base::Result<void> Create(const ServiceEntry& entry) = 0;
  virtual base::Result<void> Start(const std::string& name) = 0;
  // Asks the service to stop without waiting for it.
  virtual base::Result<void> Stop(const std::string& name) = 0;
  virtual base::Result<void> Delete(const std::string& name) = 0;
  // Writes an error event under the service's name as the source; failures are dropped.
  virtual void ReportError(const std::string& name, const std::string& text) = 0;
};

// The backend of this machine: systemd, with its unit files in /etc/systemd/system.
std::unique_ptr<ServiceManager> NewServiceManager();
std::unique_ptr<ServiceManager> NewSystemdManager(std::filesystem::path unit_dir);

// The unit file for a service: display name, description, ExecStart with each argument quoted,
// restart on failure, started with the system.
std::string SystemdUnit(const ServiceEntry& entry);
// One ExecStart argument in double quotes with the escapes systemd reads back to the same bytes.
std::string SystemdQuote(const std::string& arg);

// Installs and starts the service for the configuration at an absolute path, after check has loaded
// and validated that configuration; failures carry the command line's texts.
base::Result<void> InstallService(
    ServiceManager& manager, const std::string& name, const std::filesystem::path& exe,
    const std::filesystem::path& config_path,
    const std::function<base::Result<void>(const std::filesystem::path&)>& check);
base::Result<void> UninstallService(ServiceManager& manager, const std::string& name);

}  // namespace kesto::service
