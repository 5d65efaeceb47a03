// Probes run in the real program's windows: the command bridge, the permission gate, the content security
// policy, stored web data across restarts, the interface-route fallback, native HTTP against a loopback
// server of the test, child processes and process restart.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "free_port.h"
#include "window/x_session.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Shared by every probe: log(name, value) writes one "PROBE name <json>" console line.
const std::string kProbeHelpers = R"JS(
  const log = (name, value) => console.log('PROBE ' + name + ' ' + JSON.stringify(value === undefined ? null : value));
  const bridge = window.__VELMORA__;
  const attempt = async (call) => { try { return {ok: await call()}; } catch (e) { return {err: String(e && e.name === 'AbortError' ? 'AbortError' : e)}; } };
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
)JS";

// Each test gets its own display and home, because gtest builds a new fixture object per test. Web
// data and files are therefore shared only by programs started within one test, which is what the
// restart tests rely on. Probes talk back through console lines alone: Probe writes the script,
// the program logs "PROBE name json", and the C++ side compares the JSON text exactly, so key
// order and spacing in expectations matter.
class BridgeTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no program is started against an empty
  // display name.
  void SetUp() override { ASSERT_FALSE(x_.display().empty()) << "Xvfb did not start"; }

  // Wraps the body in an async function, so a probe may use await at its top level and leave early
  // with return. The helpers are pasted inside the same function, which puts log, bridge, attempt
  // and sleep in scope. A second call with the same name overwrites the first file.
  std::string Probe(const std::string& name, const std::string& body) {
    const auto path = home_.path() / (name + ".js");
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before its path is handed out.
    std::ofstream(path) << "(async () => {" << kProbeHelpers << body << "})();";
    return path.string();
  }

  // Runs the program with the probe until the probe logs "done" and returns its results.
  std::map<std::string, std::string> RunProbe(const std::string& probe,
                                              const fs::path& exe = TestPagesProgram(),
                                              std::map<std::string, std::string> env = {}) {
    // env is a copy, so the caller's map is untouched; an entry the caller gave under this name is
    // replaced.
    env["VELMORA_TEST_PROBE"] = probe;
    Program app(exe, home_, x_.display(), env);
    // EXPECT is used because ASSERT cannot return from a function with a result. After a timeout
    // the results logged so far are still returned, and a name that was not logged then reads as
    // an empty string through operator[] and fails its own comparison.
    EXPECT_TRUE(app.WaitForOutput("PROBE done", 120000ms)) << app.Output();
    return ProbeResults(app.Output());
  }

  XServer x_;
  Home home_;
};

