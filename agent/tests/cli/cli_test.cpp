/*
 * Runs the built agent as a child process and judges it from outside, by exit code, standard
 * output and error, log file and files left behind. Most tests write a configuration into a
 * temporary folder, start the agent, wait for a log line that shows it is running, send a signal
 * and then read the results. The waiting matters, because a signal sent too early could arrive
 * before the agent handles it. Service tests use a second build with a fake service manager that
 * keeps its state in a folder, so they can check registration, start and removal through files and
 * process ids.
 */
#include "cli/cli.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "service/service.h"
#include "service/texts.h"
#include "support/agent_process.h"
#include "support/test_support.h"

namespace kesto::cli {
namespace {

using kesto::testing::PrintTo;

using kesto::testing::ReadFile;
using kesto::testing::TempDir;
using kesto::testing::WriteFile;
using testing::AgentProcess;
using testing::WaitUntil;

// A loopback port that was free a moment ago, so that parallel runs do not meet on one address.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed port asks the kernel to pick a free one at bind; getsockname then reads back which
  // it was.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // The length goes in as the size of the buffer and comes back as the size written, so it has to
  // be set before the call.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// A configuration that runs without devices: no scale, no cameras, data in the test's folder.
std::string QuietConfig(const std::filesystem::path& data) {
  // The path goes into the JSON text unescaped, so the folder's name must hold no quote or
  // backslash. A fresh port is taken at each call.
  return "{\"deviceName\":\"kesto-baskool-app\",\"listen\":\"127.0.0.1:" + std::to_string(FreePort()) +
         "\",\"dataDir\":\"" + data.string() +
         "\",\"scale\":{\"enabled\":false},\"plate\":{\"mode\":\"off\"}}";
}

// Standard output is compared in full, but standard error by its start and by one contained piece,
// because its middle can hold paths or wording that the row does not fix. An empty prefix or piece
// matches anything.
struct ExitCase {
  std::string name;
  std::vector<std::string> args;  // CONFIG stands for the test's configuration file
  std::string config;             // its content; empty: no file
  int code;
  std::string out;
  std::string err_prefix;
  std::string err_contains;
};

class ExitCodeTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitCodeTest, PrintsTheMessageAndExitsWithItsCode) {
  TempDir dir;
  auto config = dir / "config.json";
  // With no content the file is not written, which is how the missing_config row gets a path that
  // does not exist.
  if (!GetParam().config.empty()) {
    std::string content = GetParam().config;
    for (std::size_t p; (p = content.find("DATA")) != std::string::npos;)
      content.replace(p, 4, (dir / "data").string());
    WriteFile(config, content);
  }
  // The parameter is const, so the placeholders are filled in on a copy.
  std::vector<std::string> args = GetParam().args;
  for (auto& a : args) {
    // The search is case-sensitive and may match inside an argument: in --config=CONFIG it finds
    // position 9 and leaves the flag's own name alone.
    if (auto p = a.find("CONFIG"); p != std::string::npos) a.replace(p, 6, config.string());
  }
  AgentProcess agent(dir.path(), args);
  // The exit is awaited first, so the output read below is complete.
  EXPECT_EQ(agent.Wait(), GetParam().code);
  EXPECT_EQ(agent.out(), GetParam().out);
  std::string err = agent.err();
  // Searching backwards from position 0 can match just at the start, so this is a prefix test.
  EXPECT_EQ(err.rfind(GetParam().err_prefix, 0), 0u) << err;
  std::string contains = GetParam().err_contains;
  if (auto p = contains.find("CONFIG"); p != std::string::npos) contains.replace(p, 6, config.string());
  EXPECT_NE(err.find(contains), std::string::npos) << err;
}

// The text stops at the opening quote of the default path, because that path depends on the folder
// the program lies in.
const std::string kUsage =
    "Usage of " KESTO_AGENT_BIN ":\n  -config string\n    \tpath to config.json (default \"";

// Code 2 means a wrong command line, 1 a configuration or run that failed, and 0 covers version
// and help. Help goes to standard error like the usage after a bad flag, so its expected output is
// empty. In the log_folder_blocked row /dev/null is no directory, so creating a folder under it
// fails even for root.
INSTANTIATE_TEST_SUITE_P(
    Commands, ExitCodeTest,
    ::testing::ValuesIn(std::vector<ExitCase>{
        {"version", {"version"}, "", 0, "0.1.0\n", "", ""},
        {"version_ignores_later_args", {"version", "extra"}, "", 0, "0.1.0\n", "", ""},
        {"unknown_command", {"status"}, "", 2, "", "unknown command: status\n", ""},
        {"undefined_flag",
         {"-x", "run"},
         "",
         2,
         "",
         "flag provided but not defined: -x\n" + kUsage,
         "verbose logging"},
        {"flag_without_value", {"-config"}, "", 2, "", "flag needs an argument: -config\n" + kUsage, ""},
        {"help", {"-h"}, "", 0, "", kUsage, "\n  -debug\n    \tverbose logging\n"},
        {"help_long", {"--help"}, "", 0, "", kUsage, ""},
        {"missing_config", {"-config", "CONFIG", "run"}, "", 1, "", "error: ", "CONFIG"},
        {"unknown_key",
         {"-config", "CONFIG"},
         "{\"scale\":{\"enabled\":false},\"colour\":1}",
         1,
         "",
         "error: ",
         "\"colour\""},
        {"invalid_config", {"--config=CONFIG"}, "{}", 1, "", "error: ", "COM1"},
        {"log_folder_blocked",
         {"-config", "CONFIG"},
         "{\"dataDir\":\"/dev/null/x\",\"scale\":{\"enabled\":false}}",
         1,
         "",
         "error: mkdir /dev/null",
         ""},
    }),
    [](const auto& row) { return row.param.name; });

// Stops a console run with the signal and checks the exit, the log file and its mirror on stderr.
class ConsoleStopTest : public ::testing::TestWithParam<int> {};

TEST_P(ConsoleStopTest, StopsWithinTheGracePeriodAndMirrorsTheLog) {
  TempDir dir;
  WriteFile(dir / "config.json", QuietConfig(dir / "data"));
  AgentProcess agent(dir.path(), {"-config", (dir / "config.json").string(), "run"});
  auto log = dir / "data" / "logs" / "agent.log";
  // This record shows that startup is done; the log is polled because the agent runs in its own
  // process.
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(log).find("msg=\"scale disabled\"") != std::string::npos; }));
  agent.Signal(GetParam());
  // A second interrupt while stopping is caught too.
  agent.Signal(SIGINT);
  // The wait has a limit, so an agent that hangs while stopping fails the test instead of blocking
  // it.
  EXPECT_EQ(agent.Wait(std::chrono::seconds(6)), 0);
  std::string file = ReadFile(log);
  EXPECT_NE(file.find("level=INFO msg=\"ridedur agent starting\" version=0.1.0 config=" +
                      (dir / "config.json").string() + " data=" + (dir / "data").string() + "\n"),
            std::string::npos)
      << file;
  EXPECT_NE(file.find("msg=\"ridedur agent stopped\" err=<nil>\n"), std::string::npos) << file;
  // The folder is new, so the file holds this run alone and must equal standard error byte for
  // byte. Both are read after the exit, when no record can still be missing from one of them.
  EXPECT_EQ(agent.err(), file);
  EXPECT_EQ(agent.out(), "");
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  // The mask drops the file type bits from the mode. Just the owner may read or write the log, and
  // its folder is closed to others too.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(log.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The GNU C library's sigabbrev_np gives INT, TERM and HUP, which serve as test names.
