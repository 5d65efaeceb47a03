// The real program with its real pages and the real agent beside it, under Xvfb: the agent's file on
// disk, the agent started on it, reused after a reload, restarted after a changed configuration and
// stopped when the window closes; a foreign agent left alone, a blocked port reported, and demo mode
// with both simulators. The agent's address is fixed, so this suite runs in a network namespace of its
// own (see own_network.sh) and its loopback ports are its alone.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json/parse.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "window/x_session.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The command line of a process, one entry per argument; empty when it is gone.
std::vector<std::string> CommandLine(pid_t pid) {
  std::vector<std::string> args;
  const std::string raw = ReadText("/proc/" + std::to_string(pid) + "/cmdline");
  std::string current;
  for (char c : raw) {
    if (c == '\0') {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  return args;
}

bool Alive(pid_t pid) {
  const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
  // A zombie still has an entry; it is gone all the same.
  const auto close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

// The live children of `parent` whose executable is the agent.
std::vector<pid_t> AgentChildren(pid_t parent) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    const std::string stat = ReadText(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid != parent || state == 'Z') continue;
    const auto args = CommandLine(pid);
    if (!args.empty() && fs::path(args[0]).filename() == "kesto-baskool-agent") found.push_back(pid);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The child started with `first` as its first argument, or 0.
pid_t ChildWith(pid_t parent, const std::string& first) {
  for (pid_t pid : AgentChildren(parent)) {
    const auto args = CommandLine(pid);
    if (args.size() > 1 && args[1] == first) return pid;
  }
  return 0;
}

bool Until(const std::function<bool()>& done, milliseconds limit = 60000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

// Whether something takes connections on the agent's port.
bool AgentPortTaken() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(7790);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool taken = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return taken;
}

// How often `text` stands in `output`.
int Count(const std::string& output, const std::string& text) {
  int n = 0;
  for (auto at = output.find(text); at != std::string::npos; at = output.find(text, at + text.size())) ++n;
  return n;
}

// A program run by the test itself (the hand-started agent), killed at the end.
class Process {
 public:
  explicit Process(std::vector<std::string> argv) {
    pid_ = fork();
    if (pid_ == 0) {
      std::vector<char*> raw;
      for (auto& a : argv) raw.push_back(a.data());
      raw.push_back(nullptr);
      execv(raw[0], raw.data());
      _exit(127);
    }
  }
  ~Process() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Shared by the probes: log(name, value) writes one "PROBE name <json>" console line; waitGo(n) waits
// until the test has written step n or later into the demo agent's file, which real mode never reads.
const std::string kProbeHelpers = R"JS(
  const log = (name, value) => console.log('PROBE ' + name + ' ' + JSON.stringify(value === undefined ? null : value));
  const bridge = window.__VELMORA__;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const waitGo = async (n) => {
    for (let i = 0; i < 1200; i++) {
      const text = await bridge.invoke('agent_config_read', {name: 'demo'}).catch(() => null);
      try {
        if (text && JSON.parse(text).go >= n) return true;
      } catch (e) {
        // A file the test is still writing.
      }
      await sleep(100);
    }
    return false;
  };
  // Writes a meta row once the interface has made its database (opening it first would make an empty one).
  const putMeta = async (key, value) => {
    for (let i = 0; i < 600; i++) {
      if ((await indexedDB.databases()).some((d) => d.name === 'kesto-baskool' && d.version > 1)) break;
      await sleep(100);
    }
    await putRow(key, value);
  };
  const putRow = (key, value) => new Promise((resolve, reject) => {
    const open = indexedDB.open('kesto-baskool');
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const tx = open.result.transaction('meta', 'readwrite');
      tx.objectStore('meta').put({key, value});
      tx.oncomplete = () => { open.result.close(); resolve(); };
      tx.onerror = () => reject(tx.error);
    };
  });
  const step = Number(sessionStorage.getItem('step') || '0') + 1;
  sessionStorage.setItem('step', String(step));
)JS";

class AgentLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(x_.display().empty()) << "Xvfb did not start";
    agent_dir_ = home_.data() / "ir.velmora.baskool" / "agent";
  }

  std::string Probe(const std::string& body) {
    const auto path = home_.path() / "probe.js";
    std::ofstream(path) << "(async () => {" << kProbeHelpers << body << "})();";
    return path.string();
  }

  // Lets the probe past waitGo(n).
  void Go(int n) {
    fs::create_directories(agent_dir_);
    std::ofstream(agent_dir_ / "go.tmp") << "{\"go\": " << n << "}";
    fs::rename(agent_dir_ / "go.tmp", agent_dir_ / "config-demo.json");
  }

  // Closes the main window as the window manager would and waits for the program to end.
  void CloseWindow(Program& app) {
    const std::string id = FindWindow(x_, app.pid());
    ASSERT_FALSE(id.empty());
    x_.X({"wmctrl", "-i", "-c", id});
    EXPECT_EQ(app.Wait(20000ms), 0) << app.Output();
    EXPECT_EQ(app.Output().find("in time; closing it"), std::string::npos) << "the page did not close it";
  }

  XServer x_;
  Home home_;
  fs::path agent_dir_;
};

