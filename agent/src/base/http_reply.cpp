#include "base/http_reply.h"

#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <initializer_list>

namespace kesto::base::http {

namespace bhttp = boost::beast::http;

namespace {

// Body bytes the parser hands over in one go.
constexpr std::size_t kScratch = 64 * 1024;

std::string Message(bhttp::error e) { return bhttp::make_error_code(e).message(); }

}  // namespace

ReplyReader::ReplyReader(const ReplyLimits& limits) : limits_(limits), scratch_(kScratch) {
  limits_.head_limit = std::min(limits_.head_limit, kMaxHeadLimit);
  read_limit_ = limits_.body_limit + std::min(limits_.discard_limit, SIZE_MAX - limits_.body_limit);
  NewParser();
}

void ReplyReader::NewParser() {
  parser_.emplace();
  parser_->body_limit(boost::none);  // bounded here, by what is read after the head
}

ReplyReader::State ReplyReader::Put(std::string_view bytes) {
  if (state_ != State::kReading) return state_;
  bytes_read_ += bytes.size();
  pending_.append(bytes);
  Process();
  return state_;
}

ReplyReader::State ReplyReader::PutEof() {
  if (state_ != State::kReading) return state_;
  if (bytes_read_ == 0) {
    Fail(Message(bhttp::error::end_of_stream));
  } else if (!in_body_) {
    Fail(Message(bhttp::error::partial_message));
  } else {
    boost::beast::error_code ec;
    parser_->put_eof(ec);
    if (ec) {
      Fail(ec.message());
    } else {
      Finish(false);
    }
  }
  return state_;
}

std::size_t ReplyReader::PutToParser(std::string_view window, boost::beast::error_code& ec) {
  try {
    return parser_->put(boost::beast::net::const_buffer(window.data(), window.size()), ec);
  } catch (const std::exception& e) {
    Fail(e.what());
    return 0;
  }
}

// The parser never sees more than a head's worth of bytes at once: what it cannot take from such a
// window is a head, a chunk's size line or a trailer that is too long, and it fails here before the
// parser stores any of its fields.
void ReplyReader::Process() {
  std::size_t at = 0;
  while (state_ == State::kReading) {
    const std::size_t left = pending_.size() - at;
    boost::beast::error_code ec;
    if (!in_body_) {
      // The parser takes a head line by line, so what it took of this head counts too.
      const std::size_t head_left = limits_.head_limit - head_used_;
      const std::size_t window = std::min(left, head_left);
      if (window == 0) {
        if (left > 0) Fail(Message(bhttp::error::header_limit));
        break;
      }
      parser_->header_limit(static_cast<std::uint32_t>(head_left));
      const std::size_t n = PutToParser(std::string_view(pending_).substr(at, window), ec);
      if (state_ != State::kReading) break;
      at += n;
      head_used_ += n;
      if (parser_->is_header_done()) {
        const unsigned status = parser_->get().result_int();
        if (status / 100 == 1 && status != 101) {
          NewParser();
          continue;
        }
        response_.status = status;
        response_.headers = parser_->get().base();
        in_body_ = true;
        parser_->eager(true);
        if (parser_->is_done()) Finish(false);
        continue;
      }
      if (n > 0 && ec == bhttp::error::need_more) continue;
      if (ec && ec != bhttp::error::need_more) {
        Fail(ec.message());
      } else if (left >= head_left) {
        Fail(Message(bhttp::error::header_limit));
      }
      break;
    }

    // What may still be read after the head; a reply that has not ended within it is cut.
    const std::size_t allowance = read_limit_ - after_head_;
    if (allowance == 0) {
      Finish(true);
      break;
    }
    const std::size_t window = std::min({left, limits_.head_limit, allowance});
    if (window == 0) break;
    parser_->get().body().data = scratch_.data();
    parser_->get().body().size = scratch_.size();
    const std::size_t n = PutToParser(std::string_view(pending_).substr(at, window), ec);
    if (state_ != State::kReading) break;
    at += n;
    after_head_ += n;
    Keep(scratch_.size() - parser_->get().body().size);
    if (parser_->is_done()) {
      Finish(false);
    } else if (n > 0 && (!ec || ec == bhttp::error::need_more || ec == bhttp::error::need_buffer)) {
      continue;
    } else if (ec && ec != bhttp::error::need_more) {
      Fail(ec.message());
    } else if (window == allowance) {
      Finish(true);
    } else if (window == limits_.head_limit) {
      Fail(Message(bhttp::error::header_limit));
    }
    break;
  }
  if (state_ == State::kReading) {
    pending_.erase(0, at);
  } else {
    pending_.clear();
    pending_.shrink_to_fit();
  }
}

void ReplyReader::Keep(std::size_t n) {
  const std::size_t room = limits_.body_limit - std::min(limits_.body_limit, response_.body.size());
  const std::size_t keep = std::min(n, room);
  response_.body.append(scratch_.data(), keep);
  if (keep < n) response_.truncated = true;
}

void ReplyReader::Fail(std::string why) {
  state_ = State::kFailed;
  failure_ = std::move(why);
}

void ReplyReader::Finish(bool cut) {
  state_ = State::kDone;
  if (cut) response_.truncated = true;
}

}  // namespace kesto::base::http
