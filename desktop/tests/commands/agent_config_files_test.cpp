/*
 * Checks reading, replacing and removing the agent's two configuration files in a real temporary
 * folder. A write accepts only valid JSON, makes the private folders, fills a ".tmp" file beside
 * the target and renames it into place, so the tests look at modes, leftovers and the old file
 * after each kind of failure. ConfigFolder supplies the paths; Put and Contents bypass the tested
 * code to prepare or inspect bytes, and ReadText goes through it. Some tests change process-wide
 * settings such as the umask and restore them before checking results.
 */
#include "program/commands/agent_config_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velmora::program::commands {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A fresh data folder per test, as on a new installation: the folder itself does not exist yet.
class ConfigFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "agent-config.XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so it needs the string's own writable
    // buffer, and the path is taken from it afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    data_ = root_ / "ir.velmora.baskool";
  }
  void TearDown() override { fs::remove_all(root_); }

  // Puts the path together by hand instead of calling AgentConfigPath, so that a wrong folder
  // there would be noticed.
  fs::path File(AgentConfigName name) const {
    return data_ / "agent" / std::string(AgentConfigFileName(name));
  }

  fs::path root_;
  fs::path data_;
};

// A file that cannot be opened reads as an empty string, without an error.
std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The folder must exist already. The stream closes on return, so the bytes are in the file before
// the next step looks at it.
void Put(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Keeps the permission bits and drops the file type. EXPECT is used because ASSERT cannot return
// from a function with a result; if stat fails, the zeroed struct gives mode 0.
mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// A missing file comes back as JSON null and becomes nullopt. A failed read gives nullopt too, but
// marks the test as failed first, so the two are not confused.
std::optional<std::string> ReadText(const fs::path& data, AgentConfigName name) {
  auto got = ReadAgentConfig(data, name);
  EXPECT_TRUE(got) << (got ? "" : got.error().message);
  if (!got || got->is_null()) return std::nullopt;
  return std::string(got->as_string());
}

// Names as the commands receive them, and the file each one means.
struct NameCase {
  std::string name;
  std::string json_name;
  // nullopt means that the name is refused; file is not looked at then.
  std::optional<AgentConfigName> config;
  std::string file;
};
// A case shows by its name in test listings (CTest's among them), never as raw bytes.
void PrintTo(const NameCase& row, std::ostream* os) { *os << row.name; }

class AgentConfigNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(AgentConfigNameTest, MapsExactNamesOnly) {
  const auto& c = GetParam();
  const auto config = AgentConfigNameFromJson(c.json_name);
  ASSERT_EQ(config, c.config);
  // Refused names end here, since the steps below read through config.
  if (!config) return;
  EXPECT_EQ(AgentConfigFileName(*config), c.file);
  auto path = AgentConfigPath("/home/u/.local/share/ir.velmora.baskool", *config);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, fs::path("/home/u/.local/share/ir.velmora.baskool/agent") / c.file);
}

INSTANTIATE_TEST_SUITE_P(Names, AgentConfigNameTest,
                         ::testing::ValuesIn(std::vector<NameCase>{
                             {"real", "real", AgentConfigName::kReal, "config.json"},
                             {"demo", "demo", AgentConfigName::kDemo, "config-demo.json"},
                             {"capital_real", "Real", std::nullopt, ""},
                             {"upper_demo", "DEMO", std::nullopt, ""},
                             {"padded", "real ", std::nullopt, ""},
                             {"empty", "", std::nullopt, ""},
                         }),
                         [](const auto& row) { return row.param.name; });

TEST_F(ConfigFolder, FreshInstallationReadsNullAndRemovesNothing) {
  for (const auto name : {AgentConfigName::kReal, AgentConfigName::kDemo}) {
    EXPECT_EQ(ReadText(data_, name), std::nullopt);
    // The second round shows that removing a file that is not there succeeds however often it is
    // asked.
    for (int round = 0; round < 2; ++round) {
      auto removed = RemoveAgentConfig(data_, name);
      ASSERT_TRUE(removed) << removed.error().message;
      EXPECT_TRUE(removed->is_null());
    }
  }
  // Reading and removing must not create the folder as a side effect.
  EXPECT_FALSE(fs::exists(data_));
}

// Documents written as they came, byte for byte, into the file of their name.
struct WriteCase {
  std::string name;
  AgentConfigName config;
  std::string json;
};
void PrintTo(const WriteCase& row, std::ostream* os) { *os << row.name; }