// The probe wraps its calls in attempt, so a rejected call becomes {"err": text} and a fulfilled
// one {"ok": value}, and one failure cannot stop the later calls. The CUPS_SERVER setting points
// at a socket that does not exist, which keeps the printers of the machine running the test out of
// the answer.
TEST_F(BridgeTest, AnswersEveryCallWithOneResultOrOneText) {
  auto r = RunProbe(Probe("bridge", R"JS(
    log('present', typeof bridge);
    log('version', await attempt(() => bridge.invoke('plugin:app|version')));
    log('unknown', await attempt(() => bridge.invoke('no_such_command')));
    log('letter_case', await attempt(() => bridge.invoke('Print_Ready', {height: 1})));
    log('bad_args', await attempt(() => bridge.invoke('agent_config_read', {name: 'Real'})));
    log('print_ready', await attempt(() => bridge.invoke('print_ready', {height: 10, extra: true})));
    log('printers', await attempt(() => bridge.invoke('list_printers')));
    log('spawned_task', await attempt(() => bridge.invoke('print_raw', {data: [1, 2, 300]})));
    log('args_not_object', await attempt(() => bridge.invoke('print_ready', [1])));
    log('uuid', typeof crypto.randomUUID === 'function' && /^[0-9a-f-]{36}$/.test(crypto.randomUUID()));
    log('secure', window.isSecureContext);
    log('origin', location.origin);
    log('notification', typeof Notification === 'undefined' ? 'absent' : await Notification.requestPermission());
    log('bad_handle', await attempt(() => bridge.invoke('plugin:http|fetch_send', {rid: 1e20})));
    log('done');
  )JS"), TestPagesProgram(), {{"CUPS_SERVER", "/nonexistent/cups.sock"}});
  EXPECT_EQ(r["present"], "\"object\"");
  // The version is compared literally, so this line has to change together with the program's
  // version.
  EXPECT_EQ(r["version"], R"({"ok":"0.1.0"})");
  EXPECT_EQ(r["unknown"], R"({"err":"command no_such_command not found"})");
  // Command names are matched with their letter case: print_ready exists, Print_Ready does not.
  EXPECT_EQ(r["letter_case"], R"({"err":"command Print_Ready not found"})");
  EXPECT_EQ(
      r["bad_args"],
      R"({"err":"invalid args `name` for command `agent_config_read`: unknown variant `Real`, expected `real` or `demo`"})");
  // The undeclared argument "extra" is ignored and does not make the call fail. A command without
  // a result answers null.
  EXPECT_EQ(r["print_ready"], R"({"ok":null})");
  EXPECT_EQ(r["printers"], R"({"ok":[]})");  // no spooler answers
  // 300 does not fit in eight bits, whose largest value is 255. The call has to be refused, not
  // wrapped to 44.
  EXPECT_EQ(
      r["spawned_task"],
      R"({"err":"invalid args `data` for command `print_raw`: invalid value: integer `300`, expected u8"})");
  // An array is an object to JavaScript, but arguments are named, so [1] is turned down before any
  // single argument is looked at.
  EXPECT_EQ(r["args_not_object"],
            R"({"err":"invalid args for command print_ready: the arguments must be an object"})");
  EXPECT_EQ(r["uuid"], "true");
  // crypto.randomUUID exists only in secure contexts, so this and the uuid check above depend on
  // the custom scheme being registered as secure.
  EXPECT_EQ(r["secure"], "true");
  EXPECT_EQ(r["origin"], "\"velmora://app.localhost\"");
  EXPECT_EQ(r["notification"], "\"denied\"");  // the web view's permission requests are denied
  // 1e20 is a whole number but exceeds the 64-bit range, which ends near 1.8e19. It must be
  // rejected as a handle before any conversion to an integer, and the message prints it as a
  // floating-point number with six decimals.
  EXPECT_EQ(
      r["bad_handle"],
      R"({"err":"invalid args `rid` for command `plugin:http|fetch_send`: invalid value: `100000000000000000000.000000`, expected a handle"})");
}

// Starts the program directly instead of through RunProbe, because two windows run a probe each
// and the test has to wait for both end marks. The results share one map, so the two probes must
// use different names; that is why the print window ends with print_done and not done.
TEST_F(BridgeTest, GateHoldsFacilitiesToTheMainWindowAndTheirScopes) {
  const std::string print_probe = Probe("print", R"JS(
    log('print_http', await attempt(() => bridge.fetch('http://127.0.0.1:9/live')));
    log('print_version', await attempt(() => bridge.invoke('plugin:app|version')));
    log('print_ready_from_print', await attempt(() => bridge.invoke('print_ready', {height: 5})));
    log('print_done');
  )JS");
  const std::string main_probe = Probe("gate", R"JS(
    log('sh', await attempt(() => bridge.spawn('/bin/sh', ['-c', 'true'])));
    log('lookalike', await attempt(() => bridge.spawn('binaries/kesto-baskool-agent-x', [])));
    log('open', await attempt(() => bridge.invoke('plugin:shell|open', {path: 'https://example.com'})));
    log('exit', await attempt(() => bridge.invoke('plugin:process|exit', {code: 0})));
    log('file_url', await attempt(() => bridge.invoke('plugin:http|fetch', {method: 'GET', url: 'file:///etc/passwd', headers: []})));
    log('done');
  )JS");
  Program app(TestPagesProgram(), home_, x_.display(),
              {{"VELMORA_TEST_PROBE", main_probe}, {"VELMORA_TEST_PRINT_PROBE", print_probe}});
  ASSERT_TRUE(app.WaitForOutput("PROBE done", 120000ms)) << app.Output();
  // The print window finishes independently of the main one, so its mark gets a wait of its own
  // before the output is parsed.
  ASSERT_TRUE(app.WaitForOutput("PROBE print_done", 30000ms)) << app.Output();
  auto r = ProbeResults(app.Output());
  EXPECT_EQ(r["sh"], R"({"err":"shell:spawn not allowed: program \"/bin/sh\" is not in the allowed scope"})");
  // The name is the permitted one with "-x" appended. A check that compared only the beginning of
  // the name would let it through.
  EXPECT_EQ(
      r["lookalike"],
      R"({"err":"shell:spawn not allowed: program \"binaries/kesto-baskool-agent-x\" is not in the allowed scope"})");
  // The refusal names the window and not the address: the facility itself is closed to the main
  // window, whatever path is given.
  EXPECT_EQ(r["open"], R"({"err":"shell:open not allowed on window \"main\""})");
  EXPECT_EQ(r["exit"], R"({"err":"process:exit not allowed on window \"main\""})");
  // Here the facility is open to the main window but the address is outside its scope, so the
  // message speaks of the url and names no window.
  EXPECT_EQ(r["file_url"], R"({"err":"http:fetch not allowed: url not in the allowed scope"})");
  // bridge.fetch reports failures as a TypeError, as the page's own fetch does, while
  // bridge.invoke rejects with the bare text; hence the prefix here and none in the next line.
  EXPECT_EQ(r["print_http"], R"({"err":"TypeError: http:fetch not allowed on window \"print-0\""})");
  EXPECT_EQ(r["print_version"], R"({"err":"app:version not allowed on window \"print-0\""})");
  // print_ready is the one call in this probe that the print window may make, which shows that the
  // gate is not simply closed to that window.
  EXPECT_EQ(r["print_ready_from_print"], R"({"ok":null})");
}

