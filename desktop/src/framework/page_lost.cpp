/*
 * Limits how often a page is loaded again after its web process ended, and builds the two pages
 * shown meanwhile or instead. PageReloads keeps the times of the loads it allowed and refuses when
 * too many fall within the span. Both pages are put together by Page from one shared head and a
 * body holding the operator's reason; the lost page adds a form that leads back to the program.
 * The HTML is complete in itself, with script and style inline, so showing it needs no asset.
 */
#include "framework/page_lost.h"

namespace velmora::framework {

namespace {

// The theme the operator chose, read as the pages' own start-up script reads it, before anything is
// drawn; the colours are the pages' light and dark ones.
constexpr std::string_view kHead = R"(<!doctype html>
<html lang="fa" dir="rtl">
<head>
<meta charset="utf-8">
<script>
(() => {
  let theme = 'light';
  try {
    const stored = localStorage.getItem('pos-theme');
    theme = stored === 'light' || stored === 'dark' ? stored
        : matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
  } catch {}
  document.documentElement.setAttribute('data-theme', theme);
})();
</script>
<style>
:root { --bg: #f3f5f7; --surface: #fff; --text: #25313d; --muted: #73808d; --border: #dce3ea;
        --primary: #d84b2b; --primary-hover: #c43c20; --on-primary: #fff; --danger: #c64442;
        color-scheme: light; }
:root[data-theme=dark] { --bg: #11171e; --surface: #1b232d; --text: #e6edf4; --muted: #a4b3c2;
        --border: #3b4a5b; --primary: #ff987c; --primary-hover: #ffb09a; --on-primary: #17212a;
        --danger: #ff9b93; color-scheme: dark; }
* { box-sizing: border-box; }
html, body { height: 100%; margin: 0; }
body { display: flex; align-items: center; justify-content: center; padding: 24px;
       font: 1rem/1.6 Vazirmatn, Tahoma, "Segoe UI", sans-serif; color: var(--text); background: var(--bg); }
main { max-width: 560px; padding: 32px 36px; text-align: center; background: var(--surface);
       border: 1px solid var(--border); border-radius: 12px; }
h1 { margin: 0 0 12px; font-size: 1.4rem; line-height: 1.4; }
p { margin: 0 0 8px; }
.reason { color: var(--danger); font-weight: 500; }
.muted { color: var(--muted); }
form { margin: 20px 0 0; }
button { min-height: 52px; padding: 7px 28px; font: inherit; font-size: 1.08rem; font-weight: 600;
         color: var(--on-primary); background: var(--primary); border: 0; border-radius: 12px; cursor: pointer; }
button:hover { background: var(--primary-hover); }
button:focus-visible, button:focus { outline: 3px solid #1a73e8; outline-offset: 2px; }
</style>
</head>
)";

// Both arguments go into the markup as they are: `kind` must be a plain word, and `body` must be
// finished HTML with its variable parts already escaped.
std::string Page(std::string_view kind, std::string_view body) {
  std::string html(kHead);
  html += "<body data-velmora-page=\"";
  html += kind;
  html += "\"><main>";
  html += body;
  html += "</main></body>\n</html>\n";
  return html;
}

// Makes text fit for element content or a double-quoted attribute; single quotes pass unchanged,
// so the attribute must not be single-quoted. Each input character is looked at once, so an added
// "&amp;" is not escaped again: `a&"b` becomes `a&amp;&quot;b`. The bytes of Persian letters in
// UTF-8 never equal these ASCII characters and are copied intact.
std::string Escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

// Calls must come with times that do not go back, because only the front of the queue is checked
// for age. With limit 3 and span 60 s, ends at 0, 10 and 20 are allowed and one at 30 is refused;
// at 60 the first has aged out and a load is allowed again.
bool PageReloads::Allow(Clock::time_point now) {
  while (!loads_.empty() && now - loads_.front() >= span_) loads_.pop_front();
  // A refused end is not recorded, so further ends during the wait do not prolong it.
  if (static_cast<int>(loads_.size()) >= limit_) return false;
  loads_.push_back(now);
  return true;
}

std::string_view EndReasonForLog(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "it went over its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "the program ended it";
    case WEBKIT_WEB_PROCESS_CRASHED:
    // A reason this code does not know is reported as a crash; the operator's text below falls
    // back the same way.
    default:
      return "it crashed";
  }
}

std::string_view EndReasonForOperator(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "فرایند نمایش صفحه از حد حافظه گذشت.";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "فرایند نمایش صفحه بسته شد.";
    case WEBKIT_WEB_PROCESS_CRASHED:
    default:
      return "فرایند نمایش صفحه از کار افتاد.";
  }
}

// `origin` comes without a trailing slash, as the path added here brings its own.
std::string ReloadingPageUri(std::string_view origin) { return std::string(origin) + "/-/page-reloading"; }

std::string PageLostUri(std::string_view origin) { return std::string(origin) + "/-/page-lost"; }

std::string ReloadingPageHtml(WebKitWebProcessTerminationReason reason) {
  std::string body = "<h1>صفحه دوباره باز میشود…</h1><p class=\"muted\">";
  // The reason is one of the fixed sentences above, free of markup characters, so it goes in
  // without escaping.
  body += EndReasonForOperator(reason);
  body += "</p>";
  return Page("reloading", body);
}

std::string PageLostHtml(WebKitWebProcessTerminationReason reason, std::string_view retry_uri) {
  std::string body = "<h1>صفحه برنامه باز نشد</h1><p class=\"reason\">";
  body += EndReasonForOperator(reason);
  body +=
      "</p><p>صفحه چند بار پشت سر هم از کار افتاد و دیگر خودکار باز نمیشود.</p>"
      "<p class=\"muted\">اگر باز هم از کار افتاد، برنامه را ببندید و دوباره باز کنید.</p>"
      "<form method=\"get\" action=\"";
  // The only text from outside on this page, hence escaped for the quoted attribute. Submitting a
  // GET form replaces the query of its action with the form's fields, and this form has none, so
  // the retry address should not depend on a query.
  body += Escaped(retry_uri);
  body += "\"><button type=\"submit\" autofocus>تلاش دوباره</button></form>";
  return Page("lost", body);
}

}  // namespace velmora::framework
