#include "framework/plugins/update_package.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "updater/update_fixtures.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using framework::plugins::InstallPackage;
using framework::plugins::PackageEntry;
using framework::plugins::ReadPackage;

struct RefusedCase {
  std::string name;
  std::string tar;  // before compression; empty: the bytes are not gzip at all
  std::string error;
};
void PrintTo(const RefusedCase& row, std::ostream* os) { *os << row.name; }

class ReadPackageRefusesTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ReadPackageRefusesTest, Refuses) {
  TempDir dir;
  const std::string bytes =
      GetParam().tar.empty() ? std::string("PK\x03\x04 not gzip") : Gzip(dir.path(), GetParam().tar);
  auto entries = ReadPackage(bytes);
  ASSERT_FALSE(entries);
  EXPECT_NE(entries.error().message.find(GetParam().error), std::string::npos) << entries.error().message;
}

INSTANTIATE_TEST_SUITE_P(
    Archives, ReadPackageRefusesTest,
    ::testing::ValuesIn(std::vector<RefusedCase>{
        {"not_gzip", "", "not a gzip archive"},
        {"symbolic_link", TarEntry("velmora-baskool", '2', "", "/bin/sh") + kTarEnd, "link or a device"},
        {"hard_link", TarEntry("velmora-baskool", '1', "", "/etc/passwd") + kTarEnd, "link or a device"},
        {"parent_folder", TarEntry("../velmora-baskool", '0', "x") + kTarEnd, "outside its folder"},
        {"parent_inside_path", TarEntry("web/../../x", '0', "x") + kTarEnd, "outside its folder"},
        {"absolute_path", TarEntry("/usr/bin/velmora-baskool", '0', "x") + kTarEnd, "outside its folder"},
        {"path_twice", TarEntry("a", '0', "1") + TarEntry("./a", '0', "2") + kTarEnd, "a path twice"},
        {"file_as_folder", TarEntry("a", '0', "1") + TarEntry("a/b", '0', "2") + kTarEnd, "file where a folder"},
        {"no_end_marker", TarEntry("a", '0', "1"), "ends early"},
        {"data_cut_short", TarEntry("a", '0', std::string(2000, 'x')).substr(0, 1024), "ends early"},
        {"damaged_header",
         [] {
           std::string tar = TarEntry("a", '0', "1") + kTarEnd;
           tar[0] = 'b';
           return tar;
         }(),
         "damaged"},
    }),
    [](const auto& row) { return row.param.name; });

class ReadPackageFormatTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ReadPackageFormatTest, ReadsWhatTarWrites) {
  TempDir dir;
  // Longer than a header's name field: gnu writes a long-name entry, ustar splits it into its prefix
  // field, pax writes an extended header.
  const std::string long_name = "web-extensions/" + std::string(90, 'n') + "/lib.so";
  const std::string bytes = MakePackage(
      dir.path(),
      {{"velmora-baskool", "new program"}, {"kesto-baskool-agent", "new agent"}, {long_name, "ext"}},
      {"velmora-baskool", "kesto-baskool-agent"}, GetParam());
  auto entries = ReadPackage(bytes);
  ASSERT_TRUE(entries) << entries.error().message;
  std::map<std::string, const PackageEntry*> by_path;
  for (const auto& entry : *entries) by_path[entry.path] = &entry;
  ASSERT_TRUE(by_path.count("velmora-baskool"));
  EXPECT_EQ(by_path["velmora-baskool"]->data, "new program");
  EXPECT_TRUE(by_path["velmora-baskool"]->executable);
  ASSERT_TRUE(by_path.count(long_name));
  EXPECT_EQ(by_path[long_name]->data, "ext");
  EXPECT_FALSE(by_path[long_name]->executable);
  ASSERT_TRUE(by_path.count("web-extensions"));
  EXPECT_TRUE(by_path["web-extensions"]->directory);
  EXPECT_EQ(entries->size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(TarFormats, ReadPackageFormatTest, ::testing::Values("gnu", "ustar", "pax"),
                         [](const auto& row) { return row.param; });

// Every file under `folder` (relative path → content and whether it may run), to compare before and after.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(item.path(), folder).string();
    if (item.is_directory()) {
      files[name + "/"] = "";
      continue;
    }
    const bool runs = (fs::status(item.path()).permissions() & fs::perms::owner_exec) != fs::perms::none;
    files[name] = ReadFile(item.path()) + (runs ? " [x]" : "");
  }
  return files;
}

class InstallPackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder_);
    WriteFile(folder_ / "velmora-baskool", "old program");
    WriteFile(folder_ / "kesto-baskool-agent", "old agent");
    WriteFile(folder_ / "other-program", "not ours");
    fs::create_directories(folder_ / "web-extensions");
    WriteFile(folder_ / "web-extensions" / "old.so", "old ext");
    for (auto name : {"velmora-baskool", "kesto-baskool-agent"})
      fs::permissions(folder_ / name, fs::perms(0755));
  }

  std::vector<PackageEntry> Entries(const std::map<std::string, std::string>& files,
                                    const std::vector<std::string>& executables) {
    auto entries = ReadPackage(MakePackage(dir_.path(), files, executables));
    EXPECT_TRUE(entries) << entries.error().message;
    return entries ? *entries : std::vector<PackageEntry>{};
  }

  TempDir dir_;
  fs::path folder_ = dir_.path() / "bin";
};

TEST_F(InstallPackageTest, ReplacesTheProgramAndWhatIsBesideIt) {
  // Left by an install that was cut off.
  fs::create_directories(folder_ / ".velmora-baskool-update-Ab12Cd");
  WriteFile(folder_ / ".velmora-baskool-update-Ab12Cd" / "velmora-baskool", "half written");
  auto entries = Entries({{"velmora-baskool", "new program"},
                          {"kesto-baskool-agent", "new agent"},
                          {"web-extensions/new.so", "new ext"}},
                         {"velmora-baskool", "kesto-baskool-agent"});
  auto installed = InstallPackage(folder_, "velmora-baskool", entries);
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(Snapshot(folder_), (std::map<std::string, std::string>{
                                   {"velmora-baskool", "new program [x]"},
                                   {"kesto-baskool-agent", "new agent [x]"},
                                   {"other-program", "not ours"},
                                   {"web-extensions/", ""},
                                   {"web-extensions/new.so", "new ext"},
                               }));
}

TEST_F(InstallPackageTest, RefusesAPackageWithoutTheRunnableProgramAndChangesNothing) {
  const auto before = Snapshot(folder_);
  struct Case {
    std::string name;
    std::map<std::string, std::string> files;
    std::vector<std::string> executables;
  };
  for (const Case& c : std::vector<Case>{
           {"no_program", {{"kesto-baskool-agent", "new agent"}}, {"kesto-baskool-agent"}},
           {"program_not_runnable", {{"velmora-baskool", "new program"}}, {}},
           {"program_is_a_folder", {{"velmora-baskool/x", "new program"}}, {"velmora-baskool/x"}},
       }) {
    auto installed = InstallPackage(folder_, "velmora-baskool", Entries(c.files, c.executables));
    EXPECT_FALSE(installed) << c.name;
    EXPECT_EQ(Snapshot(folder_), before) << c.name;
  }
}

}  // namespace
}  // namespace velmora::testing