INSTANTIATE_TEST_SUITE_P(Signals, ConsoleStopTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& row) { return std::string(sigabbrev_np(row.param)); });

TEST(ConsoleRunTest, FlagsAfterTheSubcommandAreNotFlagsAndDebugLowersTheLevel) {
  TempDir dir;
  WriteFile(dir / "config.json", QuietConfig(dir / "data"));
  auto log = dir / "data" / "logs" / "agent.log";
  {
    // Flag parsing ends at the first argument that is not a flag, so this -debug has no effect and
    // the run still succeeds.
    AgentProcess agent(dir.path(), {"-config", (dir / "config.json").string(), "run", "-debug"});
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(log).find("scale disabled") != std::string::npos; }));
    agent.Signal(SIGTERM);
    EXPECT_EQ(agent.Wait(), 0);
  }
  // A debug record here would mean that the late flag had been taken up.
  EXPECT_EQ(ReadFile(log).find("level=DEBUG"), std::string::npos);
}

TEST(ConsoleRunTest, ReadsAnIndicatorOverTcpUntilStopped) {
  TempDir dir;
  // Close-on-exec keeps the agent started below from inheriting the listening socket.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Listening starts before the agent does. The kernel completes a connection into the queue by
  // itself, so the agent can log that it is connected before accept4 is called.
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string indicator = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  // The scale is not switched off here, unlike in QuietConfig, and its address is the test's own
  // listener.
  WriteFile(dir / "config.json", "{\"listen\":\"127.0.0.1:" + std::to_string(FreePort()) +
                                     "\",\"dataDir\":\"" + (dir / "data").string() +
                                     "\",\"scale\":{\"transport\":\"tcp\",\"tcpAddr\":\"" + indicator +
                                     "\"}}");
  AgentProcess agent(dir.path(), {"-config", (dir / "config.json").string()});
  auto log = dir / "data" / "logs" / "agent.log";
  ASSERT_TRUE(WaitUntil([&] {
    return ReadFile(log).find("msg=\"scale connected\" transport=tcp:" + indicator) != std::string::npos;
  }));
  // The message sent on this socket is 13 bytes: two line ends of 2 and the 9 characters between
  // them. MSG_NOSIGNAL turns a closed peer into an error, where SIGPIPE would kill the test
  // program.
  int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(client, 0);
  ::send(client, "\r\n  1234 kg\r\n", 13, MSG_NOSIGNAL);
  agent.Signal(SIGTERM);
  EXPECT_EQ(agent.Wait(std::chrono::seconds(6)), 0);
  std::string file = ReadFile(log);
  // The client socket is still open at this point, so the agent had to break off its own read.
  // Such a stop must not be logged as a lost connection.
  EXPECT_EQ(file.find("scale read ended"), std::string::npos) << file;
  EXPECT_NE(file.find("msg=\"ridedur agent stopped\" err=<nil>"), std::string::npos) << file;
  ::close(client);
  ::close(listener);
}

