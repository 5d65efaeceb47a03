// The real program with its real pages, started with a stored login: the token in gnome-keyring (a
// private D-Bus session from with-keyring.sh), the company and a cached bootstrap answer in its web
// data. At start the pages ask our fake accounting server (standalone on loopback) for the bootstrap
// through native HTTP with the token and company headers; against a server that never answers, the
// request is given up at the native limit and fails as a lost connection.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "window/x_session.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

const std::string kProbeHelpers = R"JS(
  const log = (name, value) => console.log('PROBE ' + name + ' ' + JSON.stringify(value === undefined ? null : value));
  const bridge = window.__VELMORA__;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  // The interface's own database, once the interface has created it.
  async function openDatabase() {
    for (let i = 0; i < 200; i++) {
      const db = await new Promise((resolve, reject) => {
        const open = indexedDB.open('kesto-baskool');
        open.onsuccess = () => resolve(open.result);
        open.onerror = () => reject(open.error);
      });
      if (db.objectStoreNames.contains('outbox')) return db;
      db.close();
      await sleep(100);
    }
    throw new Error('the interface did not create its database');
  }
  function readMeta(db, key) {
    return new Promise((resolve, reject) => {
      const get = db.transaction('meta').objectStore('meta').get(key);
      get.onsuccess = () => resolve(get.result ? get.result.value : null);
      get.onerror = () => reject(get.error);
    });
  }
)JS";

// Our fake accounting server, run by node on a free loopback port; stopped on destruction.
class FakeCloud {
 public:
  explicit FakeCloud(const fs::path& folder) {
    const fs::path port_file = folder / "cloud.port";
    log_ = folder / "cloud.log";
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      execl(KESTO_NODE_BIN, KESTO_NODE_BIN, KESTO_FAKE_CLOUD, "--port", "0", "--port-file", port_file.c_str(),
            nullptr);
      _exit(127);
    }
    for (int i = 0; i < 300 && port_.empty(); ++i) {
      std::ifstream in(port_file);
      std::getline(in, port_);
      if (port_.empty()) std::this_thread::sleep_for(50ms);
    }
  }
  ~FakeCloud() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, WNOHANG);
  }
  bool started() const { return !port_.empty(); }
  std::string url() const { return "http://127.0.0.1:" + port_; }

  // A call of the control interface; the answer parsed.
  json::value Control(const std::string& method, const std::string& path, const std::string& body = "{}") const {
    std::vector<std::string> argv = {"curl", "-s", "-X", method, url() + "/__fake/" + path};
    if (method != "GET") argv.insert(argv.end(), {"-H", "Content-Type: application/json", "--data", body});
    int code = 0;
    const std::string out = RunCommand(argv, &code);
    if (code != 0 || out.empty()) return nullptr;
    return json::parse(out);
  }

  // The bootstrap requests the server has seen so far.
  std::vector<json::object> Bootstraps() const {
    std::vector<json::object> found;
    const json::value record = Control("GET", "requests");
    if (!record.is_array()) return found;
    for (const auto& entry : record.as_array()) {
      if (entry.as_object().at("endpoint") == "bootstrap") found.push_back(entry.as_object());
    }
    return found;
  }

 private:
  pid_t pid_ = -1;
  std::string port_;
  fs::path log_;
};

std::string Header(const json::object& request, const char* name) {
  const auto& headers = request.at("headers").as_object();
  const auto* value = headers.if_contains(name);
  return value && value->is_string() ? std::string(value->as_string()) : std::string();
}

class StartupBootstrapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(x_.display().empty()) << "Xvfb did not start";
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run inside with-keyring.sh";
    cloud_ = std::make_unique<FakeCloud>(home_.path());
    ASSERT_TRUE(cloud_->started()) << "the fake cloud did not start";
    const json::value issued = cloud_->Control("POST", "token", R"({"username":"modir"})");
    ASSERT_TRUE(issued.is_object());
    token_ = std::string(issued.at("token").as_string());
  }

  std::string Probe(const std::string& name, const std::string& body) {
    const auto path = home_.path() / (name + ".js");
    std::ofstream(path) << "(async () => { if (window.__probeStarted) return; window.__probeStarted = true;"
                        << kProbeHelpers << body << "})().catch((e) => console.log('PROBE error ' + JSON.stringify(String(e))));";
    return path.string();
  }

  std::map<std::string, std::string> Env(const std::string& probe, std::map<std::string, std::string> extra = {}) {
    extra["VELMORA_TEST_PROBE"] = probe;
    extra["DBUS_SESSION_BUS_ADDRESS"] = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return extra;
  }

  // A first run that leaves a stored login behind as an operator's earlier day would: the token in the
  // credential store through the program's own command, the company and a bootstrap answer an hour old
  // in the web data, and the fake server's address as the saved server address. Then the window closes.
  void StoreLogin() {
    const std::string probe = Probe("seed", "const token = '" + token_ + "', cloud = '" + cloud_->url() + R"JS(';
      const db = await openDatabase();
      await new Promise((resolve, reject) => {
        const tx = db.transaction('meta', 'readwrite');
        const meta = tx.objectStore('meta');
        meta.put({key: 'session', value: {username: 'modir', companyId: '101', salMaliId: '1404'}});
        meta.put({key: 'bootstrap', value: {data: {salMali: {id: 1404, name: '1404'}, can: {}}, fetchedAt: Date.now() - 3600000}});
        meta.put({key: 'dataOwner', value: {companyId: '101'}});
        tx.oncomplete = resolve;
        tx.onerror = () => reject(tx.error);
      });
      db.close();
      localStorage.setItem('kesto-ridedur.serverUrl', cloud);
      await bridge.invoke('secret_set', {key: 'auth_token', value: token});
      log('seeded', await bridge.invoke('secret_get', {key: 'auth_token'}) === token);
      await sleep(300);
      bridge.invoke('plugin:window|destroy');
    )JS");
    Program first(MainProgram(), home_, x_.display(), Env(probe));
    ASSERT_TRUE(first.WaitForOutput("PROBE seeded", 120000ms)) << first.Output();
    EXPECT_EQ(ProbeResults(first.Output())["seeded"], "true") << first.Output();
    EXPECT_EQ(first.Wait(20000ms), 0) << first.Output();
  }

  XServer x_;
  Home home_;
  std::unique_ptr<FakeCloud> cloud_;
  std::string token_;
};

