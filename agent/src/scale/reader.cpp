/*
 * Keeps a connection to the indicator open and turns its bytes into live weights. Run opens the
 * transport and awaits one Session at a time; Session feeds each read to Handle, which cuts
 * frames, parses them, decides stability and publishes to the shared record. In demand mode a
 * second coroutine writes the request at intervals, and a cancellable session context ties the two
 * together. Reconfigure can swap the profile during a session, so parser, framer, detector, error
 * run and sniff ring are touched under mu_.
 */
#include "scale/reader.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>

#include "base/context_wait.h"
#include "base/scale_health.h"
#include "scale/terminator.h"

namespace kesto::scale {

namespace net = boost::asio;

namespace {

constexpr std::size_t kReadBuffer = 512;
// Counted in consecutive failures and compared with >, so the sixth reports the bad format.
constexpr std::int64_t kBadFormatAfter = 5;

std::string Printable(std::string_view frame) {
  std::string out(frame);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '.';
  }
  return out;
}

// Frame "5" with terminator CR LF gives "350d0a".
std::string HexOf(std::string_view a, std::string_view b) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * (a.size() + b.size()));
  for (std::string_view part : {a, b}) {
    for (char c : part) {
      auto u = static_cast<unsigned char>(c);
      out.push_back(kDigits[u >> 4]);
      out.push_back(kDigits[u & 15]);
    }
  }
  return out;
}

StabilityDetector DetectorFor(const Profile& p) {
  return StabilityDetector(p.stableCount, p.stableToleranceKg, p.stableWindowMs);
}

}  // namespace

