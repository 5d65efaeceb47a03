// Test harness for printing: a private cupsd with its own configuration in a temporary folder, reached
// over its own domain socket, and a TCP listener on 127.0.0.1 that plays a printer behind a raw queue's
// socket:// device and keeps the bytes of every job. The system's cupsd and /etc/cups are never used.
// Every wait is bounded; the daemon is stopped by its process id.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora::testing {

// A printer on 127.0.0.1: each connection is one job, kept whole once the spooler closes it.
class PrinterListener {
 public:
  PrinterListener();
  ~PrinterListener();
  PrinterListener(const PrinterListener&) = delete;
  PrinterListener& operator=(const PrinterListener&) = delete;
  int port() const { return port_; }
  // The next job not taken yet, waiting at most `timeout`.
  std::optional<std::string> NextJob(std::chrono::milliseconds timeout);

 private:
  void Serve();
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> jobs_;
  size_t taken_ = 0;
};

struct Queue {
  std::string name;
  std::string device;  // device URI
  std::string ppd;     // printer description text; empty for a raw queue
  bool accepting = true;
};

// IPP operations refused with Forbidden, by queue name: for example "Create-Job Send-Document" (how raw
// jobs are sent) or "Print-Job" (how page prints are sent).
using RefusedOperations = std::map<std::string, std::string>;

class PrivateCups {
 public:
  // Writes the configuration and the queues, starts cupsd and waits until it answers.
  PrivateCups(const std::vector<Queue>& queues, const std::string& default_printer,
              const RefusedOperations& refused = {});
  ~PrivateCups();
  PrivateCups(const PrivateCups&) = delete;
  PrivateCups& operator=(const PrivateCups&) = delete;
  // The value of CUPS_SERVER that reaches this daemon; empty when it did not start.
  const std::string& server() const { return server_; }
  // The daemon's error log, for failure messages.
  std::string Log() const;

 private:
  std::filesystem::path root_;
  std::string server_;
  pid_t pid_ = -1;
};

// Our own printer description of an 80 mm roll at 203 dpi: 227 pt paper with 11.35 pt margins
// (80.1 mm paper, 72.1 mm printable, 4.0 mm left offset).
std::string Roll80Ppd();

// Points the calling process's spooler clients at `server`, with no default printer from the
// environment.
void UseSpooler(const std::string& server);

}  // namespace velmora::testing
