// Cuts an indicator byte stream into frames at the profile's terminator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kesto::scale {

// Longest frame kept, not counting the terminator; longer frames are dropped and counted.
inline constexpr std::size_t kMaxFrameBytes = 256;
// What the technician is shown for such a frame.
inline constexpr std::string_view kOversizedFrame = "frame longer than 256 bytes, dropped";

// Cuts an indicator byte stream into frames at the profile's terminator. Bytes before the first
// terminator are dropped, since a frame may have started before we listened; after an overflow the
// framer waits for the next terminator again. Memory stays bounded whatever the indicator sends.
// Thread: owned by one reader and touched only under its lock.
class Framer {
 public:
  explicit Framer(std::string term);
  // Appends bytes; returns the frames they complete, in stream order, terminators removed. An empty
  // terminator cuts nothing and keeps nothing.
  std::vector<std::string> Push(std::string_view bytes);
  // Frames dropped for length since the previous call; resets the count.
  int64_t TakeOversized();

 private:
  std::string term_;
  std::string buf_;
  bool synced_ = false;
  int64_t oversized_ = 0;
};

}  // namespace kesto::scale