TEST_F(AgentLinkTest, StartsTheAgentOnItsFileReusesItAfterAReloadAndRestartsItForNewSettings) {
  const std::string probe = Probe(R"JS(
    if (step === 1) { await waitGo(1); location.reload(); return; }
    if (step === 2) {
      await waitGo(2);
      await putMeta('hardwareSettings', {transport: 'tcp', tcpAddr: '127.0.0.1:4001'});
      location.reload();
      return;
    }
    await waitGo(3);
    log('done');
  )JS");
  Program app(MainProgram(), home_, x_.display(), {{"VELMORA_TEST_PROBE", probe}});
  ASSERT_TRUE(app.WaitForOutput("[agent] running", 120000ms)) << app.Output();

  // The file is the builder's document for default settings, written with two-space indentation.
  const fs::path file = agent_dir_ / "config.json";
  const std::string text = ReadText(file);
  const json::value expected =
      json::parse(ReadText(KESTO_UI_AGENT_CONFIGS)).at("defaults without a file");
  EXPECT_EQ(json::parse(text), expected);
  EXPECT_EQ(text.rfind("{\n  \"deviceName\": \"kesto-baskool-app\",\n  \"listen\": \"127.0.0.1:7790\",", 0), 0u)
      << text;
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  const auto first = AgentChildren(app.pid());
  ASSERT_EQ(first.size(), 1u) << app.Output();
  const auto args = CommandLine(first[0]);
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(fs::path(args[0]), MainProgram().parent_path() / "kesto-baskool-agent");
  EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()),
            (std::vector<std::string>{"-config", file.string(), "run"}));

  // After a reload the same agent serves on.
  Go(1);
  ASSERT_TRUE(app.WaitForOutput("[agent] reused", 60000ms)) << app.Output();
  EXPECT_EQ(AgentChildren(app.pid()), first);

  // Other settings: the agent is asked to stop and a new one starts on the rewritten file.
  Go(2);
  ASSERT_TRUE(Until([&] { return Count(app.Output(), "[agent] running") == 2; })) << app.Output();
  EXPECT_FALSE(Alive(first[0]));
  const auto second = AgentChildren(app.pid());
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second, first);
  const json::value rewritten = json::parse(ReadText(file));
  EXPECT_EQ(rewritten.at("scale").at("tcpAddr"), "127.0.0.1:4001");
  EXPECT_EQ(rewritten.at("scale").at("enabled"), true);

  Go(3);
  ASSERT_TRUE(app.WaitForOutput("PROBE done", 60000ms)) << app.Output();
  CloseWindow(app);
  EXPECT_TRUE(Until([&] { return !Alive(second[0]); }, 10000ms));
}

TEST_F(AgentLinkTest, LeavesAForeignAgentAlone) {
  const fs::path config = home_.path() / "service.json";
  std::ofstream(config) << R"({"deviceName":"kesto-baskool-service","listen":"127.0.0.1:7790",)"
                        << R"("scale":{"enabled":false},"plate":{"mode":"off"}})";
  Process foreign({(MainProgram().parent_path() / "kesto-baskool-agent").string(), "-config", config.string(),
                   "run"});
  // The program looks once, at its start: the other agent must already hold the port then.
  ASSERT_TRUE(Until(AgentPortTaken)) << "the other agent never took its port";
  Program app(MainProgram(), home_, x_.display());
  ASSERT_TRUE(app.WaitForOutput("[agent] foreign", 120000ms)) << app.Output();
  EXPECT_EQ(AgentChildren(app.pid()), std::vector<pid_t>{});
  EXPECT_FALSE(fs::exists(agent_dir_ / "config.json"));
  CloseWindow(app);
  EXPECT_TRUE(Alive(foreign.pid()));
}