// ConfigFolder already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class WriteThenReadTest : public ConfigFolder, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteThenReadTest, WritesExactlyTheTextAndAnswersThePath) {
  const auto& c = GetParam();
  auto written = WriteAgentConfig(data_, c.config, c.json);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(written->as_string(), File(c.config).string());
  // The bytes are compared once straight from disk and once through ReadAgentConfig, which tells a
  // fault in writing from one in reading.
  EXPECT_EQ(Contents(File(c.config)), c.json);
  EXPECT_EQ(ReadText(data_, c.config), c.json);
  // Nothing else in the folder: no temporary file, and the other name's file untouched.
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(data_ / "agent"))
    entries.push_back(entry.path().filename());
  EXPECT_THAT(entries, ::testing::ElementsAre(AgentConfigFileName(c.config)));
}

// Nested(2) gives [[]].
std::string Nested(int depth) {
  return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
}

// The spaces and the 1.50 in layout_kept would change if the document were parsed and printed
// again, so the text itself has to be stored. Any JSON value is accepted, not only objects. A file
// holding the text null reads back as that text, which differs from the JSON null that stands for
// a missing file.
INSTANTIATE_TEST_SUITE_P(Documents, WriteThenReadTest,
                         ::testing::ValuesIn(std::vector<WriteCase>{
                             {"empty_object", AgentConfigName::kReal, "{}"},
                             {"demo_file", AgentConfigName::kDemo,
                              "{\"deviceName\":\"kesto-baskool-app-demo\"}"},
                             {"layout_kept", AgentConfigName::kReal,
                              "{\n  \"scale\" : { \"port\" : \"COM3\" } ,\n  \"x\": 1.50\n}\n"},
                             {"persian_and_token", AgentConfigName::kReal,
                              "{\"plate\":{\"token\":\"s3cr3t\",\"name\":\"دوربین ورودی\"}}"},
                             {"any_value_number", AgentConfigName::kDemo, "42"},
                             {"any_value_null", AgentConfigName::kReal, "null"},
                             {"deeper_than_32", AgentConfigName::kReal, Nested(40)},
                         }),
                         [](const auto& row) { return row.param.name; });

// Texts that are not one JSON value: refused before anything on disk is touched.
struct BadJsonCase {
  std::string name;
  std::string json;
};
void PrintTo(const BadJsonCase& row, std::ostream* os) { *os << row.name; }

class BadJsonTest : public ConfigFolder, public ::testing::WithParamInterface<BadJsonCase> {};

TEST_P(BadJsonTest, RefusesAndCreatesNothing) {
  auto written = WriteAgentConfig(data_, AgentConfigName::kReal, GetParam().json);
  ASSERT_FALSE(written);
  EXPECT_FALSE(written.error().message.empty());
  EXPECT_FALSE(fs::exists(data_));
}

// The whole text must be one value: a parser that stops after the first would accept "{} {}".
INSTANTIATE_TEST_SUITE_P(Texts, BadJsonTest,
                         ::testing::ValuesIn(std::vector<BadJsonCase>{
                             {"empty", ""},
                             {"unclosed", "{\"scale\":{}"},
                             {"trailing_comma", "{\"a\":1,}"},
                             {"two_values", "{} {}"},
                             {"single_quotes", "{'a':1}"},
                             {"bare_word", "nul"},
                         }),
                         [](const auto& row) { return row.param.name; });

TEST_F(ConfigFolder, ReplacesTheFileAndLeavesTheOtherAlone) {
  ASSERT_TRUE(WriteAgentConfig(data_, AgentConfigName::kReal, "{\"v\":1}"));
  ASSERT_TRUE(WriteAgentConfig(data_, AgentConfigName::kDemo, "{\"demo\":true}"));
  // The new text is shorter than the old one, so old bytes left at the end would show.
  ASSERT_TRUE(WriteAgentConfig(data_, AgentConfigName::kReal, "{}"));
  EXPECT_EQ(ReadText(data_, AgentConfigName::kReal), "{}");
  EXPECT_EQ(ReadText(data_, AgentConfigName::kDemo), "{\"demo\":true}");

  auto removed = RemoveAgentConfig(data_, AgentConfigName::kDemo);
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_EQ(ReadText(data_, AgentConfigName::kDemo), std::nullopt);
  EXPECT_EQ(ReadText(data_, AgentConfigName::kReal), "{}");
}