// A save killed half-way leaves a temporary copy of the configuration, token included; the next start
// removes it, and so does a start whose configuration does not load.
TEST(ConsoleRunTest, StartRemovesWhatAnInterruptedSaveLeft) {
  TempDir dir;
  WriteFile(dir / "config.json", QuietConfig(dir / "data"));
  WriteFile(dir / ".config-4242.tmp", "{\"plate\":{\"token\":\"yard-camera-token-0123\"}}");
  // This file shares the ending but not the .config- start, so the cleanup has to leave it alone.
  WriteFile(dir / "notes.tmp", "not ours");
  {
    AgentProcess agent(dir.path(), {"-config", (dir / "config.json").string()});
    auto log = dir / "data" / "logs" / "agent.log";
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(log).find("scale disabled") != std::string::npos; }));
    agent.Signal(SIGTERM);
    EXPECT_EQ(agent.Wait(), 0);
    // The removal is logged with the full path, so an operator can see which file went.
    EXPECT_NE(ReadFile(log).find("msg=\"removed a file left by an interrupted save\" file=" +
                                 (dir / ".config-4242.tmp").string()),
              std::string::npos)
        << ReadFile(log);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / ".config-4242.tmp"));
  EXPECT_EQ(ReadFile(dir / "notes.tmp"), "not ours");

  // The second half shows that the cleanup does not depend on a readable configuration: the run
  // exits with 1, yet the leftover is gone.
  WriteFile(dir / "config.json", "{not json");
  WriteFile(dir / ".config-77.tmp", "left again");
  AgentProcess broken(dir.path(), {"-config", (dir / "config.json").string()});
  EXPECT_EQ(broken.Wait(), 1);
  EXPECT_FALSE(std::filesystem::exists(dir / ".config-77.tmp"));
}

