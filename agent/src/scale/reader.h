// The indicator reader: owns the link to the indicator for the whole run. It opens the transport,
// reads the byte stream, cuts and parses frames, decides stability, writes every result into the live
// record, keeps the last 50 frames for the technician, and reopens the link with a growing back-off
// (1 s doubling to 30 s; 1 s after a session that was open) whenever it fails. In demand mode it
// writes the configured command to the indicator at a fixed interval.
// Thread: Run on a strand of its own; Sniff and Reconfigure from any thread. The reader's mutex is
// taken before the live record's, never the other way round.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"
#include "scale/framer.h"
#include "scale/parser.h"
#include "scale/profile.h"
#include "scale/stability.h"
#include "scale/transport.h"

namespace kesto::scale {

inline constexpr std::size_t kSniffFrames = 50;

// What the reader writes into: the scale part of the live record.
class ScaleRecord {
 public:
  virtual ~ScaleRecord() = default;
  virtual void SetScaleConnected(bool connected, const std::string& health) = 0;
  virtual void ClearStable() = 0;
  virtual void SetParseErrors(std::int64_t n) = 0;
  virtual void NoteFrame(const base::Timestamp& at) = 0;
  virtual void PutReading(std::int64_t kg, bool stable, const std::string& raw,
                          const base::Timestamp& at) = 0;
};

// One entry of the frame buffer.
struct RawFrame {
  base::Timestamp At;
  std::string ASCII;  // the frame with every byte outside 0x20..0x7E shown as "."
  std::string Hex;    // the frame and its terminator, lower-case hexadecimal
  bool Parsed = false;
  std::string Err;  // the parse failure; empty when parsed
};

// The parts of the scale's configuration that the reader acts on.
struct ReaderSettings {
  std::string mode = "continuous";  // "demand" writes demand_command_hex every demand_interval_ms
  std::string demand_command_hex;
  std::int64_t demand_interval_ms = 500;
  Profile profile = GenericKGProfile();
};

class Reader {
 public:
  // Fails with the first Reconfigure's error for the settings' profile.
  static base::Result<std::unique_ptr<Reader>> New(std::unique_ptr<Transport> transport, ScaleRecord& live,
                                                   const base::Logger& log, ReaderSettings settings,
                                                   base::Clock& clock);
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Replaces the profile, also during a session: the frame in progress is lost, the frame buffer is
  // kept. Fails with the terminator's or the parser's error and then changes nothing.
  base::Result<void> Reconfigure(const Profile& profile);
  // A copy of the frame buffer, oldest first.
  std::vector<RawFrame> Sniff() const;
  // Reads until ctx is cancelled.
  boost::asio::awaitable<void> Run(base::ContextPtr ctx);

  const Transport& transport() const { return *tr_; }
  // The waits between attempts; for tests, which cannot wait half a minute.
  void SetBackoff(std::chrono::milliseconds min, std::chrono::milliseconds max);

 private:
  Reader(std::unique_ptr<Transport> transport, ScaleRecord& live, const base::Logger& log,
         ReaderSettings settings, base::Clock& clock);
  boost::asio::awaitable<void> Session(base::ContextPtr ctx, std::shared_ptr<Stream> stream);
  void Handle(std::string_view chunk);
  void ParseFailedLocked();

  const ReaderSettings cfg_;
  const std::unique_ptr<Transport> tr_;
  ScaleRecord& live_;
  const base::Logger& log_;
  base::Clock& clock_;
  std::chrono::milliseconds backoff_min_{1000};
  std::chrono::milliseconds backoff_max_{30000};

  mutable std::mutex mu_;
  std::string term_;
  std::optional<Framer> framer_;
  std::optional<Parser> parser_;
  std::optional<StabilityDetector> detector_;
  std::deque<RawFrame> ring_;
  std::int64_t err_run_ = 0;
  Profile prof_;
};

// Decodes a hexadecimal command after removing every space; fails on anything else.
base::Result<std::string> DecodeDemandCommand(std::string_view hex);

}  // namespace kesto::scale
