// Throwaway material for the updater's tests, made by programs we did not write: minisign key pairs and
// signatures (Debian's minisign), gzip'd tar packages (tar), a self-signed loopback certificate
// (openssl), and a small https server on 127.0.0.1 that plays the update server, truncating an answer
// when told to. Everything lives in a temporary folder removed at the end.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::testing {

// Runs a program to its end; its standard output, or a failed test assertion when it fails.
std::string Run(const std::vector<std::string>& argv);

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& data);
std::string Base64(const std::string& data);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A minisign key pair without a password.
class MinisignPair {
 public:
  explicit MinisignPair(const std::filesystem::path& folder);
  // The public key file's text.
  std::string PublicKey() const;
  // The signature file's text for `data`: prehashed ("ED", minisign's default) or legacy ("Ed").
  std::string Sign(const std::string& data, bool legacy = false, const std::string& comment = "") const;

 private:
  std::filesystem::path folder_;
};

// A gzip'd tar of `files` (path → content; executable when the path is in `executables`), made by tar
// in its `format` ("gnu", its default, "ustar" or "pax").
std::string MakePackage(const std::filesystem::path& scratch, const std::map<std::string, std::string>& files,
                        const std::vector<std::string>& executables, const std::string& format = "gnu");

// One ustar header for `name` claiming `size` bytes of data, for archives tar would not write.
std::string TarHeader(const std::string& name, char type, uint64_t size, const std::string& link = "");
// A header and its data, padded to whole blocks.
std::string TarEntry(const std::string& name, char type, const std::string& data, const std::string& link = "");
// The two zero blocks that end an archive.
inline const std::string kTarEnd(1024, '\0');
// `tar` compressed by gzip.
std::string Gzip(const std::filesystem::path& scratch, const std::string& tar);

// A self-signed certificate for 127.0.0.1 and its key, as PEM files in `folder`.
struct LoopbackCertificate {
  explicit LoopbackCertificate(const std::filesystem::path& folder);
  std::filesystem::path cert;
  std::filesystem::path key;
};

// An https server on 127.0.0.1 with a fixed answer per path; unknown paths answer 404. Serves one
// connection at a time on its own thread.
class HttpsServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    // Send only this many bytes of the body while announcing all of it, then close; -1: all.
    long truncate_at = -1;
  };
  explicit HttpsServer(const LoopbackCertificate& certificate);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;
  void Set(const std::string& path, Answer answer);
  int port() const { return port_; }
  std::string Url(const std::string& path) const;
  // Paths requested so far, in order.
  std::vector<std::string> Requests() const;

  struct Impl;

 private:
  Impl* impl_;
  int port_ = 0;
};

}  // namespace velmora::testing
