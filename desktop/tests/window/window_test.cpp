// The real program under Xvfb and openbox: its window, its single instance and its close request.
#include "window/x_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

// Starts the built programs on an X server and judges them from outside, through X command-line
// tools, exit codes and captured output. The fixture supplies the display and the home directory.
// Most tests launch a Program on them and take from FindWindow the window id that later queries
// use. Window states change asynchronously, so they are polled with WaitX. Where a test must see
// inside a page, it passes a probe script's path in an environment variable and reads the script's
// PROBE lines back from the program's output.
const std::string kProductName =
    "\xDA\xA9\xD8\xB3\xD8\xAA\xD9\x88 \xD8\xA8\xD8\xA7\xD8\xB3\xDA\xA9\xD9\x88\xD9\x84";

// GoogleTest builds a new fixture object for each test, so no window, lock file or display carries
// over. Program objects are locals of the test bodies and are destroyed before the server and home
// they run on.
class WindowTest : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body. Without it the empty name would reach Program, which
  // is how NoDisplayIsAFatalStart asks for a start without a display.
  void SetUp() override { ASSERT_FALSE(x_.display().empty()) << "Xvfb did not start"; }

  std::string Probe(const std::string& name, const std::string& script) {
    const auto path = home_.path() / (name + ".js");
    // The stream is a temporary, so the file is flushed and closed when this statement ends,
    // before a program can read it.
    std::ofstream(path) << script;
    return path.string();
  }

  // Polls an X query until its output holds (or, with `present` false, lacks) `text`.
  bool WaitX(const std::vector<std::string>& argv, const std::string& text, bool present = true,
             milliseconds timeout = 20000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      // Comparing the search result with `present` serves both directions. When waiting for
      // absence, the first output without the text is enough, and empty output counts too.
      if ((x_.X(argv).find(text) != std::string::npos) == present) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  std::pair<int, int> Size(const std::string& id) {
    const std::string geometry = x_.X({"xdotool", "getwindowgeometry", id});
    const auto at = geometry.find("Geometry: ");
    // A failed query gives {0, 0}, which no size expected here equals, so the caller's check fails
    // instead of parsing from a bad offset.
    if (at == std::string::npos) return {0, 0};
    int w = 0, h = 0;
    // The 10 is the length of "Geometry: ", so parsing starts at the digits: "Geometry: 1366x768"
    // gives {1366, 768}.
    sscanf(geometry.c_str() + at + 10, "%dx%d", &w, &h);
    return {w, h};
  }

  XServer x_;
  Home home_;
};

TEST_F(WindowTest, OpensMaximisedTitledAndKeepsItsMinimumSize) {
  Program app(TestPagesProgram(), home_, x_.display());
  const std::string id = FindWindow(x_, app.pid());
  ASSERT_FALSE(id.empty()) << app.Output();
  // The window manager sets the state some time after the window appears, so each direction is
  // polled for.
  EXPECT_TRUE(WaitX({"xprop", "-id", id, "_NET_WM_STATE"}, "_NET_WM_STATE_MAXIMIZED_HORZ"));
  EXPECT_TRUE(WaitX({"xprop", "-id", id, "_NET_WM_STATE"}, "_NET_WM_STATE_MAXIMIZED_VERT"));
  EXPECT_EQ(x_.X({"xdotool", "getwindowname", id}), kProductName + "\n");

  // Restored, it has its own size; it cannot be made smaller than the minimum.
  x_.X({"wmctrl", "-i", "-r", id, "-b", "remove,maximized_vert,maximized_horz"});
  // "MAXIMIZED" is part of both the horizontal and the vertical state name, so this waits until
  // both are gone.
  ASSERT_TRUE(WaitX({"xprop", "-id", id, "_NET_WM_STATE"}, "MAXIMIZED", false));
  // The size may settle later than the state, so it is polled for up to 50 rounds of 100 ms, about
  // 5 s; the check below then reports the final value.
  for (int i = 0; i < 50 && Size(id) != std::make_pair(1366, 768); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Size(id), std::make_pair(1366, 768));
  x_.X({"xdotool", "windowsize", id, "500", "400"});
  // If the request is refused there may be no change to poll for, so a fixed pause gives a wrong
  // resize time to show.
  std::this_thread::sleep_for(500ms);
  const auto small = Size(id);
  EXPECT_GE(small.first, 1024);
  EXPECT_GE(small.second, 640);
  // A zero wait only asks whether the process has ended; no value means it is still running.
  EXPECT_FALSE(app.Wait(0ms).has_value()) << "the program ended: " << app.Output();
}