// The inline cases live in /csp.html, loaded in a frame of the same origin so that the probe can
// look into its document and its globals. The frame's onload is awaited first, since before it a
// missing flag would prove nothing.
TEST_F(BridgeTest, PolicyBlocksInlineScriptsAndKeepsInlineStyles) {
  auto r = RunProbe(Probe("csp", R"JS(
    log('own_script_ran', window.testPageLoaded === true);
    const frame = document.createElement('iframe');
    frame.src = '/csp.html';
    await new Promise((resolve) => { frame.onload = resolve; document.body.appendChild(frame); });
    const doc = frame.contentDocument;
    log('inline_script_ran', frame.contentWindow.inlineRan === true);
    log('inline_style', doc && frame.contentWindow.getComputedStyle(doc.getElementById('styled')).color);
    const policy = (await attempt(async () => (await fetch('/index.html')).headers.get('content-security-policy'))).ok;
    log('policy_header', policy);
    log('script_has_no_policy', (await fetch('/app.js')).headers.get('content-security-policy'));
    log('script_type', (await fetch('/app.js')).headers.get('content-type'));
    log('blocked_connect', await attempt(() => fetch('http://127.0.0.1:9/')));
    log('done');
  )JS"));
  EXPECT_EQ(r["own_script_ran"], "true");
  // A blocked script leaves inlineRan undefined, and the comparison with true turns that into
  // false.
  EXPECT_EQ(r["inline_script_ran"], "false");
  // The styled element takes its colour from an inline style, which the policy permits through
  // 'unsafe-inline' for styles alone. An unusual colour cannot be mistaken for a default.
  EXPECT_EQ(r["inline_style"], "\"rgb(1, 2, 3)\"");
  // The whole header is compared, so any change to a directive, or to the order of directives,
  // must be repeated here.
  EXPECT_EQ(r["policy_header"],
            "\"default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: "
            "blob:; "
            "font-src 'self' data:; connect-src 'self'\"");
  // The policy travels with the page and not with its scripts; headers.get gives null for a header
  // that is absent.
  EXPECT_EQ(r["script_has_no_policy"], "null");
  EXPECT_EQ(r["script_type"], "\"text/javascript\"");
  // Only the presence of an error is checked, because its wording comes from the web engine. The
  // request fails under connect-src 'self', which leaves native HTTP through the bridge as the way
  // to other hosts.
  EXPECT_NE(r["blocked_connect"].find("err"), std::string::npos);
}

// The probe runs again on each page load, and sessionStorage tells it which load it is in. The
// first load stores "route", navigates and returns without logging; the second does the checks and
// logs done, so RunProbe waits through the navigation.
TEST_F(BridgeTest, RouteReloadIsServedTheEntryPageAndForeignNavigationIsRefused) {
  auto r = RunProbe(Probe("route", R"JS(
    const stage = sessionStorage.getItem('stage');
    if (!stage) {
      sessionStorage.setItem('stage', 'route');
      location.href = '/settings';
      return;
    }
    if (stage === 'route') {
      log('route_path', location.pathname);
      log('route_title', document.title);
      log('route_bridge', typeof window.__VELMORA__);
      sessionStorage.setItem('stage', 'foreign');
      location.href = 'https://example.invalid/';
      await sleep(1500);
      log('after_foreign', location.href);
      log('new_window', window.open('https://example.invalid/') === null);
      log('done');
    }
  )JS"));
  EXPECT_EQ(r["route_path"], "\"/settings\"");
  // The title belongs to the entry page: /settings has no file of its own and is answered with
  // that page, while the address keeps the route.
  EXPECT_EQ(r["route_title"], "\"test pages\"");
  EXPECT_EQ(r["route_bridge"], "\"object\"");
  // The script goes on running after the assignment because the navigation is refused. The pause
  // of 1.5 seconds before this value is read gives a wrongly permitted navigation time to replace
  // the page.
  EXPECT_EQ(r["after_foreign"], "\"velmora://app.localhost/settings\"");
  EXPECT_EQ(r["new_window"], "true");
}

// The same probe runs in two programs one after the other over one home. The first finds nothing
// and writes, the second finds both values and writes nothing. The IndexedDB transaction is
// awaited to completion before done is logged, and the window closes itself shortly after.
TEST_F(BridgeTest, StoredWebDataSurvivesARestartOfTheProgram) {
  const std::string probe = Probe("store", R"JS(
    const db = await new Promise((resolve, reject) => {
      const open = indexedDB.open('kesto-baskool-test', 1);
      open.onupgradeneeded = () => open.result.createObjectStore('kv');
      open.onsuccess = () => resolve(open.result);
      open.onerror = () => reject(open.error);
    });
    const read = () => new Promise((resolve) => {
      const get = db.transaction('kv').objectStore('kv').get('k');
      get.onsuccess = () => resolve(get.result === undefined ? null : get.result);
      get.onerror = () => resolve('error');
    });
    const before = {ls: localStorage.getItem('k'), idb: await read()};
    log('before', before);
    if (before.ls === null) {
      localStorage.setItem('k', 'v1');
      await new Promise((resolve) => {
        const tx = db.transaction('kv', 'readwrite');
        tx.objectStore('kv').put('\u0628\u0627\u0633\u06a9\u0648\u0644', 'k');
        tx.oncomplete = resolve;
      });
    }
    log('done');
    await sleep(300);
    bridge.invoke('plugin:window|destroy');
  )JS");
  {
    // The inner scope destroys the first program before the second starts, so the two do not have
    // the same stored data open together.
    Program first(TestPagesProgram(), home_, x_.display(), {{"VELMORA_TEST_PROBE", probe}});
    ASSERT_TRUE(first.WaitForOutput("PROBE done", 120000ms)) << first.Output();
    // Closing the main window has to end the program normally. Waiting for that also means the
    // data is read back after an orderly exit, not after a kill.
    EXPECT_EQ(first.Wait(20000ms), 0);
    EXPECT_EQ(ProbeResults(first.Output())["before"], R"({"ls":null,"idb":null})");
  }
  Program second(TestPagesProgram(), home_, x_.display(), {{"VELMORA_TEST_PROBE", probe}});
  ASSERT_TRUE(second.WaitForOutput("PROBE done", 120000ms)) << second.Output();
  EXPECT_EQ(ProbeResults(second.Output())["before"], R"({"ls":"v1","idb":"باسکول"})");
  EXPECT_TRUE(fs::exists(home_.data() / "ir.velmora.baskool" / "webview"));
}

// A loopback HTTP server that keeps what it was sent; "/slow" never answers until the client goes away;
// "/redirect?to=URL" (302) and "/redirectNNN?to=URL" (status NNN) send the client on; "/pieces" sends its
// body in three parts a while apart; "/short" closes before the length it gave.
class LoopbackServer {
 public:
  // The address is zero-initialised, so bind receives port 0 and the system picks a free port.
  // listen is called before the constructor returns, so a client that connects right away is
  // queued even if the serving thread has not run yet.
  LoopbackServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t size = sizeof addr;
    // Replaces the requested port 0 in addr with the one actually assigned; it is in network byte
    // order, hence ntohs.
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size);
    port_ = ntohs(addr.sin_port);
    listen(fd_, 16);
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackServer() {
    // The flag goes first, then the join, then the close. Serve looks at the flag at least every
    // 100 ms, so the join is short, and the listening socket is not closed while Serve may still
    // poll it.
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  // Returns a copy taken under the lock, because connection threads may be appending at the same
  // time.
  std::string Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  bool slow_closed() const { return slow_closed_; }

 private:
  // Waits in slices of 100 ms instead of blocking in accept, so that a stop request is noticed.
  // The deadline of 120 seconds ends the loop even if nobody asks.
  void Serve() {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const int client = accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      // Every connection is handled on its own thread, so a request held open by /slow does not
      // delay the ones after it.
      std::thread([this, client] { Handle(client); }).detach();
    }
  }
  // Handles a single request per connection: reads until head and body are complete, records the
  // bytes, answers according to the request line and closes. Nothing is kept alive, which is why
  // the answers say "Connection: close".
  void Handle(int client) {
    std::string data;
    char buf[4096];
    size_t head_end = std::string::npos;
    size_t length = 0;
    // At most 100 rounds, with a silent one lasting 100 ms, so a client that sends nothing or only
    // part of a request holds this loop for about ten seconds.
    for (int i = 0; i < 100; ++i) {
      pollfd p{client, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = read(client, buf, sizeof buf);
      if (n <= 0) break;
      data.append(buf, static_cast<size_t>(n));
      // The search covers everything received so far, since the blank line that ends the head may
      // be split between two reads.
      head_end = data.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        const auto at = data.find("Content-Length: ");
        // 16 is the length of "Content-Length: ". std::stoul stops at the first character that is
        // not a digit, so the rest of the request after the number does no harm. Without the
        // header the body counts as empty.
        length = at == std::string::npos ? 0 : std::stoul(data.substr(at + 16));
        // The 4 is the blank-line separator. With the head ending at offset 120 and a length of 4,
        // the request is complete at 128 bytes; fewer means reading on.
        if (data.size() >= head_end + 4 + length) break;
      }
    }
    {
      // The request is recorded before it is answered, so once the page holds an answer,
      // Requests() already contains the request behind it.
      std::lock_guard lock(mutex_);
      requests_ += data + "\n----\n";
    }
    // Stays empty for /slow, and the write at the end is then skipped.
    std::string response;
    // "/redirect?to=URL" answers 302 to URL, "/redirect307?to=URL" 307, and so on.
    const auto target_end = data.find(' ', data.find(' ') + 1);
    // Takes the text between the first two spaces. In "GET /hello HTTP/1.1" these are at 3 and 10,
    // so six characters from offset 4 give "/hello".
    const std::string target = data.substr(data.find(' ') + 1, target_end - data.find(' ') - 1);
    if (target.rfind("/redirect", 0) == 0 && target.find("?to=") != std::string::npos) {
      const std::string to = target.substr(target.find("?to=") + 4);
      // 9 is the length of "/redirect". In "/redirect307?to=" the query starts at 12, leaving
      // three characters, "307"; in "/redirect?to=" it starts at 9, leaving none, and the status
      // falls back to 302.
      const std::string status = target.substr(9, target.find("?to=") - 9);
      response = "HTTP/1.1 " + (status.empty() ? std::string("302") : status) + " Moved\r\nLocation: " + to +
                 "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    } else if (data.rfind("GET /slow", 0) == 0) {
      // Held open until the client drops it, for as long as the server lives: a busy machine may take
      // long to get from the request to its drop.
      for (int i = 0; i < 1200 && !stop_; ++i) {
        pollfd p{client, POLLIN, 0};
        // A readable socket whose read gives 0 or an error means the client has gone. Stray bytes
        // are read and ignored. 1200 rounds of 100 ms bound the wait to about two minutes.
        if (poll(&p, 1, 100) > 0 && read(client, buf, sizeof buf) <= 0) {
          slow_closed_ = true;
          break;
        }
      }
    } else if (data.rfind("POST /echo", 0) == 0) {
      // The body starts after the four separator bytes and goes back unchanged. The status is 201
      // so that a client which assumed 200 would be noticed.
      const std::string body = head_end == std::string::npos ? "" : data.substr(head_end + 4);
      response = "HTTP/1.1 201 Created\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    } else if (data.rfind("GET /pieces", 0) == 0) {
      // Three chunks of 20,000 bytes each, a while apart: the body outgrows one read and runs dry twice.
      std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
      (void)!write(client, head.data(), head.size());
      for (char c : {'a', 'b', 'c'}) {
        std::this_thread::sleep_for(50ms);
        // 4e20 is hexadecimal for 20000: 4 * 4096 + 14 * 256 + 2 * 16. The size counts the data
        // only, not the line break that closes the chunk.
        const std::string chunk = "4e20\r\n" + std::string(20000, c) + "\r\n";
        (void)!write(client, chunk.data(), chunk.size());
      }
      // The chunk of size zero marks the end of the body; without it the closing connection would
      // look like a body cut off.
      response = "0\r\n\r\n";
    } else if (data.rfind("GET /short", 0) == 0) {
      // A body cut short of its length by the connection closing.
      response = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\nConnection: close\r\n\r\n"
                 R"({"partial":)";
    } else if (data.rfind("GET /hello", 0) == 0) {
      const std::string body = R"({"deviceName":"kesto-baskool-app"})";
      response = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Test: yes\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    } else {
      response = "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\nConnection: close\r\n\r\nnope";
    }
    // Sends what the chosen branch prepared: a full answer, the last chunk of /pieces, or the
    // cut-off start of /short.
    if (!response.empty()) (void)!write(client, response.data(), response.size());
    // For /short this close is the point of the case: 100 bytes were promised and 11 were sent.
    close(client);
  }

  int fd_ = -1;
  int port_ = 0;
  // Set by the destructor and read by the serving and connection threads, hence atomic.
  std::atomic<bool> stop_{false};
  // Set on a connection thread and polled by the test's thread.
  std::atomic<bool> slow_closed_{false};
  // Guards requests_, to which several connection threads may append.
  std::mutex mutex_;
  std::string requests_;
  std::thread thread_;
};

// The server's address is known only at run time, so it is spliced in front of the probe as a
// JavaScript constant. The first calls go through bridge.fetch, which behaves like the page's
// fetch; the later ones invoke the underlying commands to check how long a request id lives.
TEST_F(BridgeTest, NativeHttpCarriesMethodHeadersBodyAndStatusAndCancels) {
  LoopbackServer server;
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  auto r = RunProbe(Probe("http", "const base = '" + base + R"JS(';
    const hello = await bridge.fetch(base + '/hello', {headers: {'X-Probe': 'p1'}});
    log('hello', {status: hello.status, type: hello.headers.get('content-type'), test: hello.headers.get('x-test'),
                  body: await hello.json(), url: hello.url});
    const echo = await bridge.fetch(base + '/echo', {method: 'POST', body: new Uint8Array([0, 1, 254, 255]),
                                                     headers: {'Content-Type': 'application/octet-stream'}});
    log('echo', {status: echo.status, statusText: echo.statusText, bytes: Array.from(new Uint8Array(await echo.arrayBuffer()))});
    const missing = await bridge.fetch(base + '/missing');
    log('missing', {status: missing.status, ok: missing.ok, text: await missing.text()});
    const controller = new AbortController();
    setTimeout(() => controller.abort(), 500);
    log('cancelled', await attempt(() => bridge.fetch(base + '/slow', {signal: controller.signal})));
    log('refused', await attempt(() => bridge.fetch('http://127.0.0.1:9/')));
    log('credentials', await attempt(() => bridge.fetch(base.replace('http://', 'http://user:secret@') + '/hello')));
    // The facility's own calls: a whole answer releases its request; head and body apart keep it.
    const start = (more) => bridge.invoke('plugin:http|fetch', {method: 'GET', url: base + '/hello', headers: [], ...more});
    const whole = await start({whole: true, key: 'k1'});
    log('whole', {status: whole.status, body: JSON.parse(atob(whole.body))});
    log('whole_released', await attempt(() => bridge.invoke('plugin:http|fetch_send', {rid: whole.rid})));
    log('cancel_finished', await attempt(() => bridge.invoke('plugin:http|fetch_cancel', {key: 'k1'})));
    const split = await start({});
    const head = await bridge.invoke('plugin:http|fetch_send', {rid: split.rid});
    const body = await bridge.invoke('plugin:http|fetch_read_body', {rid: split.rid});
    log('split', {status: head.status, body: JSON.parse(atob(body)), again: (await bridge.invoke('plugin:http|fetch_send', {rid: split.rid})).status});
    await bridge.invoke('plugin:resources|close', {rid: split.rid});
    log('split_closed', await attempt(() => bridge.invoke('plugin:http|fetch_send', {rid: split.rid})));
    log('done');
  )JS"));
  EXPECT_EQ(r["whole"], R"({"status":200,"body":{"deviceName":"kesto-baskool-app"}})");
  // With whole set, one call returns both status and body and gives up the request, so its id is
  // already unknown to a later fetch_send.
  EXPECT_EQ(r["whole_released"], R"({"err":"unknown request id"})");
  // Cancelling by the key of a finished request succeeds and does nothing, so a cancel that comes
  // too late needs no special handling by the caller.
  EXPECT_EQ(r["cancel_finished"], R"({"ok":null})");
  // Without whole, the id stays valid after both head and body have been fetched, and asking for
  // the head again gives the same status. Only the close of the resource ends it, as the next
  // check shows.
  EXPECT_EQ(r["split"], R"({"status":200,"body":{"deviceName":"kesto-baskool-app"},"again":200})");
  EXPECT_EQ(r["split_closed"], R"({"err":"unknown request id"})");
  EXPECT_EQ(
      r["hello"],
      R"({"status":200,"type":"application/json","test":"yes","body":{"deviceName":"kesto-baskool-app"},"url":")" +
          base + R"(/hello"})");
  // The bytes 0, 254 and 255 are not ordinary text: they would be lost or altered if the body
  // passed through a string conversion on the way out or back.
  EXPECT_EQ(r["echo"], R"({"status":201,"statusText":"Created","bytes":[0,1,254,255]})");
  // An HTTP error status is still an answer: the call is fulfilled with ok false, and the body can
  // be read.
  EXPECT_EQ(r["missing"], R"({"status":404,"ok":false,"text":"nope"})");
  // The abort comes 500 ms after the request, while /slow is holding it. The page sees only its
  // own AbortError, so the check at the end of the test asks the server whether the connection was
  // dropped too.
  EXPECT_EQ(r["cancelled"], R"({"err":"AbortError"})");
  EXPECT_NE(r["refused"].find("TypeError"), std::string::npos) << r["refused"];
  // An address with credentials is refused by the page, as its own fetch refuses it.
  EXPECT_NE(r["credentials"].find("TypeError"), std::string::npos) << r["credentials"];
  const std::string requests = server.Requests();
  EXPECT_NE(requests.find("x-probe: p1"), std::string::npos) << requests;  // names are sent in lower case
  EXPECT_EQ(requests.find("Origin:"), std::string::npos) << requests;
  // The drop is seen once the program has closed the connection: wait for that, however busy the machine.
  for (int i = 0; i < 300 && !server.slow_closed(); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(server.slow_closed()) << "the cancelled request was not dropped";
}

// Covers bodies that do not come in one read. The regular expression splits the text into runs of
// one repeated character and logs the character with the run's length, so lost, repeated or
// reordered parts all show up in a short value.
TEST_F(BridgeTest, NativeHttpReadsABodyThatArrivesInPiecesAndFailsOneCutShort) {
  LoopbackServer server;
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  auto r = RunProbe(Probe("pieces", "const base = '" + base + R"JS(';
    const text = await (await bridge.fetch(base + '/pieces')).text();
    log('pieces', {length: text.length, runs: text.match(/(.)\1*/g).map((run) => run[0] + run.length)});
    log('short', await bridge.fetch(base + '/short').then((a) => a.text()).then((t) => 'read ' + t, (e) => e.name));
    log('done');
  )JS"));
  // Three runs of 20,000 in sending order, 60,000 characters together. Chunk sizes and line breaks
  // of the transfer coding must not appear in the text.
  EXPECT_EQ(r["pieces"], R"({"length":60000,"runs":["a20000","b20000","c20000"]})");
  // A body that ends before its length is a failed request, not an answer.
  EXPECT_EQ(r["short"], R"("TypeError")");
}

TEST_F(BridgeTest, NativeHttpRedirectsKeepCredentialsOnTheirOwnOrigin) {
  LoopbackServer own;
  LoopbackServer other;
  const std::string a = "http://127.0.0.1:" + std::to_string(own.port());
  const std::string b = "http://127.0.0.1:" + std::to_string(other.port());
  auto r = RunProbe(Probe("redirect", "const a = '" + a + "', b = '" + b + R"JS(';
    const headers = {'Authorization': 'Bearer secret-token', 'companyId': '101', 'salMaliId': '1404', 'X-Probe': 'kept'};
    const same = await bridge.fetch(a + '/redirect?to=' + a + '/hello', {headers});
    log('same', {status: same.status, url: same.url});
    const away = await bridge.fetch(a + '/redirect?to=' + b + '/hello', {headers});
    log('away', {status: away.status, url: away.url, body: await away.json()});
    log('done');
  )JS"));
  // The url of the answer is the address finally reached, not the one asked for.
  EXPECT_EQ(r["same"], R"({"status":200,"url":")" + a + R"(/hello"})");
  EXPECT_EQ(r["away"], R"({"status":200,"url":")" + b + R"(/hello","body":{"deviceName":"kesto-baskool-app"}})");
  // Header names compared in lower case: the page's Request object and libsoup each write some of them.
  const auto lower = [](std::string text) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char can hold.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  const std::string mine = lower(own.Requests());
  EXPECT_NE(mine.find("get /hello"), std::string::npos) << mine;
  const std::string hello_on_a = mine.substr(mine.rfind("get /hello"));
  EXPECT_NE(hello_on_a.find("authorization: bearer secret-token"), std::string::npos) << hello_on_a;
  EXPECT_NE(hello_on_a.find("companyid: 101"), std::string::npos) << hello_on_a;
  EXPECT_NE(hello_on_a.find("salmaliid: 1404"), std::string::npos) << hello_on_a;
  const std::string theirs = lower(other.Requests());
  EXPECT_NE(theirs.find("get /hello"), std::string::npos) << theirs;
  // The names are in lower case because the recorded text was lowered above. The token's value is
  // looked for as well as its header name, so it would be found under another header too.
  for (const char* secret : {"secret-token", "authorization", "companyid", "salmaliid"})
    EXPECT_EQ(theirs.find(secret), std::string::npos) << secret << " reached the other origin:\n" << theirs;
  // An ordinary header does follow the redirect: what is dropped are the headers listed above, not
  // all the caller's headers.
  EXPECT_NE(theirs.find("x-probe: kept"), std::string::npos) << theirs;
}

// A login answered with a redirect to another origin: its user name and password never go there. A 307
// or 308 (which would send the body again) fails the request; a 302 or 303 is followed as a GET
// without the body; on the login's own origin a 307 sends the body again.
TEST_F(BridgeTest, NativeHttpNeverSendsABodyToAnotherOrigin) {
  LoopbackServer own;
  LoopbackServer other;
  const std::string a = "http://127.0.0.1:" + std::to_string(own.port());
  const std::string b = "http://127.0.0.1:" + std::to_string(other.port());
  // answer() reads the body before it reports, so a failure while reading counts as well, and it
  // replaces the second server's address with "B" to keep the changing port out of the expected
  // text. The same-origin case calls login directly, as it needs the echoed body.
  auto r = RunProbe(Probe("redirect-body", "const a = '" + a + "', b = '" + b + R"JS(';
    const login = (path) => bridge.fetch(a + path, {method: 'POST', body: new TextEncoder().encode(JSON.stringify({userName: 'operator', password: 'pass-4-login'})),
      headers: {'Content-Type': 'application/json', 'Authorization': 'Bearer secret-token', 'companyId': '101', 'salMaliId': '1404'}});
    const answer = (path) => attempt(async () => { const res = await login(path); await res.text(); return {status: res.status, url: res.url.replace(b, 'B')}; });
    log('temporary', await answer('/redirect307?to=' + b + '/api/login'));
    log('permanent', await answer('/redirect308?to=' + b + '/api/login'));
    log('see_other', await answer('/redirect303?to=' + b + '/hello'));
    log('found', await answer('/redirect302?to=' + b + '/hello'));
    const echoed = await login('/redirect307?to=' + a + '/echo');
    log('same_origin', {status: echoed.status, text: await echoed.text()});
    log('done');
  )JS"));
  const std::string refused = R"({"err":"TypeError: redirect of a request body to another origin refused"})";
  EXPECT_EQ(r["temporary"], refused);
  EXPECT_EQ(r["permanent"], refused);
  EXPECT_EQ(r["see_other"], R"({"ok":{"status":200,"url":"B/hello"}})");
  EXPECT_EQ(r["found"], R"({"ok":{"status":200,"url":"B/hello"}})");
  // The body is JSON inside a JSON string, since log stringifies the text that came back, hence
  // the escaped quotes. The status 201 comes from /echo, which answers POST only, so the method
  // was kept too.
  EXPECT_EQ(r["same_origin"],
            R"({"status":201,"text":"{\"userName\":\"operator\",\"password\":\"pass-4-login\"}"})");
  const auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  const std::string theirs = lower(other.Requests());
  // Shows that the 302 and 303 cases did reach the other server; without this the searches below
  // could succeed on an empty record.
  EXPECT_NE(theirs.find("get /hello"), std::string::npos) << theirs;
  // "post " keeps its space so that it matches a request line. It catches a POST to the other
  // origin even if the body had been emptied.
  for (const char* secret :
       {"pass-4-login", "operator", "post ", "secret-token", "authorization", "companyid", "salmaliid"})
    EXPECT_EQ(theirs.find(secret), std::string::npos) << secret << " reached the other origin:\n" << theirs;
}

// The probe passes no abort signal, so only the program's own limit, set to 1000 ms through the
// environment, can end the request to /slow.
TEST_F(BridgeTest, NativeHttpGivesUpAfterItsOwnLimit) {
  LoopbackServer server;
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  auto r = RunProbe(Probe("limit", "const base = '" + base + R"JS(';
    const started = Date.now();
    log('slow', await attempt(() => bridge.fetch(base + '/slow')));
    log('waited', Date.now() - started >= 900);
    log('done');
  )JS"), TestPagesProgram(), {{"VELMORA_TEST_HTTP_LIMIT_MS", "1000"}});
  EXPECT_EQ(r["slow"], R"({"err":"TypeError: request timed out"})");
  // The page waits at least 900 ms, a little under the limit, so that small differences between
  // the two clocks do not fail the test. An immediate failure for some other reason would still be
  // caught.
  EXPECT_EQ(r["waited"], "true");
  // The drop is seen once the program has closed the connection: wait for that, however busy the machine.
  for (int i = 0; i < 300 && !server.slow_closed(); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(server.slow_closed()) << "the request was not dropped at the limit";
}

// A copy of the program with a stand-in agent beside it: the only program the pages may start.
class ChildTest : public BridgeTest {
 protected:
  // The tests start the copied program from bin_, so the agent it finds is the script written
  // here. The base SetUp runs first, for the display check.
  void SetUp() override {
    BridgeTest::SetUp();
    bin_ = home_.path() / "bin";
    fs::create_directories(bin_);
    fs::copy_file(TestPagesProgram(), bin_ / "velmora-baskool", fs::copy_options::overwrite_existing);
    // Given "sleep", the script writes its process id and then uses exec, so sleep keeps that id
    // and a kill reaches it directly, with no shell in between. "echo-stdin" returns one input
    // line on standard error. Any other arguments produce mixed output and exit code 3. The file
    // is closed at the end of the statement, as Linux refuses to execute a file that is open for
    // writing.
    std::ofstream(bin_ / "kesto-baskool-agent") << R"SH(#!/bin/sh
if [ "$1" = "sleep" ]; then echo "$$" > "$2"; exec sleep 60; fi
if [ "$1" = "echo-stdin" ]; then read -r line; echo "got $line" >&2; exit 0; fi
echo "started $*" >&2
printf 'out line\n'
printf 'second\r\nthird without newline' >&2
exit 3
)SH";
    // A newly written file has no execute permission, and without it the script could not be
    // started.
    fs::permissions(bin_ / "kesto-baskool-agent", fs::perms::owner_all);
  }
  fs::path bin_;
};

// Three children run in turn: one that ends by itself, one that is killed and one that is written
// to. Standard output and standard error are compared separately, because the order of lines
// between two pipes is not fixed; within standard error, and between it and the close, it is.
TEST_F(ChildTest, StandardErrorLinesArriveBeforeTheExit) {
  const std::string pid_file = (home_.path() / "sleeper.pid").string();
  auto r = RunProbe(Probe("child", "const pidFile = '" + pid_file + R"JS(';
    const events = [];
    const closed = new Promise((resolve) => {
      bridge.spawn('binaries/kesto-baskool-agent', ['-config', 'x y.json', 'run'], {
        onStderr: (line) => events.push('err:' + line),
        onStdout: (line) => events.push('out:' + line),
        onClose: (exit) => { events.push('close:' + exit.code); resolve(); },
      }).then((child) => log('id_type', typeof child.id));
    });
    await closed;
    log('events', events.filter((e) => e.startsWith('err:') || e.startsWith('close:')));
    log('stdout', events.filter((e) => e.startsWith('out:')));
    const sleeperClosed = new Promise((resolve) => {
      bridge.spawn('kesto-baskool-agent', ['sleep', pidFile], {onClose: resolve}).then(async (child) => {
        await sleep(500);
        log('kill', await attempt(() => child.kill()));
      });
    });
    log('killed', await sleeperClosed);
    log('kill_gone', await attempt(() => bridge.invoke('plugin:shell|kill', {id: 999})));
    const echoed = [];
    await new Promise((resolve) => {
      bridge.spawn('kesto-baskool-agent', ['echo-stdin'], {
        onStderr: (line) => echoed.push(line),
        onClose: (exit) => { echoed.push('close:' + exit.code); resolve(); },
      }).then((child) => child.write('\u0628 hello\n'));
    });
    log('stdin', echoed);
    log('done');
  )JS"),
                    bin_ / "velmora-baskool");
  EXPECT_EQ(r["id_type"], "\"number\"");
  // "second" arrives without its carriage return, and the last line is delivered although no
  // newline ends it. Both come before the close, so a listener can treat the close as the end of
  // the output.
  EXPECT_EQ(r["events"],
            R"(["err:started -config x y.json run","err:second","err:third without newline","close:3"])");
  EXPECT_EQ(r["stdout"], R"(["out:out line"])");
  // A child ended by a signal has no exit code: code is null and signal is 9, which is SIGKILL.
  EXPECT_EQ(r["killed"], R"({"code":null,"signal":9})");
  EXPECT_EQ(r["kill_gone"], R"({"err":"unknown child process"})");
  // The Arabic letter takes two bytes in UTF-8, so this checks the encoding of text in both
  // directions, into the child's input and out of its error output.
  EXPECT_EQ(r["stdin"], R"(["got ب hello","close:0"])");
}

// Children outlive a reload of the page; the end of one started before the reload must not reach a
// child that the reloaded page started.
TEST_F(ChildTest, AChildOfAnEarlierPageNeverReachesTheReloadedPage) {
  const std::string pid_file = (home_.path() / "first.pid").string();
  // The first load starts a child, keeps its id in sessionStorage and reloads; the second load
  // finds the id and runs the checks. Only the second load logs done. The children get separate
  // pid files so that neither overwrites the other's.
  auto r = RunProbe(Probe("reload", "const pidFile = '" + pid_file + R"JS(';
    if (!sessionStorage.getItem('first')) {
      const first = await bridge.spawn('kesto-baskool-agent', ['sleep', pidFile], {});
      sessionStorage.setItem('first', String(first.id));
      location.reload();
      return;
    }
    const firstId = Number(sessionStorage.getItem('first'));
    const seen = [];
    const second = await bridge.spawn('kesto-baskool-agent', ['sleep', pidFile + '.2'], {
      onClose: (exit) => seen.push('close:' + exit.signal),
      onStderr: (line) => seen.push('err:' + line),
    });
    log('ids_differ', second.id !== firstId);
    log('kill_first', await attempt(() => bridge.invoke('plugin:shell|kill', {id: firstId})));
    await sleep(1500);
    log('after_first_ended', [...seen]);
    await second.kill();
    for (let i = 0; i < 50 && seen.length === 0; i++) await sleep(100);
    log('after_second_ended', seen);
    log('done');
  )JS"),
                    bin_ / "velmora-baskool");
  // Ids must go on across the reload. If numbering began again, the old child's end would carry
  // the id of the new child and be delivered to its listeners.
  EXPECT_EQ(r["ids_differ"], "true");
  // The first child is still running and can still be ended by its id, although the page that
  // started it is gone.
  EXPECT_EQ(r["kill_first"], R"({"ok":null})");
  // Logged 1.5 seconds after the first child was killed, which leaves time for its end to arrive
  // at the wrong listener. The probe logs a copy of the list at that moment.
  EXPECT_EQ(r["after_first_ended"], "[]");
  // Exactly one event, from the second child's own end; a late event of the first would appear
  // here as another entry.
  EXPECT_EQ(r["after_second_ended"], R"(["close:9"])");
}

TEST_F(ChildTest, ChildrenDieWithTheProgram) {
  const fs::path pid_file = home_.path() / "orphan.pid";
  const std::string probe = Probe("orphan", "const pidFile = '" + pid_file.string() + R"JS(';
    await bridge.spawn('binaries/kesto-baskool-agent', ['sleep', pidFile], {});
    log('done');
  )JS");
  Program app(bin_ / "velmora-baskool", home_, x_.display(), {{"VELMORA_TEST_PROBE", probe}});
  ASSERT_TRUE(app.WaitForOutput("PROBE done", 120000ms)) << app.Output();
  pid_t child = 0;
  // The spawn is answered once the child is started, which can be before the script has written
  // its id. A missing or empty file leaves child at 0, and the loop tries again for up to about
  // five seconds.
  for (int i = 0; i < 50 && child == 0; ++i) {
    std::ifstream(pid_file) >> child;
    if (child == 0) std::this_thread::sleep_for(100ms);
  }
  // This has to stop the test: kill with process id 0 addresses the whole process group of the
  // caller, not one child.
  ASSERT_GT(child, 0);
  // Signal 0 sends nothing and only reports whether the process exists. It must be alive now, or
  // its absence later would prove nothing.
  EXPECT_EQ(kill(child, 0), 0);
  // SIGKILL cannot be caught, so the program gets no chance to end its children itself; they must
  // die without any help from its shutdown code.
  app.Signal(SIGKILL);
  app.Wait(5000ms);
  bool gone = false;
  for (int i = 0; i < 50 && !gone; ++i) {
    // An ended process still counts as existing until it has been reaped, so the check is repeated
    // for up to about five seconds instead of being made once.
    gone = kill(child, 0) != 0;
    if (!gone) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(gone) << "the child outlived the program";
}

// The counter in localStorage survives the restart and tells the runs apart. Only the second run
// logs done, so a program that does not come back leaves the wait to time out.
TEST_F(BridgeTest, RestartStartsTheProgramAnew) {
  const std::string probe = Probe("restart", R"JS(
    const runs = Number(localStorage.getItem('runs') || '0') + 1;
    localStorage.setItem('runs', String(runs));
    log('run' + runs);
    if (runs === 1) {
      log('restart', await attempt(() => bridge.invoke('plugin:process|restart')));
    } else {
      log('done');
    }
  )JS");
  Program app(TestPagesProgram(), home_, x_.display(), {{"VELMORA_TEST_PROBE", probe}});
  // The output of both runs is collected through the same Program object, so the restarted program
  // must go on writing where the first one did. The limit is longer than elsewhere because two
  // starts fit into it.
  ASSERT_TRUE(app.WaitForOutput("PROBE done", 150000ms)) << app.Output();
  auto r = ProbeResults(app.Output());
  // The command is answered before the page goes away, so the caller's promise is settled even
  // though the program is about to restart.
  EXPECT_EQ(r["restart"], R"({"ok":null})");
  EXPECT_EQ(r.count("run1"), 1u);
  EXPECT_EQ(r.count("run2"), 1u);
  // With no waiting time, an empty result means that no exit has been seen: the program is still
  // up after the second run.
  EXPECT_FALSE(app.Wait(0ms).has_value());
}

}  // namespace
}  // namespace velmora::testing

namespace velmora::testing {
namespace {

#ifdef KESTO_AGENT_BIN
// True once something on the loopback port accepts a connection. Each try uses and closes its own
// socket, so it can be called repeatedly while a server is starting.
bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}
#endif

// Runs the agent itself, not the script used by the child tests, and reads its /live record
// through the native HTTP path. Without KESTO_AGENT_BIN the test is reported as skipped, not as
// passed.
TEST_F(BridgeTest, NativeHttpReachesTheRealAgentsLiveRecord) {
#ifndef KESTO_AGENT_BIN
  GTEST_SKIP() << "the agent is not part of this build";
#else
  const int port = FreeLoopbackPort();
  const fs::path config = home_.path() / "agent-config.json";
  // The scale is disabled and the plate mode is off, so the agent needs no device to start. The
  // name written here is the one expected back at the end.
  std::ofstream(config) << R"({"deviceName":"kesto-baskool-app","listen":"127.0.0.1:)" << port
                        << R"(","scale":{"enabled":false,"transport":"tcp","tcpAddr":"127.0.0.1:9"},)"
                        << R"("plate":{"mode":"off"}})";
  const pid_t agent = fork();
  // Between fork and exec the child makes only plain system calls, because after a fork in a
  // program with threads, locks may be held by threads that no longer exist in the child.
  if (agent == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl(KESTO_AGENT_BIN, KESTO_AGENT_BIN, "-config", config.c_str(), "run", nullptr);
    // Reached only if execl failed. _exit leaves at once without running the test program's exit
    // handlers or flushing its buffers a second time; 127 is the shell's code for a command that
    // could not be run.
    _exit(127);
  }
  bool up = false;
  // Waits up to about 30 seconds for the agent to listen, since a request sent before that would
  // simply be refused.
  for (int i = 0; i < 300 && !up; ++i) {
    up = Accepts(port);
    if (!up) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(up) << "the agent did not listen on " << port;
  auto r = RunProbe(Probe("agent", "const url = 'http://127.0.0.1:" + std::to_string(port) + R"JS(/live';
    const answer = await attempt(async () => {
      const res = await bridge.fetch(url);
      const live = await res.json();
      return {status: res.status, deviceName: live.deviceName, hasScale: typeof live.scale === 'object'};
    });
    log('live', answer);
    log('done');
  )JS"));
  // The agent is told to stop before the result is checked, so a failed expectation does not leave
  // it running.
  kill(agent, SIGTERM);
  int status = 0;
  // waitpid with WNOHANG gives 0 while the agent is still running, so the loop ends as soon as it
  // has exited and been reaped, or after about ten seconds.
  for (int i = 0; i < 100 && waitpid(agent, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(100ms);
  kill(agent, SIGKILL);
  waitpid(agent, &status, WNOHANG);
  EXPECT_EQ(r["live"], R"({"ok":{"status":200,"deviceName":"kesto-baskool-app","hasScale":true}})");
#endif
}

}  // namespace
}  // namespace velmora::testing