// The file holds the camera token: 0600 in a 0700 folder, whatever the umask and whatever was there.
TEST_F(ConfigFolder, ModesArePrivateWhateverTheUmask) {
  // Umask 0 removes nothing, so modes requested too wide would show. Umask 0277 takes the owner's
  // write bit as well: 0700 would become 0500 and 0600 would become 0400, so asking for the right
  // mode at creation is not enough.
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    // Starting without the folder makes each round test the modes of newly created entries.
    fs::remove_all(data_);
    // The umask belongs to the whole process. It is put back before the first ASSERT, which could
    // leave the test early and pass it on to later ones.
    const mode_t previous = ::umask(mask);
    auto written = WriteAgentConfig(data_, AgentConfigName::kReal, "{}");
    ::umask(previous);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(ModeOf(data_ / "agent"), 0700u) << "umask " << mask;
    EXPECT_EQ(ModeOf(data_), 0700u) << "umask " << mask;
    EXPECT_EQ(ModeOf(File(AgentConfigName::kReal)), 0600u) << "umask " << mask;
  }
}

TEST_F(ConfigFolder, LooseModesLeftFromBeforeAreTightened) {
  fs::create_directories(data_ / "agent");
  ::chmod((data_ / "agent").c_str(), 0755);
  Put(File(AgentConfigName::kReal), "{\"old\":1}");
  ::chmod(File(AgentConfigName::kReal).c_str(), 0644);
  // A rename keeps the mode of the file it moves, so a leftover reused with 0666 would hand that
  // mode to the configuration file.
  Put(File(AgentConfigName::kReal).string() + ".tmp", "left over");
  ::chmod((File(AgentConfigName::kReal).string() + ".tmp").c_str(), 0666);

  ASSERT_TRUE(WriteAgentConfig(data_, AgentConfigName::kReal, "{}"));
  EXPECT_EQ(ModeOf(data_ / "agent"), 0700u);
  EXPECT_EQ(ModeOf(File(AgentConfigName::kReal)), 0600u);
  EXPECT_EQ(Contents(File(AgentConfigName::kReal)), "{}");
  EXPECT_FALSE(fs::exists(File(AgentConfigName::kReal).string() + ".tmp"));
}

// Bytes that are not UTF-8 text: the read fails with the fixed text rather than answering garbage.
class NotUtf8Test : public ConfigFolder, public ::testing::WithParamInterface<BadJsonCase> {};

TEST_P(NotUtf8Test, ReadFailsWithTheFixedText) {
  fs::create_directories(data_ / "agent");
  Put(File(AgentConfigName::kDemo), GetParam().json);
  auto got = ReadAgentConfig(data_, AgentConfigName::kDemo);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "stream did not contain valid UTF-8");
}

// The byte E9 and the byte D8 each open a longer sequence, but a quote follows instead of a
// continuation byte. ED A0 80 would encode U+D800, a surrogate, which UTF-8 does not allow.
INSTANTIATE_TEST_SUITE_P(Bytes, NotUtf8Test,
                         ::testing::ValuesIn(std::vector<BadJsonCase>{
                             {"latin1", "{\"name\":\"caf\xE9\"}"},
                             {"cut_persian_letter", "{\"n\":\"\xD8\"}"},
                             {"surrogate", "\xED\xA0\x80"},
                         }),
                         [](const auto& row) { return row.param.name; });

// A write cut short (here: the file-size limit makes write() fail half way) leaves the old file as it
// was; the partial temporary file stays and the next write empties and reuses it.
TEST_F(ConfigFolder, InterruptedWriteLeavesTheOldFile) {
  ASSERT_TRUE(WriteAgentConfig(data_, AgentConfigName::kReal, "{\"old\":true}"));
  // With 8 bytes before the padding and 2 after it this is 4106 bytes, well past the limit of 1024
  // set below.
  const std::string big = "{\"pad\":\"" + std::string(4096, 'x') + "\"}";

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process. Once it is ignored, the write past the limit returns an
  // error that the code can report.
  auto* previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered, because an unprivileged process could not raise a lowered hard
  // limit again.
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto written = WriteAgentConfig(data_, AgentConfigName::kReal, big);
  // The limit covers every file the process writes, so it is lifted before the results are
  // checked.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  std::signal(SIGXFSZ, previous_handler);

  ASSERT_FALSE(written);
  EXPECT_THAT(written.error().message, HasSubstr("config.json.tmp"));
  EXPECT_EQ(ReadText(data_, AgentConfigName::kReal), "{\"old\":true}");
  const fs::path temporary = File(AgentConfigName::kReal).string() + ".tmp";
  EXPECT_EQ(fs::file_size(temporary), 1024u);

  // These 9 bytes go over a leftover of 1024; if it were not emptied first, 1015 old bytes would
  // follow the new document.
  ASSERT_TRUE(WriteAgentConfig(data_, AgentConfigName::kReal, "{\"new\":1}"));
  EXPECT_EQ(ReadText(data_, AgentConfigName::kReal), "{\"new\":1}");
  EXPECT_FALSE(fs::exists(temporary));
}