// The images of an _NET_WM_ICON, as xprop prints its cardinals: width, height, then ARGB pixels, repeated.
std::map<int, std::vector<uint32_t>> IconImages(const std::string& xprop) {
  std::vector<uint32_t> numbers;
  const auto equals = xprop.find('=');
  // Output without '=' means the property is not set; the stream is then empty and so is the
  // returned map.
  std::istringstream in(equals == std::string::npos ? "" : xprop.substr(equals + 1));
  // std::stoul skips the space after each comma and stops at the final newline, so the items need
  // no trimming.
  for (std::string item; std::getline(in, item, ',');)
    numbers.push_back(static_cast<uint32_t>(std::stoul(item)));
  std::map<int, std::vector<uint32_t>> images;
  for (size_t at = 0; at + 2 <= numbers.size();) {
    const size_t width = numbers[at], height = numbers[at + 1];
    // Only square images that fit in the remaining numbers are taken. Parsing stops at the first
    // bad header, because the position of the next one depends on it.
    if (width != height || at + 2 + width * height > numbers.size()) break;
    // For a 16 by 16 image at 0, the pixels are numbers 2 to 257 and the next header is at 258.
    images[static_cast<int>(width)].assign(numbers.begin() + static_cast<long>(at + 2),
                                           numbers.begin() + static_cast<long>(at + 2 + width * height));
    at += 2 + width * height;
  }
  return images;
}

// The largest difference of one channel between an ARGB pixel of our image and one of the window's
// icon, whose colours GTK 4.8 hands over premultiplied by alpha: either form of ours may match.
int ChannelGap(uint32_t ours, uint32_t icon) {
  const auto channel = [](uint32_t pixel, int shift) { return static_cast<int>((pixel >> shift) & 0xFF); };
  const int alpha = channel(ours, 24);
  // Alpha is the same in both forms, so its difference is the starting value for each.
  int straight = std::abs(alpha - channel(icon, 24));
  int premultiplied = straight;
  for (int shift = 0; shift < 24; shift += 8) {
    straight = std::max(straight, std::abs(channel(ours, shift) - channel(icon, shift)));
    // With alpha 128 and a channel of 200, the premultiplied value is 200 * 128 / 255 = 100. An
    // icon channel of 100 then differs by 0 here but by 100 in the straight form.
    premultiplied =
        std::max(premultiplied, std::abs(channel(ours, shift) * alpha / 255 - channel(icon, shift)));
  }
  // The smaller value is chosen for the whole pixel, so one form has to fit all its channels; a
  // mix of the two does not pass.
  return std::min(straight, premultiplied);
}

// Desktops match the window to the program's desktop entry by its class, and show the program's icon.
TEST_F(WindowTest, CarriesTheApplicationIdAsItsClassAndTheProgramsIcon) {
  Program app(MainProgram(), home_, x_.display());
  const std::string id = FindWindow(x_, app.pid());
  ASSERT_FALSE(id.empty()) << app.Output();
  EXPECT_EQ(x_.X({"xprop", "-id", id, "WM_CLASS"}),
            "WM_CLASS(STRING) = \"ir.velmora.baskool\", \"ir.velmora.baskool\"\n");

  // The format 32c makes xprop print the property as plain 32-bit cardinals, which is what
  // IconImages parses.
  const auto images = IconImages(x_.X({"xprop", "-notype", "-id", id, "32c", "_NET_WM_ICON"}));
  for (int size : {16, 32, 48, 64, 128}) EXPECT_EQ(images.count(size), 1u) << "no " << size << " px icon";
  // Its 32 px image is our drawing, pixel for pixel (colour rounding aside).
  const std::string png = std::string(KESTO_DESKTOP_ICONS_DIR) + "/32x32.png";
  const std::string rgba = RunCommand({"convert", png, "-depth", "8", "rgba:-"});
  // The loop below reads four bytes for each of 1024 pixels, so a failed or differently sized
  // conversion must stop the test here.
  ASSERT_EQ(rgba.size(), 32u * 32u * 4u) << png;
  ASSERT_EQ(images.count(32), 1u);
  int worst = 0;
  for (size_t i = 0; i < 32 * 32; ++i) {
    const auto* p = reinterpret_cast<const unsigned char*>(rgba.data() + 4 * i);
    // The raw bytes come as R, G, B, A and are packed as ARGB: 10 20 30 FF in hex becomes
    // 0xFF102030. Reading them as unsigned char keeps bytes above 0x7F from being sign-extended.
    const uint32_t argb = (uint32_t{p[3]} << 24) | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    worst = std::max(worst, ChannelGap(argb, images.at(32)[i]));
  }
  EXPECT_LE(worst, 3);
}

