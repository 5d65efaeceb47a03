#include "scale/framer.h"

#include <algorithm>
#include <utility>

namespace kesto::scale {

Framer::Framer(std::string term) : term_(std::move(term)) {}

std::vector<std::string> Framer::Push(std::string_view bytes) {
  std::vector<std::string> frames;
  if (term_.empty()) return frames;
  buf_.append(bytes);

  // The consumed front of the buffer is erased once at the end, so a large chunk holding many
  // frames costs one pass instead of one erase per frame.
  std::size_t start = 0;
  if (!synced_) {
    const std::size_t at = buf_.find(term_);
    if (at != std::string::npos) {
      start = at + term_.size();
      synced_ = true;
    }
  }
  while (synced_) {
    const std::size_t at = buf_.find(term_, start);
    if (at == std::string::npos) break;
    const std::size_t length = at - start;
    if (length > kMaxFrameBytes) {
      ++oversized_;
    } else if (length > 0) {
      frames.emplace_back(buf_, start, length);
    }
    start = at + term_.size();
  }
  buf_.erase(0, start);

  // The first bytes of a terminator may already be here without the rest: they are not frame bytes,
  // so they neither make a frame of the limit's length overflow nor are lost with an overflow, which
  // would miss the terminator they start.
  std::size_t partial = 0;
  for (std::size_t n = std::min(buf_.size(), term_.size() - 1); n > 0; --n) {
    if (std::string_view(buf_).ends_with(std::string_view(term_).substr(0, n))) {
      partial = n;
      break;
    }
  }
  if (buf_.size() - partial > kMaxFrameBytes) {
    ++oversized_;
    buf_.erase(0, buf_.size() - partial);
    synced_ = false;
  }
  return frames;
}

int64_t Framer::TakeOversized() { return std::exchange(oversized_, 0); }

}  // namespace kesto::scale
