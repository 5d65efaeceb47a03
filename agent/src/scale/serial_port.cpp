/*
 * Turns serial settings into a byte stream for the reader. The transport's constructor translates
 * parity and stop bits once and keeps any complaint as text; Open then opens the device, locks it,
 * applies the line settings and raises the modem lines, stopping at the first step that fails. The
 * stream owns the port from before it is opened, so an early return from Open also unlocks and
 * closes it.
 */
#include "scale/serial_port.h"

#include <fmt/format.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/serial_port.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cerrno>

#include "base/format.h"

namespace kesto::scale {

namespace {

using boost::system::error_code;
// Operations return their error in a tuple instead of throwing, so a lost link reaches the reader
// as an ordinary value.
constexpr auto kAwait = net::as_tuple(net::use_awaitable);

class SerialStream : public Stream {
 public:
  explicit SerialStream(net::serial_port port) : port_(std::move(port)) {}
  // Runs on Open's failed paths too, which is what undoes a TIOCEXCL that was already set.
  ~SerialStream() override { Close(); }

  // Completes as soon as some bytes arrive, which may be part of a frame or several frames; count
  // and error are passed on together.
  net::awaitable<ReadResult> ReadSome(std::span<char> buf) override {
    auto [ec, n] = co_await port_.async_read_some(net::buffer(buf.data(), buf.size()), kAwait);
    co_return ReadResult{n, ec};
  }

  net::awaitable<error_code> Write(std::string_view bytes) override {
    auto [ec, n] = co_await net::async_write(port_, net::buffer(bytes.data(), bytes.size()), kAwait);
    (void)n;
    co_return ec;
  }

  net::serial_port& port() { return port_; }
  // Called only after TIOCEXCL succeeded, so that Close reverses just what this stream set.
  void set_exclusive() { exclusive_ = true; }

  void Close() override {
    // Makes a second call, such as the destructor's after an explicit Close, do nothing; the ioctl
    // below needs a handle that is still open.
    if (!port_.is_open()) return;
    // Leave the port open to others again before letting it go.
    if (exclusive_) ::ioctl(port_.native_handle(), TIOCNXCL);
    error_code ignored;
    port_.close(ignored);
  }

 private:
  net::serial_port port_;
  bool exclusive_ = false;
};

class SerialTransport : public Transport {
 public:
  explicit SerialTransport(const SerialSettings& s) : settings_(s) {
    if (s.parity.empty() || s.parity == "none") {
      parity_ = net::serial_port_base::parity::none;
    } else if (s.parity == "odd") {
      parity_ = net::serial_port_base::parity::odd;
    } else if (s.parity == "even") {
      parity_ = net::serial_port_base::parity::even;
    } else {
      config_error_ = kBadParityPrefix + base::Quote(s.parity);
    }
    // Unlike speed and data bits, 0 has no default here and is refused. If parity is bad as well,
    // this message replaces the parity one.
    if (s.stop_bits == 1) {
      stop_bits_ = net::serial_port_base::stop_bits::one;
    } else if (s.stop_bits == 2) {
      stop_bits_ = net::serial_port_base::stop_bits::two;
    } else {
      config_error_ = kBadStopBitsPrefix + std::to_string(s.stop_bits);
    }
  }

  std::string Describe() const override {
    return fmt::format("serial:{}@{}", settings_.port, settings_.baud);
  }

  net::awaitable<base::Result<std::unique_ptr<Stream>>> Open(base::ContextPtr) override {
    // Reported before the device is touched, and again on every retry, since the settings of a
    // transport never change.
    if (!config_error_.empty()) co_return base::MakeError(config_error_);
    auto ex = co_await net::this_coro::executor;
    auto stream = std::make_unique<SerialStream>(net::serial_port(ex));
    net::serial_port& port = stream->port();
    error_code ec;
    port.open(settings_.port, ec);
    if (ec) co_return Fail("open", ec);
    int fd = port.native_handle();
    // Exclusive, as the port would be on Windows: flock keeps out a second agent, TIOCEXCL others.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // Kept at once, because later library calls may overwrite errno.
      int err = errno;
      if (err == EWOULDBLOCK)
        co_return base::MakeError("open " + settings_.port + ": port is in use by another program");
      co_return Fail("lock", error_code(err, boost::system::system_category()));
    }
    // ENOTTY and EINVAL mean that the device does not know this request; the flock taken above
    // then guards it alone.
    if (::ioctl(fd, TIOCEXCL) == 0) {
      stream->set_exclusive();
    } else if (errno != ENOTTY && errno != EINVAL) {
      co_return Fail("lock", error_code(errno, boost::system::system_category()));
    }
    std::int64_t baud = settings_.baud == 0 ? 9600 : settings_.baud;
    std::int64_t bits = settings_.data_bits == 0 ? 8 : settings_.data_bits;
    // Must precede the cast to unsigned below, where -1 would turn into 4294967295.
    if (baud < 0 || baud > 4000000) {
      co_return base::MakeError(fmt::format("open {}: invalid baud rate {}", settings_.port, baud));
    }
    // Asio's character_size throws outside 5 to 8, so the range is checked here to give an
    // ordinary error.
    if (bits < 5 || bits > 8) {
      co_return base::MakeError(fmt::format("open {}: invalid data bits {}", settings_.port, bits));
    }
    struct Setting {
      const char* what;
      error_code ec;
    };
    // All five options are tried before any error is looked at; the loop then reports the first
    // failure in this order, so a bad speed hides a bad parity.
    error_code e1, e2, e3, e4, e5;
    port.set_option(net::serial_port_base::baud_rate(static_cast<unsigned>(baud)), e1);
    port.set_option(net::serial_port_base::character_size(static_cast<unsigned>(bits)), e2);
    port.set_option(net::serial_port_base::parity(parity_), e3);
    port.set_option(net::serial_port_base::stop_bits(stop_bits_), e4);
    port.set_option(net::serial_port_base::flow_control(net::serial_port_base::flow_control::none), e5);
    for (const Setting& s :
         {Setting{"set baud rate", e1}, Setting{"set data bits", e2}, Setting{"set parity", e3},
          Setting{"set stop bits", e4}, Setting{"set flow control", e5}}) {
      if (s.ec) co_return Fail(s.what, s.ec);
    }
    // A pseudo-terminal has no modem lines (ENOTTY); the port is still usable.
    int lines = TIOCM_RTS | TIOCM_DTR;
    // TIOCMBIS raises only the named lines and leaves the other modem bits as they are.
    if (::ioctl(fd, TIOCMBIS, &lines) != 0 && errno != ENOTTY && errno != EINVAL) {
      co_return Fail("raise RTS and DTR", error_code(errno, boost::system::system_category()));
    }
    co_return std::unique_ptr<Stream>(std::move(stream));
  }

 private:
  base::Error Fail(const char* what, const error_code& ec) const {
    return base::MakeError(std::string(what) + " " + settings_.port + ": " + ec.message());
  }

  SerialSettings settings_;
  net::serial_port_base::parity::type parity_ = net::serial_port_base::parity::none;
  net::serial_port_base::stop_bits::type stop_bits_ = net::serial_port_base::stop_bits::one;
  // Empty when the settings can be used; otherwise the text that Open returns.
  std::string config_error_;
};

}  // namespace

std::unique_ptr<Transport> NewSerialTransport(const SerialSettings& settings) {
  return std::make_unique<SerialTransport>(settings);
}

}  // namespace kesto::scale