TEST(ConsoleRunTest, NoArgumentsUsesTheConfigurationBesideTheProgram) {
  // The program's folder holds no config.json in the build tree, so the run fails naming that path.
  TempDir dir;
  AgentProcess agent(dir.path(), {});
  EXPECT_EQ(agent.Wait(), 1);
  // The expected path is built from the program's location, not from the test's folder.
  std::string beside = (std::filesystem::path(KESTO_AGENT_BIN).parent_path() / "config.json").string();
  EXPECT_NE(agent.err().find(beside), std::string::npos) << agent.err();
}

TEST(ConsoleRunTest, RotatesALogPastTwentyMebibytesToOneBackup) {
  TempDir dir;
  WriteFile(dir / "config.json", QuietConfig(dir / "data"));
  auto logs = dir / "data" / "logs";
  std::filesystem::create_directories(logs);
  // An older backup is already there, so the rotation has to replace it.
  WriteFile(logs / "agent.log.1", "older backup\n");
  {
    // The inner scope closes the stream, which writes the line out before the file is resized.
    std::ofstream big(logs / "agent.log", std::ios::binary);
    big << "oldest line\n";
  }
  // This makes 20971521 bytes, one past the limit. The added part reads as zeros, so no large
  // buffer has to be written.
  std::filesystem::resize_file(logs / "agent.log", 20 * 1024 * 1024 + 1);
  AgentProcess agent(dir.path(), {"-config", (dir / "config.json").string()});
  ASSERT_TRUE(
      WaitUntil([&] { return ReadFile(logs / "agent.log").find("scale disabled") != std::string::npos; }));
  agent.Signal(SIGINT);
  EXPECT_EQ(agent.Wait(), 0);
  // The same size and the same first line show that the whole old log became the backup, in place
  // of the older one.
  EXPECT_EQ(std::filesystem::file_size(logs / "agent.log.1"), 20u * 1024 * 1024 + 1);
  EXPECT_EQ(ReadFile(logs / "agent.log.1").rfind("oldest line\n", 0), 0u);
  // The new log starts with a record of this run, with nothing carried over.
  EXPECT_EQ(ReadFile(logs / "agent.log").rfind("time=", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(logs / "agent.log.2"));
}

// The test build of the program, whose service manager is the fake one when the environment names it.
const std::string kFakeServicesAgent = KESTO_FAKE_SERVICES_AGENT_BIN;

// The fake service manager keeps its registrations in a folder of the test.
std::vector<std::string> FakeManager(const std::filesystem::path& dir) {
  // The folder is not created here; the tests make it themselves, or leave it out to act as a
  // manager that cannot be reached.
  return {"KESTO_SERVICE_MANAGER=fake", "KESTO_FAKE_SERVICE_DIR=" + dir.string()};
}

// Splits the file at zero bytes, which keeps arguments with spaces whole. A zero byte at the very
// end adds no empty entry, and a file that cannot be opened gives an empty list.
std::vector<std::string> Registered(const std::filesystem::path& argv_file) {
  std::vector<std::string> out;
  std::ifstream in(argv_file, std::ios::binary);
  for (std::string a; std::getline(in, a, '\0');) out.push_back(a);
  return out;
}

// The state letter comes two places after the parenthesis that closes the process name. The last
// one is searched for because the name may hold parentheses itself: in "42 (agent) S 1" it is at 9
// and the state at 11. A zombie, state Z, has exited and merely waits to be reaped, so it counts
// as not alive.
bool Alive(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return !stat.empty() && close != std::string::npos && stat.substr(close + 2, 1) != "Z";
}

TEST(ServiceTest, InstallRegistersTheAbsolutePathAndStartsTheService) {
  TempDir dir;
  auto manager = dir / "manager";
  std::filesystem::create_directories(manager);
  std::filesystem::create_directories(dir / "etc");
  WriteFile(dir / "etc" / "config.json", QuietConfig(dir / "data"));
  {
    // The path is given relative on purpose. The registration must hold the absolute one, since a
    // relative path would depend on the folder the service is started in.
    AgentProcess install(dir.path(), {"-config", "etc/config.json", "install"}, FakeManager(manager),
                         dir.path(), kFakeServicesAgent);
    EXPECT_EQ(install.Wait(), 0);
    EXPECT_EQ(install.out(), "service installed: VelMoraRidedur\n");
    EXPECT_EQ(install.err(), "");
  }
  auto argv = Registered(manager / "VelMoraRidedur.argv");
  // The count guards the indexing below and shows that no subcommand is registered.
  ASSERT_EQ(argv.size(), 3u);
  // Both sides are made canonical, so a symbolic link on the way to the program does not count as
  // a difference.
  EXPECT_EQ(std::filesystem::canonical(argv[0]), std::filesystem::canonical(kFakeServicesAgent));
  EXPECT_EQ(argv[1], "-config");
  EXPECT_EQ(argv[2], (dir / "etc" / "config.json").string());
  std::string unit = ReadFile(manager / "VelMoraRidedur.service");
  EXPECT_NE(unit.find("Description=VelMora Ridedur Agent\n"), std::string::npos);
  EXPECT_NE(unit.find(service::kServiceDescription), std::string::npos);

  // The manager started the service, which runs the agent and logs only to its file.
  auto log = dir / "data" / "logs" / "agent.log";
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(log).find("scale disabled") != std::string::npos; }));
  pid_t pid = std::stoi(ReadFile(manager / "VelMoraRidedur.pid"));
  EXPECT_TRUE(Alive(pid));

  {
    // The name is taken while the service runs, so a second install has to fail instead of
    // replacing the registration.
    AgentProcess again(dir.path(), {"-config", "etc/config.json", "install"}, FakeManager(manager),
                       dir.path(), kFakeServicesAgent);
    EXPECT_EQ(again.Wait(), 1);
    EXPECT_EQ(again.err(), "install: service VelMoraRidedur already exists\n");
  }
  {
    // Uninstall needs no configuration, as it finds the service by its name.
    AgentProcess remove(dir.path(), {"uninstall"}, FakeManager(manager), {}, kFakeServicesAgent);
    EXPECT_EQ(remove.Wait(), 0);
    EXPECT_EQ(remove.out(), "service removed: VelMoraRidedur\n");
  }
  // The service is not a child of the test, which therefore cannot wait for it and polls its state
  // in /proc.
  ASSERT_TRUE(WaitUntil([&] { return !Alive(pid); }));
  // The closing record shows that the removal stopped the service in an orderly way and did not
  // just kill it.
  EXPECT_NE(ReadFile(log).find("msg=\"ridedur agent stopped\" err=<nil>"), std::string::npos);
  EXPECT_EQ(ReadFile(manager / "VelMoraRidedur.out"), "");
  {
    AgentProcess gone(dir.path(), {"uninstall"}, FakeManager(manager), {}, kFakeServicesAgent);
    EXPECT_EQ(gone.Wait(), 1);
    EXPECT_EQ(gone.err(), "uninstall: service VelMoraRidedur is not installed\n");
  }
}

