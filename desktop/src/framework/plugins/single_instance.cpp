/*
 * Keeps a single running instance per user and identifier: an flock on a lock file decides which
 * start is first, and a Unix stream socket beside it reaches that one. Init either wins the lock,
 * binds the socket and lets the GLib main loop call OnAccept, or loses it, runs HandOver and exits
 * the process. Each accepted connection of the same user becomes a heap-allocated Incoming, which
 * OnIncoming fills until the sender closes its writing side, then parses as JSON, acknowledges
 * with one byte and passes to the callback. The lock must come before the unlink and bind, so that
 * only its holder touches the socket path.
 */
#include "framework/plugins/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <thread>

namespace velmora::framework::plugins {

namespace {

using velmora::MakeError;

// Compared after each append, so the buffer can pass 1 MiB by at most one 4096-byte read before
// the message is dropped.
constexpr size_t kMaxMessage = 1 << 20;

// The path must fit with its terminating NUL: where sun_path has 108 bytes, 107 characters pass
// and 108 are refused rather than cut short.
bool FillAddress(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// The kernel ends each argument with a NUL, so empty arguments survive and the program's own name
// comes first. If the file cannot be opened, the list is empty.
std::vector<std::string> OwnArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

// One hand-over being read by the running instance.
struct Incoming {
  SingleInstance::Callback* callback;
  App* app;
  int fd;
  std::string data;
  guint watch = 0;
  guint timer = 0;
  // A source that ends by returning G_SOURCE_REMOVE zeroes its own id first, so this removes only
  // the sources still attached.
  ~Incoming() {
    if (watch) g_source_remove(watch);
    if (timer) g_source_remove(timer);
    close(fd);
  }
};

// Reads until the socket has no more for now; a message spread over several wake-ups gathers in
// `data`. Once `in` is deleted, the source must end with G_SOURCE_REMOVE, as its pointer is gone.
gboolean OnIncoming(gint fd, GIOCondition, gpointer data) {
  auto* in = static_cast<Incoming*>(data);
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      in->data.append(buf, static_cast<size_t>(n));
      // Leaves without the acknowledgement, so the sender sees the connection close and reports
      // kNotTaken.
      if (in->data.size() > kMaxMessage) break;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
    // End of the message: take it, tell the sender, and call back on this (the main) thread.
    boost::system::error_code ec;
    auto message = boost::json::parse(in->data, ec);
    if (!ec && message.is_object()) {
      // Sent before the callback runs, so the sender can end without waiting for what the callback
      // does.
      const char ack = '1';
      (void)!write(fd, &ack, 1);
      std::vector<std::string> args;
      std::string cwd;
      if (const auto* a = message.as_object().if_contains("args"); a && a->is_array()) {
        for (const auto& item : a->get_array()) {
          if (item.is_string()) args.emplace_back(item.get_string());
        }
      }
      if (const auto* c = message.as_object().if_contains("cwd"); c && c->is_string()) cwd = c->get_string();
      in->watch = 0;
      // Callback and app are copied out because `in` is deleted first: by the time the callback
      // runs, the connection is closed and its timer can no longer fire.
      auto callback = *in->callback;
      App* app = in->app;
      delete in;
      if (callback) callback(*app, args, cwd);
      return G_SOURCE_REMOVE;
    }
    break;
  }
  in->watch = 0;
  delete in;
  return G_SOURCE_REMOVE;
}

}  // namespace

// Both starts must arrive at the same folder, or each would lock a different file. Without a
// usable runtime folder, identifier "demo" and user id 1000 give /tmp/demo-1000.
velmora::Result<std::filesystem::path> InstanceDir(const std::string& identifier) {
  if (const char* runtime = g_getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    struct stat st {};
    if (stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid())
      return std::filesystem::path(runtime);
  }
  const std::filesystem::path dir = "/tmp/" + identifier + "-" + std::to_string(getuid());
  // EEXIST is the normal case after an earlier start; the checks below decide whether the existing
  // folder will do.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return MakeError("cannot create " + dir.string() + ": " + std::strerror(errno));
  }
  // A folder someone else made, or one others may write into, is not ours to trust.
  struct stat st {};
  // lstat does not follow a symbolic link, so a link fails the folder test even if it points to a
  // good folder. Mode 0755 fails too, as 0755 & 0077 is 0055.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
      (st.st_mode & 0077) != 0) {
    return MakeError(dir.string() + " is not a private folder of this user");
  }
  return dir;
}

