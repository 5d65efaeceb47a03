/*
 * Gives the printing tests a spooler and a printer of their own. One class listens on a loopback
 * port and keeps whatever bytes each connection sends as a job; the other writes a complete CUPS
 * configuration into a temporary folder, starts cupsd on it and waits until its socket answers.
 * Queues whose device URI names the listener's port join the two, so the listener has to exist
 * before the spooler is configured. A failed start leaves the server address empty, which callers
 * must check before they print.
 */
#include "printing/private_cups.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace velmora::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

PrinterListener::PrinterListener() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free one, so test runs side by side do not clash; getsockname
  // below reads back which it was.
  addr.sin_port = 0;
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 8) != 0)
    return;
  socklen_t len = sizeof addr;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, once the socket is listening. After a failure above no thread runs, which is why
  // the destructor tests joinable.
  thread_ = std::thread([this] { Serve(); });
}

// The order matters: shutdown wakes the thread blocked in accept4, the join waits for it, and only
// then is the descriptor closed, so its number cannot be reused while the thread still holds it. A
// job already being read is finished first, so the join may take a while.
PrinterListener::~PrinterListener() {
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
}

void PrinterListener::Serve() {
  // One job at a time, as a printer takes them; the loop ends when the socket is shut down.
  for (;;) {
    const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    std::string bytes;
    char buf[65536];
    for (;;) {
      pollfd p{client, POLLIN, 0};
      // Thirty seconds of silence end the job as well as a closed connection does; what has
      // arrived by then is kept.
      if (poll(&p, 1, 30000) <= 0) break;
      const ssize_t n = read(client, buf, sizeof buf);
      if (n <= 0) break;
      bytes.append(buf, static_cast<size_t>(n));
    }
    close(client);
    // Locked only once the job is complete, so NextJob can hand out earlier jobs during a slow
    // transfer.
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(bytes));
    arrived_.notify_all();
  }
}

std::optional<std::string> PrinterListener::NextJob(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate is tested before waiting, so a job that came in before the call is returned at
  // once. taken_ is the index of the next job to hand out: with two jobs stored and taken_ at 1,
  // the second is returned and later calls wait for a third.
  if (!arrived_.wait_for(lock, timeout, [this] { return jobs_.size() > taken_; })) return std::nullopt;
  return jobs_[taken_++];
}