TEST_F(StartupBootstrapTest, TheStartUpBootstrapReachesTheServerThroughNativeHttpWithTheLoginHeaders) {
  ASSERT_NO_FATAL_FAILURE(StoreLogin());
  cloud_->Control("DELETE", "requests");
  // Once the answer is applied, the stored bootstrap row carries the server's company name.
  const std::string probe = Probe("start", R"JS(
      const db = await openDatabase();
      for (let i = 0; i < 300; i++) {
        const row = await readMeta(db, 'bootstrap');
        if (row && row.data && row.data.company) {
          log('applied', {company: row.data.company.name, user: row.data.user.name});
          return;
        }
        await sleep(100);
      }
      log('applied', 'never');
    )JS");
  Program app(MainProgram(), home_, x_.display(), Env(probe));
  ASSERT_TRUE(app.WaitForOutput("PROBE applied", 120000ms)) << app.Output();
  EXPECT_EQ(ProbeResults(app.Output())["applied"], R"({"company":"شن و ماسه البرز","user":"مریم کاظمی"})");
  const auto requests = cloud_->Bootstraps();
  ASSERT_EQ(requests.size(), 1u);
  const json::object& boot = requests[0];
  EXPECT_EQ(Header(boot, "authorization"), "Bearer " + token_);
  EXPECT_EQ(Header(boot, "companyid"), "101");
  EXPECT_EQ(Header(boot, "salmaliid"), "1404");
  EXPECT_EQ(Header(boot, "origin"), "") << "native HTTP adds no Origin";
  EXPECT_EQ(boot.at("answer"), 200);
}

TEST_F(StartupBootstrapTest, AServerThatNeverAnswersGivesTheNetworkFailureAtTheLimit) {
  ASSERT_NO_FATAL_FAILURE(StoreLogin());
  cloud_->Control("DELETE", "requests");
  cloud_->Control("POST", "script", R"({"endpoint":"bootstrap","hang":true,"times":10})");
  // The page's own fetch, as the interface's HTTP client sends it, to the same server.
  const std::string probe = Probe("hang", "const cloud = '" + cloud_->url() + R"JS(';
      // The probe may run before the interface's start-up has put its fetch in place of the page's.
      for (let i = 0; i < 200 && /\[native code\]/.test(String(window.fetch)); i++) await sleep(50);
      const started = Date.now();
      try {
        await fetch(cloud + '/api/v1/customer/ridedur/app/bootstrap');
        log('fetch', 'answered');
      } catch (e) {
        log('fetch', {name: e.name, message: e.message, afterLimit: Date.now() - started >= 1000});
      }
    )JS");
  Program app(MainProgram(), home_, x_.display(), Env(probe, {{"VELMORA_TEST_HTTP_LIMIT_MS", "1500"}}));
  ASSERT_TRUE(app.WaitForOutput("PROBE fetch", 120000ms)) << app.Output();
  EXPECT_EQ(ProbeResults(app.Output())["fetch"], R"({"name":"TypeError","message":"request timed out","afterLimit":true})");
  // The session's own start-up bootstrap was given up too.
  bool closed = false;
  for (int i = 0; i < 100 && !closed; ++i) {
    const auto requests = cloud_->Bootstraps();
    closed = requests.size() == 2;
    for (const auto& request : requests) closed = closed && request.at("clientClosed") == true;
    if (!closed) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(closed) << json::serialize(cloud_->Control("GET", "requests"));
  // One of the two is the session's, with its token; the probe's carries none.
  int with_token = 0;
  for (const auto& request : cloud_->Bootstraps()) with_token += Header(request, "authorization") == "Bearer " + token_;
  EXPECT_EQ(with_token, 1);
}

}  // namespace
}  // namespace velmora::testing