base::Result<std::string> DecodeDemandCommand(std::string_view hex) {
  std::string digits;
  for (char c : hex) {
    if (c != ' ') digits.push_back(c);
  }
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Checked first, so that digits[i + 1] below is in range.
  if (digits.size() % 2 != 0) return base::MakeError("encoding/hex: odd length hex string");
  std::string out;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    int hi = value(digits[i]), lo = value(digits[i + 1]);
    if (hi < 0 || lo < 0) {
      char bad = hi < 0 ? digits[i] : digits[i + 1];
      return base::MakeError(std::string("encoding/hex: invalid byte: U+00") +
                             HexOf(std::string(1, bad), "") + " '" + bad + "'");
    }
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

Reader::Reader(std::unique_ptr<Transport> transport, ScaleRecord& live, const base::Logger& log,
               ReaderSettings settings, base::Clock& clock)
    : cfg_(std::move(settings)), tr_(std::move(transport)), live_(live), log_(log), clock_(clock) {}

base::Result<std::unique_ptr<Reader>> Reader::New(std::unique_ptr<Transport> transport, ScaleRecord& live,
                                                  const base::Logger& log, ReaderSettings settings,
                                                  base::Clock& clock) {
  // Copied first, because settings is moved from on the next line.
  Profile profile = settings.profile;
  std::unique_ptr<Reader> reader(new Reader(std::move(transport), live, log, std::move(settings), clock));
  if (auto r = reader->Reconfigure(profile); !r) return r.error();
  return reader;
}

void Reader::SetBackoff(std::chrono::milliseconds min, std::chrono::milliseconds max) {
  backoff_min_ = min;
  backoff_max_ = max;
}

// Everything that can fail runs before the first assignment, so a refused profile leaves the
// running one untouched. The new framer drops half-received bytes and waits for a terminator
// again, and the error run and stable state are cleared so that old results do not count for the
// new profile.
base::Result<void> Reader::Reconfigure(const Profile& profile) {
  auto term = UnescapeTerminator(profile.terminator);
  if (!term) return term.error();
  auto parser = NewParser(profile);
  if (!parser) return parser.error();
  std::lock_guard lock(mu_);
  term_ = *term;
  parser_ = std::move(*parser);
  framer_.emplace(term_);
  prof_ = profile;
  detector_.emplace(DetectorFor(prof_));
  err_run_ = 0;
  live_.SetParseErrors(0);
  live_.ClearStable();
  return {};
}

std::vector<RawFrame> Reader::Sniff() const {
  std::lock_guard lock(mu_);
  return {ring_.begin(), ring_.end()};
}

net::awaitable<void> Reader::Run(base::ContextPtr ctx) {
  auto wait = backoff_min_;
  while (!ctx->Done()) {
    auto opened = co_await tr_->Open(ctx);
    if (!opened) {
      if (!ctx->Done()) {
        log_.Warn("scale open failed", {{"transport", tr_->Describe()}, {"err", opened.error().message}});
      }
    } else {
      // Only a successful open resets the wait; otherwise it doubles each time, up to
      // backoff_max_.
      wait = backoff_min_;
      live_.SetScaleConnected(true, base::kHealthConnected);
      log_.Info("scale connected", {{"transport", tr_->Describe()}});
      co_await Session(ctx, std::shared_ptr<Stream>(std::move(*opened)));
    }
    live_.SetScaleConnected(false, base::kHealthNoConnection);
    // Also waits after a session that did open, so a link that drops at once does not make this
    // loop spin.
    if (!co_await base::SleepFor(ctx, wait)) break;
    wait = std::min(wait * 2, backoff_max_);
  }
}

net::awaitable<void> Reader::Session(base::ContextPtr ctx, std::shared_ptr<Stream> stream) {
  // Cancelling this context ends the session and its writer but not ctx, so Run goes on to
  // reconnect.
  auto session = base::Context::WithCancel(ctx);
  auto ex = co_await net::this_coro::executor;
  // The closer: cancelling the session closes the stream, which ends a read in progress.
  base::CancelCallback closer(session, [ex, stream] { net::post(ex, [stream] { stream->Close(); }); });
  {
    // Bytes and weights from before a reconnect must not join with new ones, so cutting and
    // stability start afresh.
    std::lock_guard lock(mu_);
    framer_.emplace(term_);
    detector_.emplace(DetectorFor(prof_));
  }

  // The demand writer tells the session that it has finished through this timer.
  auto writer_done = std::make_shared<net::steady_timer>(ex, std::chrono::steady_clock::time_point::max());
  auto writer_running = std::make_shared<bool>(false);
  if (cfg_.mode == "demand" && !cfg_.demand_command_hex.empty()) {
    auto command = DecodeDemandCommand(cfg_.demand_command_hex);
    if (!command) {
      log_.Error("invalid demandCommandHex", {{"err", command.error().message}});
    } else {
      auto interval = std::chrono::milliseconds(cfg_.demand_interval_ms > 0 ? cfg_.demand_interval_ms : 500);
      *writer_running = true;
      net::co_spawn(
          ex,
          [session, stream, cmd = std::move(*command), interval]() -> net::awaitable<void> {
            auto next = std::chrono::steady_clock::now() + interval;
            while (co_await base::SleepUntil(session, next)) {
              if (co_await stream->Write(cmd)) break;
              next += interval;
              // A late writer skips the turns it missed: with an interval of 500 ms and a write of
              // 1200 ms, the next one comes 500 ms from now instead of in a burst.
              if (next < std::chrono::steady_clock::now()) next = std::chrono::steady_clock::now() + interval;
            }
            // A failed write ends the session; the reader reconnects after the short wait.
            session->Cancel();
          },
          [writer_done, writer_running](std::exception_ptr) {
            *writer_running = false;
            // The flag is cleared first, because cancel() wakes only a wait already begun; a
            // writer that ends earlier is noticed through the flag.
            writer_done->cancel();
          });
    }
  }

  std::array<char, kReadBuffer> buf{};
  boost::system::error_code err;
  for (;;) {
    ReadResult r = co_await stream->ReadSome(std::span<char>(buf.data(), buf.size()));
    // A read may return bytes together with an error, so they are handled before the loop ends.
    if (r.n > 0) Handle(std::string_view(buf.data(), r.n));
    if (r.error) {
      err = r.error;
      break;
    }
  }
  if (!session->Done()) log_.Warn("scale read ended", {{"err", err.message()}});
  session->Cancel();
  // Close can run twice, here and from the closer, so a Stream has to bear that. It comes before
  // awaiting the writer so that a write in progress can end.
  stream->Close();
  while (*writer_running) co_await writer_done->async_wait(net::as_tuple(net::use_awaitable));
}

void Reader::Handle(std::string_view chunk) {
  std::lock_guard lock(mu_);
  auto push = [this](RawFrame entry) {
    ring_.push_back(std::move(entry));
    while (ring_.size() > kSniffFrames) ring_.pop_front();
  };
  std::vector<std::string> frames = framer_->Push(chunk);
  std::int64_t oversized = framer_->TakeOversized();
  // Overlong frames are recorded before the complete ones of the same chunk, whatever their order
  // in the stream, and each counts as a parse failure.
  if (oversized > 0) {
    base::Timestamp t = clock_.Now();
    live_.NoteFrame(t);
    for (std::int64_t i = 0; i < oversized; ++i) {
      ParseFailedLocked();
      push(RawFrame{t, "", "", false, std::string(kOversizedFrame)});
    }
  }
  for (const std::string& frame : frames) {
    base::Timestamp t = clock_.Now();
    RawFrame entry{t, Printable(frame), HexOf(frame, term_), false, ""};
    live_.NoteFrame(t);
    auto reading = parser_->Parse(frame, t);
    if (!reading) {
      entry.Err = reading.error().message;
      ParseFailedLocked();
    } else {
      entry.Parsed = true;
      err_run_ = 0;
      // The indicator's own flag takes precedence; the detector is fed only readings without one.
      bool stable = reading->HasStableFlag ? reading->Stable : detector_->Add(*reading);
      live_.PutReading(reading->Kg, stable, reading->Raw, t);
    }
    push(std::move(entry));
  }
}

// The caller holds mu_. The detector is rebuilt so that readings on both sides of a bad frame do
// not add up to a stable weight.
void Reader::ParseFailedLocked() {
  ++err_run_;
  live_.SetParseErrors(err_run_);
  detector_.emplace(DetectorFor(prof_));
  live_.ClearStable();
  if (err_run_ > kBadFormatAfter) live_.SetScaleConnected(true, base::kHealthBadFormat);
}

}  // namespace kesto::scale