TEST_F(WindowTest, SecondStartRestoresTheRunningWindowAndExits) {
  Program first(TestPagesProgram(), home_, x_.display());
  const std::string id = FindWindow(x_, first.pid());
  ASSERT_FALSE(id.empty()) << first.Output();
  x_.X({"xdotool", "windowminimize", id});
  // The window must be seen hidden first, or the later check that it is no longer hidden would
  // pass without the second start doing anything.
  ASSERT_TRUE(WaitX({"xprop", "-id", id, "_NET_WM_STATE"}, "_NET_WM_STATE_HIDDEN"));

  Program second(TestPagesProgram(), home_, x_.display());
  // Wait gives an optional, so a timeout, which holds no value, fails this comparison just as a
  // non-zero exit code does.
  EXPECT_EQ(second.Wait(30000ms), 0) << second.Output();
  EXPECT_TRUE(WaitX({"xprop", "-id", id, "_NET_WM_STATE"}, "_NET_WM_STATE_HIDDEN", false));
  EXPECT_TRUE(WaitX({"xdotool", "getactivewindow"}, id));
  EXPECT_FALSE(first.Wait(0ms).has_value());
  // The second start opened no window of its own.
  EXPECT_EQ(x_.X({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(second.pid())}), "");
}

TEST_F(WindowTest, SecondStartGivesUpOnAStoppedInstanceAfterItsWait) {
  Program first(TestPagesProgram(), home_, x_.display());
  ASSERT_FALSE(FindWindow(x_, first.pid()).empty()) << first.Output();
  // A stopped process keeps its open descriptors and locks but answers nothing, so the second
  // start meets an instance that exists and stays silent.
  first.Signal(SIGSTOP);
  const auto start = std::chrono::steady_clock::now();
  Program second(TestPagesProgram(), home_, x_.display());
  // The limit is longer than the 30 s bound below, so a slow exit is still measured and reported
  // as too slow.
  EXPECT_EQ(second.Wait(40000ms), 0) << second.Output();
  const auto spent = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the second start really waited for an answer; the upper one shows
  // that it does not wait without end.
  EXPECT_GE(spent, 10000ms);
  EXPECT_LT(spent, 30000ms);
  // The first instance is resumed before it is checked, to show that the second start's giving up
  // did not end it.
  first.Signal(SIGCONT);
  EXPECT_FALSE(first.Wait(500ms).has_value());
}

TEST_F(WindowTest, HeldLockWithoutListenerExitsAfterLooking) {
  const auto lock = home_.runtime() / "ir.velmora.baskool.lock";
  // O_CLOEXEC keeps the started program from inheriting this descriptor, which would share the
  // lock with it.
  const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // The test itself holds the lock, so the program finds it taken with no instance behind it.
  // LOCK_NB makes a lock already held fail at once instead of hanging the test.
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  const auto start = std::chrono::steady_clock::now();
  Program app(TestPagesProgram(), home_, x_.display());
  EXPECT_EQ(app.Wait(10000ms), 0) << app.Output();
  // 39 * 25 ms is 975 ms: a program that exits on the first sight of the lock is too quick to
  // pass.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 39 * 25ms);
  EXPECT_EQ(x_.X({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(app.pid())}), "");
  // The descriptor stays open until here because closing it releases the lock.
  close(fd);
}

TEST_F(WindowTest, NoDisplayIsAFatalStart) {
  Program app(TestPagesProgram(), home_, "");
  // The exit code and the message are checked together, so an end for some other reason does not
  // pass as this one.
  EXPECT_EQ(app.Wait(20000ms), 101) << app.Output();
  EXPECT_NE(app.Output().find("error while running application"), std::string::npos) << app.Output();
}

TEST_F(WindowTest, CloseWithoutAListenerEndsTheProgram) {
  Program app(TestPagesProgram(), home_, x_.display());
  const std::string id = FindWindow(x_, app.pid());
  ASSERT_FALSE(id.empty()) << app.Output();
  // wmctrl -c asks the window manager to close the window politely; it does not kill the process,
  // so the program's own close handling is what runs.
  x_.X({"wmctrl", "-i", "-c", id});
  EXPECT_EQ(app.Wait(15000ms), 0) << app.Output();
}