namespace {

// The stream is a temporary, so the file is flushed and closed by the end of the statement and
// cupsd later reads it whole.
void Write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// Connects rather than looking for the socket file, since the file can exist before anything
// listens on it.
bool Answers(const std::string& socket_path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies at most one byte less than the field holds; the zeroed structure supplies the
  // terminator.
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// A policy per queue that refuses some operations. Address rules do not bind local clients, so the
// operations are refused by requiring a user nobody is.
std::string RefusingPolicies(const RefusedOperations& refused) {
  std::string out;
  for (const auto& [name, operations] : refused) {
    // The policy's name has to match the OpPolicy line the constructor writes: a queue called roll
    // uses refuse-roll. The second Limit leaves the operations not listed open.
    out += "<Policy refuse-" + name + ">\n<Limit " + operations +
           ">\nAuthType Default\nRequire user nobody-may-do-this\nOrder deny,allow\n</Limit>\n"
           "<Limit All>\nOrder deny,allow\n</Limit>\n</Policy>\n";
  }
  return out;
}

}  // namespace

PrivateCups::PrivateCups(const std::vector<Queue>& queues, const std::string& default_printer,
                         const RefusedOperations& refused) {
  char tmpl[] = "/tmp/velmora-cups-XXXXXX";
  if (!mkdtemp(tmpl)) return;
  root_ = tmpl;
  // The filters and backends run as the lp user, which must reach the spool and temporary folders.
  for (const char* dir : {"conf", "conf/ppd", "spool", "cache", "state", "log", "tmp"})
    fs::create_directories(root_ / dir);
  // mkdtemp creates its folder for the owner alone and the umask may narrow the others, so the
  // modes are set explicitly.
  for (const auto& dir : {root_, root_ / "conf", root_ / "spool", root_ / "tmp"}) chmod(dir.c_str(), 0755);
  chmod((root_ / "spool").c_str(), 0777);
  chmod((root_ / "tmp").c_str(), 01777);
  const std::string socket_path = (root_ / "cups.sock").string();

  Write(root_ / "conf/cupsd.conf",
        "Listen " + socket_path +
            "\nLogLevel warn\nBrowsing No\nWebInterface No\nDefaultAuthType None\nMaxJobTime 60\n"
            "<Location />\nOrder allow,deny\nAllow all\n</Location>\n"
            "<Policy default>\n<Limit All>\nOrder deny,allow\n</Limit>\n</Policy>\n" +
            RefusingPolicies(refused));
  const auto r = root_.string();
  // Every path is moved under the temporary root, which keeps the system's own spool, state and
  // logs out of the tests.
  Write(root_ / "conf/cups-files.conf", "ServerRoot " + r + "/conf\nRequestRoot " + r + "/spool\nCacheDir " +
                                            r + "/cache\nStateDir " + r + "/state\nTempDir " + r +
                                            "/tmp\nErrorLog " + r + "/log/error_log\nAccessLog " + r +
                                            "/log/access_log\nPageLog " + r + "/log/page_log\n");
  std::ostringstream printers;
  for (const auto& q : queues) {
    // The default queue is marked by its opening tag; the closing tag is the same for both kinds.
    printers << (q.name == default_printer ? "<DefaultPrinter " : "<Printer ") << q.name << ">\n"
             << "Info " << q.name << "\nDeviceURI " << q.device << "\nState Idle\nAccepting "
             << (q.accepting ? "Yes" : "No") << "\nShared No\nJobSheets none none\nOpPolicy "
             << (refused.count(q.name) ? "refuse-" + q.name : "default") << "\n"
             << "ErrorPolicy abort-job\n</Printer>\n";
    // CUPS finds a PPD by the queue's name. A queue without one is raw.
    if (!q.ppd.empty()) Write(root_ / "conf/ppd" / (q.name + ".ppd"), q.ppd);
  }
  Write(root_ / "conf/printers.conf", printers.str());

  // These strings are built before the fork because other threads, such as a listener's, may be
  // running: until it calls exec, the child should then make only async-signal-safe calls, and
  // allocating memory is not one.
  const std::string conf = (root_ / "conf/cupsd.conf").string();
  const std::string files = (root_ / "conf/cups-files.conf").string();
  const std::string out = (root_ / "log/cupsd.out").string();
  pid_ = fork();
  if (pid_ == 0) {
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The copies made by dup2 do not inherit close-on-exec, so cupsd keeps both outputs while the
    // original descriptor closes.
    dup2(fd, 1);
    dup2(fd, 2);
    // -f holds cupsd in the foreground, so pid_ remains the daemon's own process.
    execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), nullptr);
    // Reached only if exec fails; _exit skips the exit handlers and buffers copied from the
    // parent.
    _exit(127);
  }
  // Up to 200 tries 50 ms apart, about ten seconds.
  for (int i = 0; i < 200; ++i) {
    if (Answers(socket_path)) {
      server_ = socket_path;
      return;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child has been reaped and its number may be reused, so the destructor must not signal
      // it.
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(50ms);
  }
}

PrivateCups::~PrivateCups() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
    // Zero means the process outlived the five seconds after SIGTERM. If the loop has already
    // reaped it, this call returns -1 and nothing is killed.
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  if (!root_.empty()) fs::remove_all(root_, ec);
}

std::string PrivateCups::Log() const {
  std::ostringstream text;
  for (const char* name : {"log/cupsd.out", "log/error_log"}) {
    std::ifstream in(root_ / name);
    text << in.rdbuf();
  }
  return text.str();
}

std::string Roll80Ppd() {
  return R"PPD(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "ROLL80.PPD"
*Manufacturer: "Velmora Tests"
*Product: "(Roll 80)"
*ModelName: "Velmora Test Roll 80"
*ShortNickName: "Velmora Test Roll 80"
*NickName: "Velmora Test Roll 80"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsFilter: "application/vnd.cups-raw 0 -"
*cupsFilter: "application/pdf 0 -"
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: X80MMY200MM
*PageSize X80MMY200MM/80 x 200 mm: "<</PageSize[227 566.9]/ImagingBBox null>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: X80MMY200MM
*PageRegion X80MMY200MM/80 x 200 mm: "<</PageSize[227 566.9]/ImagingBBox null>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: X80MMY200MM
*ImageableArea X80MMY200MM/80 x 200 mm: "11.35 0 215.65 566.9"
*DefaultPaperDimension: X80MMY200MM
*PaperDimension X80MMY200MM/80 x 200 mm: "227 566.9"
*OpenUI *Resolution/Resolution: PickOne
*OrderDependency: 10 AnySetup *Resolution
*DefaultResolution: 203dpi
*Resolution 203dpi/203 DPI: "<</HWResolution[203 203]>>setpagedevice"
*CloseUI: *Resolution
*DefaultFont: Courier
)PPD";
}

// CUPS lets PRINTER and LPDEST override the server's default queue, so both are cleared. This
// changes the environment of the whole process, so call it before other threads read it.
void UseSpooler(const std::string& server) {
  setenv("CUPS_SERVER", server.c_str(), 1);
  unsetenv("PRINTER");
  unsetenv("LPDEST");
}

}  // namespace velmora::testing
