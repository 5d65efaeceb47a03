// The print-job state shared by the HTML print path and the print page's "print_ready": the next job
// number and the print windows waiting for their rendered height.
// Thread: next_id is atomic; waiters is guarded by its mutex, held only to insert, remove or hand over.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace velmora::printing {

struct PrintJobs {
  // Receives the height of a rendered print page once.
  using HeightSender = std::function<void(double height)>;

  std::atomic<uint64_t> next_id{0};
  std::mutex mutex;
  std::unordered_map<std::string, HeightSender> waiters;

  // Removes the waiter of `label` and hands it the height; a label without a waiter changes nothing.
  // The sender runs after the lock is released, so whatever it starts never runs under the lock.
  void Ready(const std::string& label, double height) {
    HeightSender sender;
    {
      std::lock_guard lock(mutex);
      auto it = waiters.find(label);
      if (it == waiters.end()) return;
      sender = std::move(it->second);
      waiters.erase(it);
    }
    if (sender) sender(height);
  }
};

}  // namespace velmora::printing
