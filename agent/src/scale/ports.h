// The serial ports of this machine, for the technician's port list.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace kesto::scale {

// The entries of the tty class folder that belong to a device (a "device" link), as "/dev/NAME",
// sorted; a serial-core port whose "type" is 0 has no hardware behind it and is left out. A missing
// folder gives an empty list; any other failure to read it is an error.
base::Result<std::vector<std::string>> ListSerialPorts(
    const std::filesystem::path& sysfs_tty = "/sys/class/tty");

}  // namespace kesto::scale
