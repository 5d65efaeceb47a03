/*
 * Starts helper programs for pages and passes their output on as events. Spawn registers a child
 * under a handle and sets three asynchronous jobs going: a line reader for each output stream and
 * a wait for the exit. Each line becomes a script call in the window that spawned the child;
 * whichever job ends last sends the close event and removes the child from the registry. The jobs
 * share ownership of the child, so it outlives its registry entry while one of them is pending.
 */
#include "framework/plugins/child_process.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <boost/json/serialize.hpp>

#include "framework/args.h"
#include "framework/window.h"

namespace velmora::framework::plugins {

// The link gives the running binary's place whatever the working directory is; that directory is
// only the fallback when the link cannot be read.
std::filesystem::path ExecutableDir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : exe.parent_path();
}

struct ChildProcesses::Child {
  App* app = nullptr;
  std::string window;
  int64_t channel = 0;
  // The handle as text and the key in the registry, not the system's process id.
  std::string pid;
  GRef<GSubprocess> process;
  GRef<GCancellable> cancellable;
  // One for stdout and one for stderr; each reader takes one off when its stream ends.
  int open_streams = 2;
  bool exited = false;
  boost::json::object exit;
  // Null after Shutdown, so a late close leaves the map alone.
  std::map<std::string, std::shared_ptr<Child>>* registry = nullptr;

  void Send(std::string_view kind, const boost::json::value& data) {
    // Looked up by name for each event, so output that comes after the window has gone is dropped.
    Window* target = app->GetWindow(window);
    if (!target) return;
    // The guard skips a page that lacks the bridge object. Serializing as JSON does the quoting:
    // line `ok` on channel 7 becomes `__child(7, "stdout", "ok")`.
    target->Evaluate("window.__VELMORA__ && window.__VELMORA__.__child(" + std::to_string(channel) + ", " +
                     boost::json::serialize(boost::json::string(kind)) + ", " + boost::json::serialize(data) +
                     ");");
  }

  // The exit goes out only after both output streams reached their end, so no line follows it.
  void MaybeClose() {
    if (!exited || open_streams > 0) return;
    Send("close", exit);
    // May drop the registry's hold on this very object; the callers keep a shared_ptr of their own
    // until this returns.
    if (registry) registry->erase(pid);
  }
};

namespace {

// Belongs to the one read in flight: passed from callback to next read, and deleted by OnLine when
// the stream ends.
struct LineReader {
  std::shared_ptr<ChildProcesses::Child> child;
  GRef<GDataInputStream> stream;
  std::string kind;
};

void ReadNextLine(LineReader* reader);

void OnLine(GObject* source, GAsyncResult* result, gpointer data) {
  auto* reader = static_cast<LineReader*>(data);
  gsize length = 0;
  GErrorPtr error;
  GCharPtr line(
      g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, error.out()));
  // Null stands for the end of the stream and for a failed read alike. An empty line is not null
  // and is sent on.
  if (!line) {
    // Copied first, because deleting the reader drops its hold on the child.
    auto child = reader->child;
    delete reader;
    --child->open_streams;
    child->MaybeClose();
    return;
  }
  std::string text(line.get(), length);
  // The stream splits at LF alone, so a CRLF line still carries its CR: "ok\r\n" arrives as "ok\r"
  // and is sent as "ok".
  if (!text.empty() && text.back() == '\r') text.pop_back();
  // A child may print any bytes, while the script text must be UTF-8; invalid ones become
  // replacement characters.
  GCharPtr valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  reader->child->Send(reader->kind, boost::json::string(valid.get()));
  // The next read starts only after this line was sent, which keeps the lines of a stream in
  // order.
  ReadNextLine(reader);
}

void ReadNextLine(LineReader* reader) {
  g_data_input_stream_read_line_async(reader->stream.get(), G_PRIORITY_DEFAULT,
                                      reader->child->cancellable.get(), OnLine, reader);
}

void StartReading(const std::shared_ptr<ChildProcesses::Child>& child, GInputStream* pipe, std::string kind) {
  auto* reader =
      new LineReader{child, GRef<GDataInputStream>::Take(g_data_input_stream_new(pipe)), std::move(kind)};
  g_data_input_stream_set_newline_type(reader->stream.get(), G_DATA_STREAM_NEWLINE_TYPE_LF);
  ReadNextLine(reader);
}

void OnExited(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<ChildProcesses::Child>> held(
      static_cast<std::shared_ptr<ChildProcesses::Child>*>(data));
  auto& child = **held;
  GSubprocess* process = G_SUBPROCESS(source);
  // The status calls below are valid only once the wait has finished.
  g_subprocess_wait_finish(process, result, nullptr);
  boost::json::object exit;
  // Code and signal exclude each other: a child that returns 3 gives code 3 and signal null, one
  // ended by SIGKILL gives code null and signal 9.
  if (g_subprocess_get_if_exited(process)) {
    exit["code"] = g_subprocess_get_exit_status(process);
    exit["signal"] = nullptr;
  } else if (g_subprocess_get_if_signaled(process)) {
    exit["code"] = nullptr;
    exit["signal"] = g_subprocess_get_term_sig(process);
  } else {
    exit["code"] = nullptr;
    exit["signal"] = nullptr;
  }
  child.exit = std::move(exit);
  child.exited = true;
  child.MaybeClose();
}

