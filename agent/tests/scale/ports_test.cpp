#include "scale/ports.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace kesto::scale {
namespace {

using kesto::testing::TempDir;
using kesto::testing::WriteFile;
namespace fs = std::filesystem;

// One tty class entry: its name, whether it has a device link, and its serial-core type (empty: none).
void AddTty(const fs::path& root, const std::string& name, bool device, const std::string& type) {
  fs::create_directories(root / name);
  if (device) fs::create_directory_symlink("../../devices/platform/" + name, root / name / "device");
  if (!type.empty()) WriteFile(root / name / "type", type + "\n");
}

TEST(ListSerialPortsTest, ListsDeviceBackedPortsSorted) {
  TempDir dir;
  fs::path root = dir / "tty";
  AddTty(root, "ttyUSB0", true, "");  // USB adapter: no serial-core type
  AddTty(root, "ttyS1", true, "4");   // a real 16550A
  AddTty(root, "ttyS0", true, "4");
  AddTty(root, "ttyS2", true, "0");  // serial-core slot without hardware
  AddTty(root, "tty1", false, "");   // virtual console
  AddTty(root, "ttyACM0", true, "");
  auto ports = ListSerialPorts(root);
  ASSERT_TRUE(ports) << ports.error().message;
  EXPECT_EQ(*ports, (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyS1", "/dev/ttyUSB0"}));
}

TEST(ListSerialPortsTest, NoTtyClassIsAnEmptyListAndAFileIsAnError) {
  TempDir dir;
  auto none = ListSerialPorts(dir / "absent");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  WriteFile(dir / "file", "x");
  EXPECT_FALSE(ListSerialPorts(dir / "file"));
}

}  // namespace
}  // namespace kesto::scale