TEST(ServiceTest, InstallRefusesAnInvalidConfigurationAndAnUnreachableManager) {
  TempDir dir;
  auto manager = dir / "manager";
  std::filesystem::create_directories(manager);
  WriteFile(dir / "config.json", "{\"scale\":{\"enabled\":false},\"colour\":1}");
  {
    AgentProcess install(dir.path(), {"-config", (dir / "config.json").string(), "install"},
                         FakeManager(manager), {}, kFakeServicesAgent);
    EXPECT_EQ(install.Wait(), 1);
    std::string err = install.err();
    // The refusal comes first, and the reason, here the unknown key, follows on a later line.
    EXPECT_EQ(err.rfind(std::string("install: ") + service::kInstallRefusal + "\n", 0), 0u) << err;
    EXPECT_NE(err.find("\"colour\""), std::string::npos) << err;
  }
  // An empty folder proves that the configuration is checked before anything is registered.
  EXPECT_TRUE(std::filesystem::is_empty(manager));
  // The configuration is valid from here on, so the failures below can come just from the manager.
  WriteFile(dir / "config.json", QuietConfig(dir / "data"));
  for (const char* command : {"install", "uninstall"}) {
    AgentProcess denied(dir.path(), {"-config", (dir / "config.json").string(), command},
                        FakeManager(dir / "no-such-manager"), {}, kFakeServicesAgent);
    EXPECT_EQ(denied.Wait(), 1);
    // The prefix ends before the underlying reason, whose wording is left open.
    EXPECT_EQ(
        denied.err().rfind(std::string(command) + ": connect to service manager (run as Administrator): ", 0),
        0u)
        << denied.err();
  }
}

