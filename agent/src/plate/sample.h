// Request samples: text copies of the first requests the push receiver accepts in a run, one file per
// request, for the technician who sets up a camera. Credential headers are left out and the camera
// token is replaced by "[token]" wherever it occurs. Also the redacted request URI for the log.
// Thread: the sampler may be shared by all requests; each sample belongs to one request.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "plate/multipart.h"

namespace kesto::plate {

// Most bytes of recorded body text in one sample.
inline constexpr std::size_t kSampleBodyCap = 1 << 20;

// What a sample records of a request's head. `path` is decoded, `query` as sent.
struct SampleRequest {
  std::string_view method;
  std::string_view path;
  std::string_view query;
  std::string_view protocol;  // "HTTP/1.1"
  std::string_view host;
  std::string_view remote;              // source address and port
  const HeaderList* headers = nullptr;  // canonical names, the Host header left out
};

// One request being recorded.
class Sample {
 public:
  Sample(std::uint64_t number, base::Timestamp at, std::string token, const SampleRequest& request);

  // Appends body text, within the cap; what does not fit is noted by its size.
  void Add(std::string_view text);
  // Multipart parts in body order: the boundary, then a part with its content or an image by size.
  void SetBoundary(std::string boundary) { bound_ = std::move(boundary); }
  void Part(const HeaderList& headers, std::string_view content);
  void Image(const HeaderList& headers, std::uint64_t size);

  // The file's text for the handling's status code, token redacted.
  std::string Text(int status) const;
  // Writes the file into `dir` (created when missing); the error carries the system's message.
  base::Result<std::filesystem::path> Save(const std::filesystem::path& dir, int status) const;

  std::uint64_t number() const { return number_; }
  // "20261118T102030.123Z-1.txt"
  std::string FileName() const;

 private:
  void PartHeader(const HeaderList& headers);

  std::uint64_t number_;
  base::Timestamp at_;
  std::string token_;
  std::string head_;
  std::string body_;
  std::string bound_;
  bool full_ = false;
};

// Starts samples for the first `max` requests of a run.
class Sampler {
 public:
  Sampler(std::int64_t max, base::Clock* clock) : max_(max), clock_(clock) {}

  void SetDir(std::filesystem::path dir) { dir_ = std::move(dir); }
  const std::filesystem::path& dir() const { return dir_; }

  // A new sample, or none when sampling is off or the quota of this run is used up.
  std::unique_ptr<Sample> Start(const SampleRequest& request, const std::string& token);

 private:
  std::filesystem::path dir_;
  std::int64_t max_;
  std::atomic<std::int64_t> n_{0};
  base::Clock* clock_;
};

// Header lines "Name: value\n" sorted by name, every value in received order, without the
// credential headers (Authorization, Proxy-Authorization, Cookie, X-Ridedur-Token).
void WriteHeaders(std::string* out, const HeaderList& headers);

// The request URI with the path token and "token" query values shown as "[token]", then the token
// redacted wherever else it occurs.
std::string RedactUri(std::string_view decoded_path, std::string_view raw_query, std::string_view token);

// Every occurrence of the token, as written, path-escaped and query-escaped, replaced by "[token]".
std::string RedactToken(std::string text, std::string_view token);

}  // namespace kesto::plate
