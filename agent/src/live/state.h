// The live record: what the agent currently knows about the scale and the plate cameras. The indicator
// reader writes the scale part, the plate readers the plate part, and every "/live" request takes a
// snapshot, which is where staleness is applied.
// Thread: every method may be called from any thread; each holds the record's mutex for its whole run
// and calls nothing outside the record, so this lock is always the innermost one.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.h"
#include "scale/reader.h"

namespace kesto::live {

// The last accepted plate sighting.
struct PlateSnap {
  std::string raw;
  std::optional<double> confidence;  // percent, 0 to 100
  std::string camera;
  base::Timestamp at;
  std::int64_t seq = 0;  // 1 for the first accepted sighting of the run
};

// The scale part of a snapshot.
struct ScaleSnap {
  std::string name;
  bool connected = false;
  std::optional<std::int64_t> weight_kg;  // present once a frame has been parsed
  bool stable = false;
  std::optional<base::Timestamp> last_at;  // present with the weight
  std::string raw_frame;
  std::string health;
  std::int64_t parse_errors = 0;
};

// A copy of the record taken at `now`, with staleness applied.
struct LiveSnapshot {
  std::string device_name;
  ScaleSnap scale;
  std::optional<PlateSnap> plate;
  std::string plate_health;
  base::Timestamp now;
};

class State : public scale::ScaleRecord {
 public:
  // Starts not connected, with the no-connection text. The clock stamps connectedAt.
  State(std::string device, std::string scale_name, std::chrono::milliseconds stale_after,
        base::Clock& clock);

  // When a connection begins, notes its time; a disconnection also clears the stable flag.
  void SetScaleConnected(bool connected, const std::string& health) override;
  void ClearStable() override;
  void SetParseErrors(std::int64_t n) override;
  // A frame of any kind arrived at `at` (parsed, unreadable or dropped for length).
  void NoteFrame(const base::Timestamp& at) override;
  // A parsed weight; resets the parse errors and, while connected, the health to connected.
  void PutReading(std::int64_t kg, bool stable, const std::string& raw, const base::Timestamp& at) override;
  void SetPlateHealth(const std::string& text);
  // Stores a sighting unless it repeats the stored plate text within `dedup` of the stored sighting,
  // measured on the monotonic readings. Returns whether it was accepted.
  bool PutPlate(const std::string& raw, std::optional<double> confidence, const std::string& camera,
                const base::Timestamp& at, std::chrono::milliseconds dedup);
  LiveSnapshot Snapshot(const base::Timestamp& now) const;

 private:
  mutable std::mutex mu_;
  base::Clock& clock_;
  const std::string device_;
  const std::chrono::milliseconds stale_after_;
  const std::string scale_name_;
  bool connected_ = false;
  base::Timestamp connected_at_{};
  std::string health_;
  bool has_reading_ = false;
  std::int64_t kg_ = 0;
  bool stable_ = false;
  base::Timestamp last_at_{};
  base::Timestamp last_frame_at_{};
  bool has_frame_ = false;
  std::string raw_;
  std::int64_t parse_errors_ = 0;
  std::optional<PlateSnap> plate_;
  std::string plate_health_;
};

}  // namespace kesto::live