TEST_F(WindowTest, CloseWithAListenerIsLeftToThePage) {
  // The page ends the window itself 300 ms after the request. "PROBE listening" is printed only
  // once the listen promise resolves, which tells the test when the listener is in place.
  const std::string probe = Probe("close", R"JS(
    window.__VELMORA__.listen('window:close-requested', () => {
      console.log('PROBE close-requested');
      setTimeout(() => window.__VELMORA__.invoke('plugin:window|destroy'), 300);
    }).then(() => console.log('PROBE listening'));
  )JS");
  Program app(TestPagesProgram(), home_, x_.display(), {{"VELMORA_TEST_PROBE", probe}});
  const std::string id = FindWindow(x_, app.pid());
  ASSERT_FALSE(id.empty()) << app.Output();
  // Closing before the listener is registered would test the case without a listener instead.
  ASSERT_TRUE(app.WaitForOutput("PROBE listening", 120000ms)) << app.Output();
  x_.X({"wmctrl", "-i", "-c", id});
  EXPECT_EQ(app.Wait(10000ms), 0) << app.Output();
  EXPECT_NE(app.Output().find("PROBE close-requested"), std::string::npos);
  // Exit code 0 alone does not tell who closed the window, so the backstop's message must be
  // absent.
  EXPECT_EQ(app.Output().find("in time; closing it"), std::string::npos)
      << "the backstop closed it, not the page";
}

TEST_F(WindowTest, AHungPageCannotKeepTheWindowOpen) {
  // The busy loop blocks the page's script for 60 s, far beyond the 15 s allowed below, so an end
  // in time cannot come from the page.
  const std::string probe = Probe("hung", R"JS(
    window.__VELMORA__.listen('window:close-requested', () => {
      console.log('PROBE close-requested');
      const end = Date.now() + 60000;
      while (Date.now() < end) {}
    }).then(() => console.log('PROBE listening'));
  )JS");
  Program app(TestPagesProgram(), home_, x_.display(), {{"VELMORA_TEST_PROBE", probe}});
  const std::string id = FindWindow(x_, app.pid());
  ASSERT_FALSE(id.empty()) << app.Output();
  ASSERT_TRUE(app.WaitForOutput("PROBE listening", 120000ms)) << app.Output();
  const auto start = std::chrono::steady_clock::now();
  x_.X({"wmctrl", "-i", "-c", id});
  EXPECT_EQ(app.Wait(15000ms), 0) << app.Output();
  // The lower bound shows that the page was given time to answer before the program closed the
  // window itself.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 4500ms);
  EXPECT_NE(app.Output().find("the page did not close window \"main\" in time; closing it"),
            std::string::npos);
}

// The program's web processes (WebKit's, serving its pages): its children of that name.
std::vector<pid_t> WebProcesses(pid_t program) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only the all-digit entries of /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // "pid (comm) state ppid ...": the name may hold spaces, so it is read between its brackets.
    const auto open = text.find('('), close = text.rfind(')');
    // A process may end between the listing and the read, which leaves the text empty; it is
    // skipped.
    if (open == std::string::npos || close == std::string::npos) continue;
    // Adding 2 steps over the bracket and the space. For "812 (WebKitWebProces) S 790" the rest
    // begins at "S 790", so the parent is 790.
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    // The kernel cuts process names to 15 characters, hence the missing last letter; rfind at
    // position 0 is a prefix test.
    if (parent == program && text.substr(open + 1, close - open - 1).rfind("WebKitWebProces", 0) == 0)
      found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

