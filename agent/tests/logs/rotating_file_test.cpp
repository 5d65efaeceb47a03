/*
 * Checks the size-limited log file and the logger built on it, against real files in a temporary
 * folder. The file tests write through RotatingFile and read the folder back to see which bytes
 * ended up in the current file and which in its single backup. The logger tests go through
 * NewLogger, which creates the folders, opens the file and passes the same lines to a console
 * callback.
 */
#include "logs/rotating_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "logs/log_setup.h"
#include "support/test_support.h"

namespace kesto::logs {
namespace {

using kesto::testing::ReadFile;
using kesto::testing::TempDir;
using kesto::testing::WriteFile;

// A failed stat is reported but does not stop the test; the zeroed struct then makes the result 0.
unsigned Mode(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// The size is compared with the limit before a write, not after it, so a file can end up over the
// limit by the length of its last write.
TEST(RotatingFileTest, MovesTheFileToOneBackupOnceItIsPastTheLimit) {
  TempDir dir;
  auto path = dir / "agent.log";
  WriteFile(dir / "agent.log.1", "an older backup\n");
  auto file = RotatingFile::Open(path, 10);
  ASSERT_TRUE(file) << file.error().message;
  auto& f = **file;
  ASSERT_TRUE(f.Write("0123456789"));  // exactly at the limit: no rotation yet
  ASSERT_TRUE(f.Write("a"));           // at 10 bytes: still written here, now 11
  EXPECT_EQ(ReadFile(path), "0123456789a");
  EXPECT_EQ(ReadFile(dir / "agent.log.1"), "an older backup\n");
  ASSERT_TRUE(f.Write("next\n"));  // past the limit: moved first, the older backup replaced
  EXPECT_EQ(ReadFile(dir / "agent.log.1"), "0123456789a");
  EXPECT_EQ(ReadFile(path), "next\n");
  // The count starts again with the new file: only the 5 bytes of "next\n", not the 11 that were
  // moved away.
  EXPECT_EQ(f.size(), 5);
  EXPECT_FALSE(std::filesystem::exists(dir / "agent.log.2"));
  EXPECT_EQ(Mode(path), 0600u);
  ASSERT_TRUE(f.Close());
  // Closing twice is an error the caller can see, with the system's text for EINVAL.
  auto again = f.Close();
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message.find("Invalid argument"), std::string::npos);
}

// Open takes over the size found on disk. With 21 bytes already there and a limit of 20, the very
// first write moves the file away; a count starting at 0 would have appended instead.
TEST(RotatingFileTest, CountsWhatTheFileAlreadyHolds) {
  TempDir dir;
  WriteFile(dir / "agent.log", std::string(21, 'x'));
  auto file = RotatingFile::Open(dir / "agent.log", 20);
  ASSERT_TRUE(file);
  EXPECT_EQ((*file)->size(), 21);
  ASSERT_TRUE((*file)->Write("y"));
  EXPECT_EQ(ReadFile(dir / "agent.log"), "y");
  EXPECT_EQ(ReadFile(dir / "agent.log.1"), std::string(21, 'x'));
}

// Open does not create the parent folder, so a missing one is the caller's to make.
TEST(RotatingFileTest, FailsWhenTheFileCannotBeOpened) {
  TempDir dir;
  auto file = RotatingFile::Open(dir / "missing" / "agent.log", 20);
  ASSERT_FALSE(file);
  EXPECT_NE(file.error().message.find("No such file or directory"), std::string::npos);
}

TEST(NewLoggerTest, WritesToTheFileThenTheConsole) {
  TempDir dir;
  std::string console;
  auto log = NewLogger(dir / "data" / "deep", false, [&](std::string_view l) { console += l; });
  ASSERT_TRUE(log) << log.error().message;
  log->logger->Debug("hidden");
  log->logger->Info("ridedur agent starting", {{"version", "0.1.0"}});
  auto path = dir / "data" / "deep" / "logs" / "agent.log";
  // Read while the logger is still open, so each line must have reached the file by the time the
  // call returns.
  EXPECT_EQ(ReadFile(path), console);
  EXPECT_NE(console.find("level=INFO msg=\"ridedur agent starting\" version=0.1.0\n"), std::string::npos);
  EXPECT_EQ(console.find("hidden"), std::string::npos);
  EXPECT_EQ(Mode(dir / "data" / "deep" / "logs"), 0700u);
  EXPECT_EQ(Mode(path), 0600u);
  // Once the file is closed, lines are dropped and the console stays quiet too.
  ASSERT_TRUE(log->file->Close());
  log->logger->Info("after close");
  EXPECT_EQ(console.find("after close"), std::string::npos);
}

// A null console callback is accepted and the file is still written. The second half passes a
// regular file as the data folder, so no logs folder can be made beneath it and the system's error
// comes back.
TEST(NewLoggerTest, DebugLowersTheLevelAndABlockedFolderFails) {
  TempDir dir;
  auto log = NewLogger(dir.path(), true, nullptr);
  ASSERT_TRUE(log);
  log->logger->Debug("seen");
  EXPECT_NE(ReadFile(dir / "logs" / "agent.log").find("level=DEBUG msg=seen"), std::string::npos);
  WriteFile(dir / "file", "not a folder");
  auto blocked = NewLogger(dir / "file", false, nullptr);
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().message.find("Not a directory"), std::string::npos);
}

}  // namespace
}  // namespace kesto::logs
