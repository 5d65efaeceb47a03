/*
 * Keeps the latest scale and plate facts under one mutex and hands out copies. The writers store
 * what arrives; Snapshot works out staleness from the time its caller passes and leaves the stored
 * values alone, so no timer has to expire them. Ages are differences of mono, so all timestamps
 * must come from one clock.
 */
#include "live/state.h"

#include "base/scale_health.h"

namespace kesto::live {

State::State(std::string device, std::string scale_name, std::chrono::milliseconds stale_after,
             base::Clock& clock)
    : clock_(clock),
      device_(std::move(device)),
      stale_after_(stale_after),
      scale_name_(std::move(scale_name)),
      health_(base::kHealthNoConnection) {}

void State::SetScaleConnected(bool connected, const std::string& health) {
  base::Timestamp now = clock_.Now();
  std::lock_guard lock(mu_);
  // Only the change to connected moves this time; repeated calls with true do not restart the wait
  // for data.
  if (connected && !connected_) connected_at_ = now;
  connected_ = connected;
  health_ = health;
  if (!connected) stable_ = false;
}

void State::ClearStable() {
  std::lock_guard lock(mu_);
  stable_ = false;
}

void State::SetParseErrors(std::int64_t n) {
  std::lock_guard lock(mu_);
  parse_errors_ = n;
}

void State::NoteFrame(const base::Timestamp& at) {
  std::lock_guard lock(mu_);
  last_frame_at_ = at;
  has_frame_ = true;
}

void State::PutReading(std::int64_t kg, bool stable, const std::string& raw, const base::Timestamp& at) {
  std::lock_guard lock(mu_);
  has_reading_ = true;
  kg_ = kg;
  stable_ = stable;
  raw_ = raw;
  last_at_ = at;
  last_frame_at_ = at;
  has_frame_ = true;
  parse_errors_ = 0;
  // A reading that arrives after the disconnect must not replace the failure text.
  if (connected_) health_ = base::kHealthConnected;
}

void State::SetPlateHealth(const std::string& text) {
  std::lock_guard lock(mu_);
  plate_health_ = text;
}

bool State::PutPlate(const std::string& raw, std::optional<double> confidence, const std::string& camera,
                     const base::Timestamp& at, std::chrono::milliseconds dedup) {
  std::lock_guard lock(mu_);
  // The window runs from the last accepted plate, and a dropped repeat does not extend it. With 20
  // s, a repeat at 10 s is dropped and one at 20 s is accepted.
  if (plate_ && plate_->raw == raw && at.mono - plate_->at.mono < dedup) return false;
  std::int64_t seq = plate_ ? plate_->seq + 1 : 1;
  plate_ = PlateSnap{raw, confidence, camera, at, seq};
  return true;
}

LiveSnapshot State::Snapshot(const base::Timestamp& now) const {
  std::lock_guard lock(mu_);
  LiveSnapshot snap;
  snap.device_name = device_;
  snap.scale.name = scale_name_;
  snap.scale.connected = connected_;
  snap.scale.health = health_;
  snap.scale.parse_errors = parse_errors_;
  if (has_reading_) {
    snap.scale.weight_kg = kg_;
    snap.scale.stable = stable_;
    snap.scale.last_at = last_at_;
    snap.scale.raw_frame = raw_;
  }
  if (connected_) {
    // Frames without a reading can keep the health good, but an old weight must not stay stable.
    if (has_reading_ && now.mono - last_at_.mono > stale_after_) snap.scale.stable = false;
    // Counting from the later of the two gives a new connection the full stale_after_ before it is
    // reported as without data.
    const base::Timestamp& ref =
        has_frame_ && last_frame_at_.mono > connected_at_.mono ? last_frame_at_ : connected_at_;
    if (now.mono - ref.mono > stale_after_) {
      snap.scale.stable = false;
      snap.scale.health = base::kHealthNoData;
    }
  }
  snap.plate = plate_;
  snap.plate_health = plate_health_;
  snap.now = now;
  return snap;
}

}  // namespace kesto::live