// Runs in the new process before the program is loaded, so it may do only what is allowed between
// fork and exec. Linux ties this signal to the thread that started the child, so spawning belongs
// on a thread that lasts as long as the program.
void DieWithParent(gpointer) {
  // The child is killed when the program ends, however it ends.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
}

}  // namespace

ChildProcesses::ChildProcesses() = default;
ChildProcesses::~ChildProcesses() { Shutdown(); }

void ChildProcesses::Shutdown() {
  for (auto& [pid, child] : children_) {
    // Detached before the kill, since the exit and stream callbacks still come later and must not
    // reach into this map.
    child->registry = nullptr;
    g_subprocess_force_exit(child->process.get());
  }
  children_.clear();
}

void ChildProcesses::Handle(std::string_view op, CommandCall& call) {
  app_ = call.app;
  if (op == "spawn") return Spawn(call);
  ArgReader args(call.name, call.args);
  auto id = args.Handle("id");
  if (!id) return call.responder.Reject(id.error().message);
  auto it = children_.find(std::to_string(*id));
  if (it == children_.end() || it->second->window != call.window)
    return call.responder.Reject("unknown child process");
  auto child = it->second;
  if (op == "kill") {
    // Does not wait for the end: the entry stays, and the close event follows once the exit and
    // both stream ends are in.
    g_subprocess_force_exit(child->process.get());
    return call.responder.Resolve(nullptr);
  }
  if (op == "stdin_write") {
    auto data = args.Text("data");
    if (!data) return call.responder.Reject(data.error().message);
    GOutputStream* in = g_subprocess_get_stdin_pipe(child->process.get());
    GErrorPtr error;
    gsize written = 0;
    // Returns only when the pipe has taken all the data. Nothing is added, so a child that reads
    // lines needs the page to send the newline.
    if (!in || !g_output_stream_write_all(in, data->data(), data->size(), &written, nullptr, error.out())) {
      return call.responder.Reject("cannot write to the child: " + error.message());
    }
    return call.responder.Resolve(nullptr);
  }
  call.responder.Reject(UnknownCommandText(call.name));
}

void ChildProcesses::Spawn(CommandCall& call) {
  ArgReader args(call.name, call.args);
  auto program = args.Text("program");
  if (!program) return call.responder.Reject(program.error().message);
  auto list = args.TextList("args");
  if (!list) return call.responder.Reject(list.error().message);

  // The allowed names are bundle names; the executable is the last segment, installed beside us.
  const std::string name = std::filesystem::path(*program).filename().string();
  // Only the last segment counts: "bin/helper" runs `helper` from our own directory.
  const auto path = ExecutableDir() / name;
  if (access(path.c_str(), X_OK) != 0) return call.responder.Reject("program not found: " + path.string());

  // Holds borrowed pointers into `path` and `list`, which must stay unchanged until the spawn; the
  // closing null ends the array.
  std::vector<const char*> argv{path.c_str()};
  for (const auto& arg : *list) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  GRef<GSubprocessLauncher> launcher =
      GRef<GSubprocessLauncher>::Take(g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
          G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE)));
  g_subprocess_launcher_set_child_setup(launcher.get(), DieWithParent, nullptr, nullptr);
  GErrorPtr error;
  GSubprocess* process = g_subprocess_launcher_spawnv(launcher.get(), argv.data(), error.out());
  if (!process) return call.responder.Reject("cannot start " + path.string() + ": " + error.message());

  auto child = std::make_shared<Child>();
  child->app = call.app;
  child->window = call.window;
  child->process = GRef<GSubprocess>::Take(process);
  child->cancellable = GRef<GCancellable>::Take(g_cancellable_new());
  // The process id is gone once a quick child has been reaped; the handle is ours.
  const char* os_pid = g_subprocess_get_identifier(process);
  // The handle is also the channel of the child's events: unique for the life of the program.
  child->channel = next_id_++;
  child->pid = std::to_string(child->channel);
  child->registry = &children_;
  children_[child->pid] = child;

  boost::json::object answer;
  answer["id"] = std::stoll(child->pid);
  if (os_pid) {
    answer["pid"] = std::stoll(os_pid);
  } else {
    answer["pid"] = nullptr;
  }
  // Answered before reading starts, so the page is given the id ahead of the first event that uses
  // it.
  call.responder.Resolve(answer);
  StartReading(child, g_subprocess_get_stdout_pipe(process), "stdout");
  StartReading(child, g_subprocess_get_stderr_pipe(process), "stderr");
  // The heap-allocated shared_ptr carries the child through the C callback; OnExited deletes it.
  g_subprocess_wait_async(process, nullptr, OnExited, new std::shared_ptr<Child>(child));
}

}  // namespace velmora::framework::plugins
