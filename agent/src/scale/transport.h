// The link to the indicator: a transport opens a byte stream that the reader reads (and, in demand
// mode, writes). Two kinds: a serial port and a TCP connection.
// Thread: a stream is used on the executor it was opened on; Close may be posted there from anywhere.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace kesto::scale {

namespace net = boost::asio;

// What one read returned: the bytes, and the error that ended the stream (the count may be non-zero
// with an error).
struct ReadResult {
  std::size_t n = 0;
  boost::system::error_code error;
};

class Stream {
 public:
  virtual ~Stream() = default;
  virtual net::awaitable<ReadResult> ReadSome(std::span<char> buf) = 0;
  // Writes all bytes; an error ends the stream's use.
  virtual net::awaitable<boost::system::error_code> Write(std::string_view bytes) = 0;
  // Closes the link; a read or write in progress ends with an error. Safe to call twice.
  virtual void Close() = 0;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // A short text naming the link for log lines, such as "serial:/dev/ttyS0@9600" or "tcp:10.0.0.5:4001".
  virtual std::string Describe() const = 0;
  // Opens the link on the calling coroutine's executor; gives up when ctx is cancelled.
  virtual net::awaitable<base::Result<std::unique_ptr<Stream>>> Open(base::ContextPtr ctx) = 0;
};

// Texts of the serial settings that cannot be opened, each followed by the value.
inline constexpr const char* kBadParityPrefix = "parity نامعتبر: ";
inline constexpr const char* kBadStopBitsPrefix = "stopBits نامعتبر: ";

}  // namespace kesto::scale
