// What a window shows and decides when the web process of its page ends (a crash, the memory limit, a
// kill): how often the page may be loaded again by itself, the short page shown while it loads again,
// and the program's own page shown once it gave up, with the reason and a button to try again.
// Pure code: no GTK or WebKit calls; the window does the loading.
#pragma once

#include <webkit/webkit.h>

#include <chrono>
#include <deque>
#include <string>
#include <string_view>

namespace velmora::framework {

// At most `limit` loads again within any `span`; the ends past that are refused until the oldest
// counted one is older than `span`, or until Reset (the operator asked for the page).
// Thread: GTK main thread.
class PageReloads {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kLimit = 3;
  static constexpr Clock::duration kSpan = std::chrono::seconds(60);

  explicit PageReloads(int limit = kLimit, Clock::duration span = kSpan) : limit_(limit), span_(span) {}
  // Notes an end at `now`; true, and counted, when the page may be loaded again.
  bool Allow(Clock::time_point now);
  // The loads counted within the span of the latest Allow (the one it allowed included).
  int Count() const { return static_cast<int>(loads_.size()); }
  int limit() const { return limit_; }
  Clock::duration span() const { return span_; }
  void Reset() { loads_.clear(); }

 private:
  int limit_;
  Clock::duration span_;
  std::deque<Clock::time_point> loads_;
};

// Why the web process ended, for the log ("it crashed") and for the operator (Persian).
std::string_view EndReasonForLog(WebKitWebProcessTerminationReason reason);
std::string_view EndReasonForOperator(WebKitWebProcessTerminationReason reason);

// Where the two pages of our own are shown, under the pages' origin (so they read its theme choice),
// at paths that no asset has.
std::string ReloadingPageUri(std::string_view origin);
std::string PageLostUri(std::string_view origin);

// The page shown while the page loads again: it covers the last frame of the page that is gone.
std::string ReloadingPageHtml(WebKitWebProcessTerminationReason reason);
// The page shown once the loads again are used up: the reason, and a focused button that loads
// `retry_uri`.
std::string PageLostHtml(WebKitWebProcessTerminationReason reason, std::string_view retry_uri);

}  // namespace velmora::framework