TEST_F(AgentLinkTest, ReportsAPortThatSomethingElseHolds) {
  // A listener that takes connections and never answers: no agent answers, and none can bind.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(7790);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 16), 0);
  Program app(MainProgram(), home_, x_.display());
  ASSERT_TRUE(app.WaitForOutput("[agent] failed", 120000ms)) << app.Output();
  const std::string output = app.Output();
  const std::string line = output.substr(output.find("[agent] failed"));
  EXPECT_NE(line.substr(0, line.find('\n')).find("127.0.0.1:7790"), std::string::npos) << line;
  EXPECT_EQ(AgentChildren(app.pid()), std::vector<pid_t>{});
  close(fd);
  CloseWindow(app);
}

TEST_F(AgentLinkTest, RunsDemoModeWithBothSimulators) {
  const std::string probe = Probe(R"JS(
    const answers = async () => {
      const response = await bridge.fetch('http://127.0.0.1:7790/live').catch(() => null);
      return response && response.ok ? response.json() : null;
    };
    if (step === 1) {
      // The real agent first, as at any start; demo mode then replaces it.
      for (let i = 0; i < 600 && (await answers()) === null; i++) await sleep(100);
      await putMeta('demoMode', true);
      location.reload();
      return;
    }
    let live = null;
    for (let i = 0; i < 600; i++) {
      live = await answers();
      if (live && live.deviceName === 'kesto-baskool-app-demo' && live.plate && live.scale.weightKg !== null) break;
      await sleep(100);
    }
    log('device', live && live.deviceName);
    log('plate', live && live.plate && live.plate.raw);
    log('weighing', live !== null && live.scale.connected && live.scale.weightKg !== null);
    log('done');
  )JS");
  Program app(MainProgram(), home_, x_.display(), {{"VELMORA_TEST_PROBE", probe}});
  ASSERT_TRUE(app.WaitForOutput("PROBE done", 120000ms)) << app.Output();
  auto r = ProbeResults(app.Output());
  EXPECT_EQ(r["device"], "\"kesto-baskool-app-demo\"");
  // The default demo plate, as the camera simulator sent it.
  EXPECT_EQ(r["plate"], "\"12\xD8\xA8" "34567\"");
  EXPECT_EQ(r["weighing"], "true");

  const pid_t agent = ChildWith(app.pid(), "-config");
  const pid_t scale = ChildWith(app.pid(), "sim-scale");
  const pid_t plate = ChildWith(app.pid(), "sim-plate");
  ASSERT_NE(agent, 0);
  EXPECT_EQ(CommandLine(agent)[2], (agent_dir_ / "config-demo.json").string());
  ASSERT_NE(scale, 0);
  const auto scale_args = CommandLine(scale);
  EXPECT_EQ(std::vector<std::string>(scale_args.begin() + 1, scale_args.end()),
            (std::vector<std::string>{"sim-scale", "-listen", "127.0.0.1:7799", "-format", "status_kg", "-scenario",
                                      "truck", "-hz", "5"}));
  ASSERT_NE(plate, 0);
  const json::value demo = json::parse(ReadText(agent_dir_ / "config-demo.json"));
  const auto plate_args = CommandLine(plate);
  EXPECT_EQ(std::vector<std::string>(plate_args.begin() + 1, plate_args.end()),
            (std::vector<std::string>{"sim-plate", "-url", "http://127.0.0.1:7791/plate", "-token",
                                      std::string(demo.at("plate").at("token").as_string()), "-plates",
                                      "12\xD8\xA8" "34567", "-every", "60s"}));
  CloseWindow(app);
  EXPECT_TRUE(Until([&] { return !Alive(agent) && !Alive(scale) && !Alive(plate); }, 10000ms));
}

}  // namespace
}  // namespace velmora::testing