// The agent may read its file at any moment: a reader sees the old document or the new one, whole.
TEST_F(ConfigFolder, ReaderNeverSeesAPartialFile) {
  // The two documents differ greatly in length, 65544 bytes against 7, so a file emptied or
  // written in place would give the reader a good chance to catch a partial state.
  const std::string a = "{\"a\":\"" + std::string(64 * 1024, 'a') + "\"}";
  const std::string b = "{\"b\":1}";
  // The file must exist before the reader starts, since a missing one reads as empty and would
  // count as torn.
  ASSERT_TRUE(WriteAgentConfig(data_, AgentConfigName::kReal, a));
  std::atomic<bool> writing{true};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (writing) {
      const std::string seen = Contents(File(AgentConfigName::kReal));
      if (seen != a && seen != b) ++torn;
    }
  });
  // A failed write is remembered and ends the loop instead of being asserted there: leaving the
  // test while the reader is still joinable would terminate the process.
  bool all_written = true;
  for (int i = 0; i < 100 && all_written; ++i) {
    // Round 0 writes b over the first a, so each round changes the content.
    all_written = bool(WriteAgentConfig(data_, AgentConfigName::kReal, i % 2 ? a : b));
  }
  writing = false;
  reader.join();
  EXPECT_TRUE(all_written);
  EXPECT_EQ(torn, 0);
}

// The rename cannot replace a folder that stands where the file belongs: the temporary file goes.
TEST_F(ConfigFolder, FailedRenameRemovesTheTemporaryFile) {
  // The inner folder keeps the obstacle from being empty, so a plain remove cannot delete it
  // either, which the last check relies on.
  fs::create_directories(File(AgentConfigName::kReal) / "in-the-way");
  auto written = WriteAgentConfig(data_, AgentConfigName::kReal, "{}");
  ASSERT_FALSE(written);
  EXPECT_THAT(written.error().message, HasSubstr("cannot rename"));
  EXPECT_FALSE(fs::exists(File(AgentConfigName::kReal).string() + ".tmp"));
  EXPECT_TRUE(fs::is_directory(File(AgentConfigName::kReal) / "in-the-way"));

  // A folder is neither a missing file nor a file: read and remove fail too, with their reasons.
  EXPECT_FALSE(ReadAgentConfig(data_, AgentConfigName::kReal));
  EXPECT_FALSE(RemoveAgentConfig(data_, AgentConfigName::kReal));
}

TEST_F(ConfigFolder, FileInPlaceOfTheDataFolderFails) {
  fs::create_directories(root_);
  Put(data_, "not a folder");
  auto written = WriteAgentConfig(data_, AgentConfigName::kReal, "{}");
  ASSERT_FALSE(written);
  EXPECT_THAT(written.error().message, HasSubstr("cannot create the folder"));
  // The file in the way must stay as it was, not be replaced by a folder.
  EXPECT_EQ(Contents(data_), "not a folder");
}

// A written path that is not Unicode text cannot be answered as a path; the file is replaced anyway.
TEST_F(ConfigFolder, NonUnicodePathIsRefusedAfterTheWrite) {
  const fs::path odd = root_ / "data-\xFF";
  auto written = WriteAgentConfig(odd, AgentConfigName::kReal, "{}");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, kConfigPathInvalidText);
  // This failure concerns the answer only, so a caller must not take it to mean that nothing was
  // written.
  EXPECT_EQ(Contents(odd / "agent" / "config.json"), "{}");
}

// An empty or relative folder would be resolved against the working directory, so each command
// refuses it, even with valid JSON to write.
TEST(AgentConfigPathTest, RelativeDataFolderFailsEveryCommand) {
  for (const fs::path& data : {fs::path(), fs::path("relative/ir.velmora.baskool")}) {
    EXPECT_FALSE(AgentConfigPath(data, AgentConfigName::kReal));
    EXPECT_FALSE(ReadAgentConfig(data, AgentConfigName::kReal));
    EXPECT_FALSE(WriteAgentConfig(data, AgentConfigName::kReal, "{}"));
    EXPECT_FALSE(RemoveAgentConfig(data, AgentConfigName::kReal));
  }
  // Shows that the refused write did not create the folder under the working directory first.
  EXPECT_FALSE(fs::exists("relative"));
}

// A bare file name has an empty parent path, so there is no folder to hold the temporary file, and
// the call must refuse before creating one in the working directory.
TEST(ReplaceFilePrivatelyTest, TargetWithoutFolderIsRefused) {
  auto replaced = ReplaceFilePrivately("config.json", "{}");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message, kConfigPathInvalidText);
  EXPECT_FALSE(fs::exists("config.json.tmp"));
}

}  // namespace
}  // namespace velmora::program::commands