TEST(ServiceTest, AProcessStartedByTheManagerRunsTheServiceWhateverItsSubcommand) {
  TempDir dir;
  auto manager = dir / "manager";
  std::filesystem::create_directories(manager);
  WriteFile(dir / "config.json", QuietConfig(dir / "data"));
  auto env = FakeManager(manager);
  // This variable marks the process as started by the manager, which decides the mode before the
  // subcommand is looked at: in a console run, bogus would exit with 2.
  env.push_back("KESTO_FAKE_SERVICE_STARTED=VelMoraRidedur");
  AgentProcess service(dir.path(), {"-config", (dir / "config.json").string(), "bogus"}, env, {},
                       kFakeServicesAgent);
  auto log = dir / "data" / "logs" / "agent.log";
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(log).find("scale disabled") != std::string::npos; }));
  service.Signal(SIGTERM);
  EXPECT_EQ(service.Wait(), 0);
  // A service run does not mirror its log to standard error as a console run does.
  EXPECT_EQ(service.err(), "");

  // A run that fails reports an error event with the text alone and exits 1.
  WriteFile(dir / "config.json", "{}");
  AgentProcess failing(dir.path(), {"-config", (dir / "config.json").string()}, env, {}, kFakeServicesAgent);
  EXPECT_EQ(failing.Wait(), 1);
  EXPECT_EQ(failing.err(), "");
  // With standard error empty, the manager's event file is where the failure shows; the text after
  // its fixed start has to name the cause.
  std::string events = ReadFile(manager / "VelMoraRidedur.events");
  EXPECT_EQ(events.rfind("error 1 ", 0), 0u) << events;
  EXPECT_NE(events.find("COM1"), std::string::npos) << events;
}

// The fake service manager is test code: the shipped program neither carries the variables that choose
// it nor honours them, so a process that names the fake as its manager is no service there.
TEST(ServiceTest, TheShippedProgramCarriesNoFakeServiceManager) {
  const std::string bytes = ReadFile(KESTO_AGENT_BIN);
  // An empty read would let both searches below pass without proving anything.
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.find("KESTO_SERVICE_MANAGER"), std::string::npos);
  EXPECT_EQ(bytes.find("KESTO_FAKE_SERVICE"), std::string::npos);

  TempDir dir;
  auto manager = dir / "manager";
  std::filesystem::create_directories(manager);
  WriteFile(dir / "config.json", "{}");
  auto env = FakeManager(manager);
  env.push_back("KESTO_FAKE_SERVICE_STARTED=VelMoraRidedur");
  AgentProcess shipped(dir.path(), {"-config", (dir / "config.json").string(), "version"}, env);
  // As a service, the empty configuration would fail with 1, as in the test above; 0 and the
  // version text show that the variables had no effect.
  EXPECT_EQ(shipped.Wait(), 0);
  EXPECT_EQ(shipped.out(), "0.1.0\n");
  // No event or registration was written either.
  EXPECT_TRUE(std::filesystem::is_empty(manager));
}

}  // namespace
}  // namespace kesto::cli