// Counts matches that do not overlap. `what` must not be empty, since the search moves on by its
// length.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// A page whose process dies is loaded again by itself, three times; the fourth end within the span
// shows the program's own page, whose focused button brings the page back with its loads again. The
// loads are counted from the page's own console lines, which a killed process cannot leave unwritten.
TEST_F(WindowTest, APageWhoseWebProcessDiesIsBroughtBackThenGivenUpOn) {
  // The probe tells three pages apart by their data attribute: the one shown while reloading, the
  // one shown after giving up, and the test page, which alone prints the "page-up" that is
  // counted. On the lost page it polls for the focus for up to 5 s before reporting.
  const std::string probe = Probe("crash", R"JS(
    (async () => {
      const page = document.body ? document.body.dataset.velmoraPage : undefined;
      if (page === 'reloading') return console.log('PROBE reloading ' + document.body.innerText.replace(/\s+/g, ' '));
      if (page !== 'lost') return window.testPageLoaded && console.log('PROBE page-up');
      const button = document.querySelector('button');
      for (let i = 0; i < 100 && document.activeElement !== button; i++) await new Promise((r) => setTimeout(r, 50));
      console.log('PROBE lost ' + JSON.stringify({
        focused: document.activeElement === button, dir: getComputedStyle(document.body).direction,
        button: button ? button.textContent : null, text: document.body.innerText.replace(/\s+/g, ' ')}));
    })();
  )JS");
  // A span of 600 s keeps all the kills of this test within one span, even on a slow machine.
  Program app(TestPagesProgram(), home_, x_.display(),
              {{"VELMORA_TEST_PROBE", probe}, {"VELMORA_TEST_PAGE_RELOAD_SPAN_S", "600"}});
  const std::string id = FindWindow(x_, app.pid());
  ASSERT_FALSE(id.empty()) << app.Output();
  const auto loads = [&] { return Count(app.Output(), "PROBE page-up"); };
  const auto wait_loads = [&](size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + 120000ms;
    while (loads() < n && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    // The count must match exactly, so an extra load fails the test as a missing one does.
    return loads() == n;
  };
  const auto kill_page = [&] {
    const auto pids = WebProcesses(app.pid());
    for (pid_t pid : pids) kill(pid, SIGKILL);
    // False means there was nothing to kill, so the test stops there instead of waiting for a
    // reload that cannot come.
    return !pids.empty();
  };
  ASSERT_TRUE(wait_loads(1)) << app.Output();

  for (size_t end = 1; end <= 3; ++end) {
    ASSERT_TRUE(kill_page()) << "no web process of the program";
    // The first load counts as one, so after end 1 there are two loads and after end 3 there are
    // four.
    ASSERT_TRUE(wait_loads(end + 1)) << "the page did not come back after end " << end << ":\n"
                                     << app.Output();
    EXPECT_NE(app.Output().find("the page of window \"main\" ended: it crashed; loading the page again (" +
                                std::to_string(end) + " of at most 3 in 600 s)"),
              std::string::npos)
        << app.Output();
  }
  EXPECT_NE(app.Output().find("PROBE reloading"), std::string::npos) << "no page covered the last frame";

  // A fourth end within the span: the page is left, and the program says so on a page of its own.
  ASSERT_TRUE(kill_page());
  ASSERT_TRUE(app.WaitForOutput("PROBE lost ", 120000ms)) << app.Output();
  EXPECT_NE(app.Output().find("ended: it crashed; it was loaded again 3 times in 600 s already"),
            std::string::npos);
  const auto lost = ProbeResults(app.Output())["lost"];
  EXPECT_NE(lost.find("\"focused\":true"), std::string::npos) << lost;
  EXPECT_NE(lost.find("\"dir\":\"rtl\""), std::string::npos) << lost;
  EXPECT_NE(
      lost.find(
          "\"button\":\"\xD8\xAA\xD9\x84\xD8\xA7\xD8\xB4 \xD8\xAF\xD9\x88\xD8\xA8\xD8\xA7\xD8\xB1\xD9\x87\""),
      std::string::npos)
      << lost;
  // One first load and three reloads: the fourth end must not have loaded the page again.
  EXPECT_EQ(loads(), 4u);

  // Enter on the focused button brings the page back, and with it three more loads again.
  x_.X({"xdotool", "windowactivate", "--sync", id});
  x_.X({"xdotool", "key", "Return"});
  ASSERT_TRUE(wait_loads(5)) << app.Output();
  EXPECT_NE(app.Output().find("window \"main\": loading the page again as asked"), std::string::npos);
  ASSERT_TRUE(kill_page());
  ASSERT_TRUE(wait_loads(6)) << app.Output();
  // The "1 of at most 3" line appears once for the first kill and once for the kill after Enter,
  // which shows that the button started the count afresh.
  EXPECT_EQ(Count(app.Output(), "loading the page again (1 of at most 3 in 600 s)"), 2u) << app.Output();
  EXPECT_FALSE(app.Wait(0ms).has_value()) << "the program ended: " << app.Output();
}

}  // namespace
}  // namespace velmora::testing
