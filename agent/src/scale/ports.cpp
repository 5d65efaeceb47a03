/*
 * Lists the sysfs tty entries that have a device behind them as sorted /dev paths, using error
 * codes instead of exceptions for the directory access.
 */
#include "scale/ports.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <system_error>

namespace kesto::scale {

base::Result<std::vector<std::string>> ListSerialPorts(const std::filesystem::path& sysfs_tty) {
  namespace fs = std::filesystem;
  std::vector<std::string> ports;
  std::error_code ec;
  fs::directory_iterator it(sysfs_tty, ec);
  if (ec == std::errc::no_such_file_or_directory) return ports;
  if (ec) return base::MakeError("list serial ports: " + sysfs_tty.string() + ": " + ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return base::MakeError("list serial ports: " + sysfs_tty.string() + ": " + ec.message());
    const fs::path entry = it->path();
    std::error_code link_ec;
    // Looks at the link itself without following it; an entry without one, such as a virtual
    // console, is skipped.
    if (!fs::exists(fs::symlink_status(entry / "device", link_ec))) continue;
    // Only serial-core ports have "type"; 0 means no UART was found at that address.
    std::ifstream type(entry / "type");
    // A port without this file is kept.
    if (type) {
      std::string value;
      type >> value;
      if (value == "0") continue;
    }
    ports.push_back("/dev/" + entry.filename().string());
  }
  // Directory iteration has no defined order; sorting by characters puts ttyS10 before ttyS2.
  std::sort(ports.begin(), ports.end());
  return ports;
}

}  // namespace kesto::scale