// The looks are repeated because the first instance takes its lock before it listens, so a start
// close behind it may find no socket yet. The defaults, 40 looks 25 ms apart, sleep 39 times,
// about one second.
HandOverResult HandOver(const std::filesystem::path& socket_path, const std::string& cwd,
                        const std::vector<std::string>& args, int looks, std::chrono::milliseconds interval,
                        std::chrono::milliseconds wait) {
  sockaddr_un addr;
  if (!FillAddress(socket_path, addr)) return HandOverResult::kNoListener;
  int fd = -1;
  for (int look = 0; look < looks; ++look) {
    if (look > 0) std::this_thread::sleep_for(interval);
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return HandOverResult::kNoListener;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
    close(fd);
    fd = -1;
  }
  if (fd < 0) return HandOverResult::kNoListener;

  boost::json::object message;
  message["cwd"] = cwd;
  boost::json::array list;
  for (const auto& arg : args) list.emplace_back(arg);
  message["args"] = std::move(list);
  const std::string text = boost::json::serialize(message);

  // One deadline covers both the sending and the wait for the acknowledgement.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto remaining = [&] {
    // Rounding up keeps a last fraction of a millisecond from becoming a poll that does not wait;
    // the clamp to 0 matters because poll takes a negative timeout as no limit.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<int64_t>(0, left.count()));
  };
  size_t sent = 0;
  bool ok = true;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  while (ok && sent < text.size()) {
    // If the listener has closed, MSG_NOSIGNAL turns the SIGPIPE that would end this process into
    // an error return.
    const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{fd, POLLOUT, 0};
      ok = poll(&p, 1, remaining()) > 0;
    } else {
      ok = false;
    }
  }
  // Marks the end of the message, which has no length field; the receiver parses only at end of
  // stream. The reading side stays open for the acknowledgement.
  if (ok) shutdown(fd, SHUT_WR);
  char ack = 0;
  while (ok) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, remaining()) <= 0) {
      ok = false;
      break;
    }
    const ssize_t n = read(fd, &ack, 1);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    ok = n == 1 && ack == '1';
    break;
  }
  close(fd);
  return ok ? HandOverResult::kDelivered : HandOverResult::kNotTaken;
}

SingleInstance::SingleInstance(Callback callback) : callback_(std::move(callback)) {}

SingleInstance::~SingleInstance() { Close(); }

velmora::Result<void> SingleInstance::Init(App& app) {
  app_ = &app;
  auto dir = InstanceDir(app.context().identifier);
  if (!dir) return dir.error();
  const auto lock_path = *dir / (app.context().identifier + ".lock");
  socket_path_ = *dir / (app.context().identifier + ".sock");

  lock_fd_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd_ < 0) return MakeError("cannot open " + lock_path.string() + ": " + std::strerror(errno));
  // The kernel drops the lock when its holder ends, even by a crash, so a leftover lock file does
  // not block the next start.
  if (flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK)
      return MakeError("cannot lock " + lock_path.string() + ": " + std::strerror(errno));
    // Another instance runs: hand over and end here, whether or not the message was taken.
    GCharPtr cwd(g_get_current_dir());
    HandOver(socket_path_, cwd.get(), OwnArguments());
    std::exit(0);
  }

  sockaddr_un addr;
  // Failures from here on leave the open descriptors in the members, where Close releases them.
  if (!FillAddress(socket_path_, addr)) return MakeError("socket path too long: " + socket_path_.string());
  unlink(socket_path_.c_str());  // a stale socket of an instance that ended; we hold the lock now
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0)
    return MakeError(std::string("cannot create the instance socket: ") + std::strerror(errno));
  // bind creates the socket file under the umask, so group and others get no access from the
  // start. The umask belongs to the whole process and is put back at once.
  const mode_t old_mask = umask(0077);
  const int bound = bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  umask(old_mask);
  if (bound != 0 || listen(listen_fd_, 8) != 0) {
    return MakeError("cannot listen on " + socket_path_.string() + ": " + std::strerror(errno));
  }
  watch_ = g_unix_fd_add(listen_fd_, G_IO_IN, OnAccept, this);
  return {};
}

gboolean SingleInstance::OnAccept(gint fd, GIOCondition, gpointer data) {
  auto* self = static_cast<SingleInstance*>(data);
  for (;;) {
    const int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) break;
    ucred peer{};
    socklen_t size = sizeof peer;
    // The credentials are those the kernel recorded for the connecting process, not something the
    // sender states in its message.
    if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != getuid()) {
      close(client);
      continue;
    }
    auto* in = new Incoming{&self->callback_, self->app_, client, {}};
    in->watch =
        g_unix_fd_add(client, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), OnIncoming, in);
    // A sender that never finishes its message is dropped.
    in->timer = g_timeout_add_seconds(
        10,
        [](gpointer d) -> gboolean {
          auto* stale = static_cast<Incoming*>(d);
          stale->timer = 0;
          delete stale;
          return G_SOURCE_REMOVE;
        },
        in);
  }
  return G_SOURCE_CONTINUE;
}

void SingleInstance::Handle(std::string_view, CommandCall& call) {
  call.responder.Reject(UnknownCommandText(call.name));
}

void SingleInstance::Shutdown() { Close(); }

// Runs from both Shutdown and the destructor; each handle is reset as it is released, so a second
// call does nothing. The socket file goes before the lock, since a new start could otherwise bind
// its own socket and have it unlinked here. The lock file stays on disk, so that all starts lock
// the same file.
void SingleInstance::Close() {
  if (watch_) g_source_remove(std::exchange(watch_, 0u));
  if (listen_fd_ >= 0) {
    close(std::exchange(listen_fd_, -1));
    unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) close(std::exchange(lock_fd_, -1));
}

}  // namespace velmora::framework::plugins
