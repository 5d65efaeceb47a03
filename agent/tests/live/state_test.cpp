/*
 * Checks how the live record ages scale data and filters repeated plates, on a manual clock so
 * that nothing has to sleep. The scale cases replay a timeline of steps against one State with a
 * 2000 ms limit, then compare a single snapshot taken at a chosen moment. The plate cases feed
 * sightings one after another and look at the stored sequence after each. Both rely on ages being
 * measured on the monotonic clock, and separate tests cover a wall clock that jumps back and a
 * record nothing has been reported to.
 */
#include "live/state.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/scale_health.h"
#include "support/test_support.h"

namespace kesto::live {
namespace {

using kesto::testing::PrintTo;

using std::chrono::milliseconds;

// Steps against one record; `at` is milliseconds after the clock's start.
struct Step {
  enum Kind { kConnect, kDisconnect, kFrame, kReading, kBadFrames } kind;
  std::int64_t at;
  // Read by kReading steps only; the other kinds leave both values at their defaults.
  std::int64_t kg = 0;
  bool stable = false;
};

// One timeline and the snapshot expected at `snap_at`, which counts from the same start as the
// steps. An empty `kg` means no reading was ever stored, and the test then also expects no reading
// time and an empty raw frame.
struct SnapCase {
  std::string name;
  std::vector<Step> steps;
  std::int64_t snap_at;
  bool connected;
  std::optional<std::int64_t> kg;
  bool stable;
  std::string health;
  std::int64_t parse_errors;
};

class SnapshotTest : public ::testing::TestWithParam<SnapCase> {};

TEST_P(SnapshotTest, AppliesStalenessOnTheMonotonicClock) {
  base::ManualClock clock;
  auto start = clock.Now();
  // Moves both clocks by the same amount, so these cases can't tell which of them the record uses;
  // the wall clock test below separates the two.
  auto at = [&](std::int64_t ms) {
    base::Timestamp t = start;
    t.mono += milliseconds(ms);
    t.wall += milliseconds(ms);
    return t;
  };
  State state("kesto-baskool-app", "main", milliseconds(2000), clock);
  std::int64_t errors = 0;
  for (const auto& step : GetParam().steps) {
    // SetScaleConnected takes no timestamp, so the record has to get the connection time from the
    // clock. Without this line a connect at 100 would count from 0 and "connected_quiet_at_limit"
    // would already be stale at 2100.
    clock.Set(at(step.at));
    switch (step.kind) {
      case Step::kConnect:
        state.SetScaleConnected(true, base::kHealthConnected);
        break;
      case Step::kDisconnect:
        state.SetScaleConnected(false, base::kHealthNoConnection);
        break;
      case Step::kFrame:
        state.NoteFrame(at(step.at));
        break;
      case Step::kReading:
        state.PutReading(step.kg, step.stable, "  1234 kg", at(step.at));
        // Restarts only the test's own count. That the stored count drops to 0 as well is the work
        // of PutReading, which "readable_frame_turns_bad_format_back" checks.
        errors = 0;
        break;
      case Step::kBadFrames:
        // What the reader does for an unreadable frame.
        state.NoteFrame(at(step.at));
        // The order mirrors a failing reader: the frame still counts as a sign of life, the count
        // goes up and the stable flag goes, while the stored weight and text stay. Health changes
        // only when the count exceeds 5, so the fifth bad frame leaves it connected and the sixth
        // turns it to bad format.
        state.SetParseErrors(++errors);
        state.ClearStable();
        if (errors > 5) state.SetScaleConnected(true, base::kHealthBadFormat);
        break;
    }
  }
  // The snapshot gets its own time and the clock stays at the last step, so ages must be worked
  // out from this argument.
  auto snap = state.Snapshot(at(GetParam().snap_at));
  EXPECT_EQ(snap.device_name, "kesto-baskool-app");
  EXPECT_EQ(snap.scale.name, "main");
  EXPECT_EQ(snap.scale.connected, GetParam().connected);
  EXPECT_EQ(snap.scale.weight_kg, GetParam().kg);
  EXPECT_EQ(snap.scale.last_at.has_value(), GetParam().kg.has_value());
  // Each reading stores the same text whatever its weight, so this tells only whether a reading's
  // text was kept, including after later unreadable frames.
  EXPECT_EQ(snap.scale.raw_frame, GetParam().kg ? "  1234 kg" : "");
  EXPECT_EQ(snap.scale.stable, GetParam().stable);
  EXPECT_EQ(snap.scale.health, GetParam().health);
  EXPECT_EQ(snap.scale.parse_errors, GetParam().parse_errors);
}

using S = Step;
// The limit itself is still fresh: a connect at 100 is quiet for 2000 ms at 2100 and stays
// connected, but at 2101 health becomes no data. The reading and the frames age separately. With a
// reading at 0 and a frame at 2500, a snapshot at 3000 finds the reading 3000 ms old, so not
// stable, yet the last frame only 500 ms old, so still connected. After the reconnect at 5000 the
// quiet time at 6000 is 1000 ms, while the weight from 10 is kept without its stable flag.
INSTANTIATE_TEST_SUITE_P(
    Timelines, SnapshotTest,
    ::testing::ValuesIn(std::vector<SnapCase>{
        {"fresh", {}, 0, false, std::nullopt, false, base::kHealthNoConnection, 0},
        {"connected_quiet_at_limit",
         {{S::kConnect, 100}},
         2100,
         true,
         std::nullopt,
         false,
         base::kHealthConnected,
         0},
        {"connected_quiet_past_limit",
         {{S::kConnect, 100}},
         2101,
         true,
         std::nullopt,
         false,
         base::kHealthNoData,
         0},
        {"stable_reading_at_limit",
         {{S::kConnect, 0}, {S::kReading, 500, 1234, true}},
         2500,
         true,
         1234,
         true,
         base::kHealthConnected,
         0},
        {"stable_reading_past_limit",
         {{S::kConnect, 0}, {S::kReading, 500, 1234, true}},
         2501,
         true,
         1234,
         false,
         base::kHealthNoData,
         0},
        {"old_reading_with_frames_still_arriving",
         {{S::kConnect, 0}, {S::kReading, 0, 1234, true}, {S::kFrame, 2500}},
         3000,
         true,
         1234,
         false,
         base::kHealthConnected,
         0},
        {"unreadable_frames_keep_stored_text",
         {{S::kConnect, 0},
          {S::kReading, 0, 1234, true},
          {S::kBadFrames, 1000},
          {S::kBadFrames, 2000},
          {S::kBadFrames, 3000}},
         3500,
         true,
         1234,
         false,
         base::kHealthConnected,
         3},
        {"sixth_unreadable_frame_changes_health",
         {{S::kConnect, 0},
          {S::kBadFrames, 1},
          {S::kBadFrames, 2},
          {S::kBadFrames, 3},
          {S::kBadFrames, 4},
          {S::kBadFrames, 5},
          {S::kBadFrames, 6}},
         10,
         true,
         std::nullopt,
         false,
         base::kHealthBadFormat,
         6},
        {"five_unreadable_frames_stay_connected",
         {{S::kConnect, 0},
          {S::kBadFrames, 1},
          {S::kBadFrames, 2},
          {S::kBadFrames, 3},
          {S::kBadFrames, 4},
          {S::kBadFrames, 5}},
         10,
         true,
         std::nullopt,
         false,
         base::kHealthConnected,
         5},
        {"readable_frame_turns_bad_format_back",
         {{S::kConnect, 0},
          {S::kBadFrames, 1},
          {S::kBadFrames, 2},
          {S::kBadFrames, 3},
          {S::kBadFrames, 4},
          {S::kBadFrames, 5},
          {S::kBadFrames, 6},
          {S::kReading, 7, 5, true}},
         10,
         true,
         5,
         true,
         base::kHealthConnected,
         0},
        {"disconnected_keeps_last_weight",
         {{S::kConnect, 0}, {S::kReading, 10, 1234, true}, {S::kDisconnect, 20}},
         60000,
         false,
         1234,
         false,
         base::kHealthNoConnection,
         0},
        {"reconnect_restarts_quiet_time",
         {{S::kConnect, 0}, {S::kReading, 10, 1234, true}, {S::kDisconnect, 20}, {S::kConnect, 5000}},
         6000,
         true,
         1234,
         false,
         base::kHealthConnected,
         0},
    }),
    [](const auto& row) { return row.param.name; });

// The monotonic clock is 3000 ms past the reading, over the 2000 ms limit, while the wall clock is
// put back to its epoch. An age taken from the wall clock would come out negative and make the old
// weight look fresh and stable.
TEST(StateTest, StaysStaleWhenTheWallClockJumpsBack) {
  base::ManualClock clock;
  State state("d", "s", milliseconds(2000), clock);
  state.SetScaleConnected(true, base::kHealthConnected);
  state.PutReading(10, true, "10", clock.Now());
  clock.Advance(milliseconds(3000));
  clock.SetWall(std::chrono::system_clock::time_point{});
  auto snap = state.Snapshot(clock.Now());
  EXPECT_FALSE(snap.scale.stable);
  EXPECT_EQ(snap.scale.health, base::kHealthNoData);
}

// One sighting, `at_s` seconds after the start, and whether PutPlate should take it. A refused
// sighting must leave the sequence where it was.
struct PlateStep {
  std::string raw;
  std::int64_t at_s;
  bool accepted;
  std::int64_t seq;  // stored sequence afterwards
};

struct PlateCase {
  std::string name;
  std::int64_t dedup_s;
  std::vector<PlateStep> steps;
};

class PutPlateTest : public ::testing::TestWithParam<PlateCase> {};

// All steps of a case share one record, so each result depends on the sightings accepted before
// it.
TEST_P(PutPlateTest, DropsRepeatsWithinTheSpanOfTheLastAccepted) {
  base::ManualClock clock;
  auto start = clock.Now();
  State state("d", "s", milliseconds(2000), clock);
  for (const auto& step : GetParam().steps) {
    base::Timestamp at = start;
    at.mono += std::chrono::seconds(step.at_s);
    // The camera's own clock is far off; only the receipt's monotonic reading counts.
    at.wall = std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 365 * 3);
    EXPECT_EQ(state.PutPlate(step.raw, 93.0, "gate", at, std::chrono::seconds(GetParam().dedup_s)),
              step.accepted)
        << step.raw << " at " << step.at_s;
    auto snap = state.Snapshot(at);
    // Must stop the test when it fails, because the next line dereferences the plate. It holds
    // from the first step on, as each case opens with an accepted sighting.
    ASSERT_TRUE(snap.plate.has_value());
    EXPECT_EQ(snap.plate->seq, step.seq);
  }
}

// A repeat is compared with the last accepted plate only. B at 16 replaces A, so A at 17 is new
// again although A was seen at 15. From there A at 36 is 19 s old and dropped, and A at 37 is
// exactly 20 s old and accepted, which also shows that the dropped sighting at 36 did not restart
// the span. With a span of 0 even a repeat at the same instant is accepted.
INSTANTIATE_TEST_SUITE_P(Sightings, PutPlateTest,
                         ::testing::ValuesIn(std::vector<PlateCase>{
                             {"dedup_20s",
                              20,
                              {{"A", 0, true, 1},
                               {"A", 5, false, 1},
                               {"A", 10, false, 1},
                               {"A", 15, false, 1},
                               {"B", 16, true, 2},
                               {"A", 17, true, 3},
                               {"A", 36, false, 3},
                               {"A", 37, true, 4}}},
                             {"no_dedup", 0, {{"A", 0, true, 1}, {"A", 0, true, 2}, {"A", 1, true, 3}}},
                         }),
                         [](const auto& row) { return row.param.name; });

// The plate is stored as given, lower case included, and a missing confidence stays missing rather
// than turning into 0.
TEST(StateTest, FreshRecordHasNoPlateAndKeepsWhatIsReported) {
  base::ManualClock clock;
  State state("d", "s", milliseconds(2000), clock);
  auto fresh = state.Snapshot(clock.Now());
  EXPECT_FALSE(fresh.plate.has_value());
  EXPECT_EQ(fresh.plate_health, "");
  state.SetPlateHealth("camera ok");
  state.PutPlate("12ب34511", std::nullopt, "", clock.Now(), std::chrono::seconds(20));
  auto snap = state.Snapshot(clock.Now());
  EXPECT_EQ(snap.plate_health, "camera ok");
  ASSERT_TRUE(snap.plate.has_value());
  EXPECT_EQ(snap.plate->raw, "12ب34511");
  EXPECT_FALSE(snap.plate->confidence.has_value());
}

}  // namespace
}  // namespace kesto::live
