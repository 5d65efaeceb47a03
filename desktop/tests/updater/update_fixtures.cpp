/*
 * Makes the real material the updater tests work on: keys and signatures, archives, a certificate,
 * and an HTTPS server on the loopback address. Most of it comes from command line programs started
 * through Run, which take their input from files in a scratch folder and whose results are read
 * back as strings. Tar headers are also built by hand, for entries a test wants to shape itself.
 * The server answers on its own thread and shares its table of answers and its list of requests
 * with the test under one mutex.
 */
#include "updater/update_fixtures.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace velmora::testing {

namespace fs = std::filesystem;

std::string Run(const std::vector<std::string>& argv) {
  std::vector<char*> raw;
  // The pointers lead into `argv`, which outlives the call because g_spawn_sync returns only when
  // the program has ended.
  for (const auto& arg : argv) raw.push_back(const_cast<char*>(arg.c_str()));
  // The null marks the end of the list for GLib, which is given no count.
  raw.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  const gboolean ran = g_spawn_sync(nullptr, raw.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                                    &err, &status, &error);
  std::string text = out ? out : "";
  // If the program could not be started, GLib gives the reason; otherwise its error output serves.
  // Both are copied before they are freed.
  const std::string why = error ? error->message : (err ? err : "");
  g_free(out);
  g_free(err);
  if (error) g_error_free(error);
  // A started program counts as `ran` even when it exits with a failure, so its status is checked
  // as well. A failure marks the test but does not stop it, and the output so far is still
  // returned.
  EXPECT_TRUE(ran && g_spawn_check_wait_status(status, nullptr)) << argv[0] << " failed: " << why;
  return text;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  // A file that cannot be opened gives an empty string, not an error.
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& data) {
  // The temporary stream is closed at the end of this statement, so the data is in the file before
  // a program is started on it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

std::string Base64(const std::string& data) {
  // Takes the length explicitly, so zero bytes within the data are encoded too.
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(data.data()), data.size());
  std::string out = text;
  g_free(text);
  return out;
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "velmora-update-test-XXXXXX").string();
  path_ = mkdtemp(pattern.data());
}

TempDir::~TempDir() {
  // With an error code the removal reports failure without throwing, which in a destructor would
  // end the process.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

MinisignPair::MinisignPair(const fs::path& folder) : folder_(folder) {
  fs::create_directories(folder_);
  // -W leaves the secret key without a password, so neither this call nor a later signing stops to
  // ask for one. -f replaces keys already there.
  Run({"minisign", "-G", "-W", "-f", "-p", (folder_ / "key.pub").string(), "-s",
       (folder_ / "key.sec").string()});
}

std::string MinisignPair::PublicKey() const { return ReadFile(folder_ / "key.pub"); }

std::string MinisignPair::Sign(const std::string& data, bool legacy, const std::string& comment) const {
  // Each call reuses these two paths, so the signature is returned as text, and calls on one pair
  // must not overlap.
  const fs::path file = folder_ / "signed.bin";
  const fs::path signature = folder_ / "signed.bin.minisig";
  WriteFile(file, data);
  std::vector<std::string> argv = {"minisign", "-S",          "-s", (folder_ / "key.sec").string(),
                                   "-m",       file.string(), "-x", signature.string()};
  // Signs the data itself and not its hash.
  if (legacy) argv.push_back("-l");
  // Without a comment of the caller's, minisign writes one of its own.
  if (!comment.empty()) {
    argv.push_back("-t");
    argv.push_back(comment);
  }
  Run(argv);
  return ReadFile(signature);
}

std::string MakePackage(const fs::path& scratch, const std::map<std::string, std::string>& files,
                        const std::vector<std::string>& executables, const std::string& format) {
  // Gives each package its own folder, so files of an earlier one in the same scratch folder do
  // not end up in the archive.
  static int count = 0;
  const fs::path root = scratch / ("package-" + std::to_string(++count));
  for (const auto& [path, content] : files) {
    fs::create_directories((root / path).parent_path());
    WriteFile(root / path, content);
    // Sets 0644 outright, so the packed permissions do not depend on the umask. The executables
    // then gain their bits on top, giving 0755.
    fs::permissions(root / path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                     fs::perms::others_read);
  }
  // These must be among `files`, as changing the permissions of a missing file throws.
  for (const auto& path : executables) {
    fs::permissions(root / path, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
  }
  const fs::path archive = scratch / ("package-" + std::to_string(count) + ".tar.gz");
  // Packing "." from within the folder gives names such as "./share/x" and entries for the folders
  // too.
  Run({"tar", "--format=" + format, "-czf", archive.string(), "-C", root.string(), "."});
  return ReadFile(archive);
}

std::string TarHeader(const std::string& name, char type, uint64_t size, const std::string& link) {
  // Starts as zeros, so shorter names and unused fields are already padded. Names and links beyond
  // 100 bytes are cut.
  std::string block(512, '\0');
  std::memcpy(block.data(), name.data(), std::min<size_t>(name.size(), 100));
  std::snprintf(block.data() + 100, 8, "%07o", 0755u);
  std::snprintf(block.data() + 108, 8, "%07o", 0u);
  std::snprintf(block.data() + 116, 8, "%07o", 0u);
  // Numbers are octal text: a size of 11 becomes "00000000013", eleven digits and the closing zero
  // byte. Sizes from 8 GiB up do not fit.
  std::snprintf(block.data() + 124, 12, "%011llo", static_cast<unsigned long long>(size));
  std::snprintf(block.data() + 136, 12, "%011o", 0u);
  block[156] = type;
  std::memcpy(block.data() + 157, link.data(), std::min<size_t>(link.size(), 100));
  // The literal is split because "\000" would be read as one character. Together the parts give
  // the eight bytes of the magic and the version "00".
  std::memcpy(block.data() + 257,
              "ustar\0"
              "00",
              8);
  // The checksum is defined with its own field counted as spaces, so they go in before summing.
  // Nothing may change the block after the sum is taken.
  std::memset(block.data() + 148, ' ', 8);
  unsigned sum = 0;
  // Without the cast, bytes above 127 would count as negative where char is signed.
  for (char c : block) sum += static_cast<unsigned char>(c);
  // Writes six digits and a zero byte; the eighth byte keeps its space, as the format has it.
  std::snprintf(block.data() + 148, 8, "%06o", sum);
  return block;
}

std::string TarEntry(const std::string& name, char type, const std::string& data, const std::string& link) {
  std::string padded = data;
  // Rounds up to whole blocks: 11 bytes become 522 / 512 * 512 = 512, while 512 stays 512 and 0
  // stays 0. The header still carries the true size.
  padded.resize((data.size() + 511) / 512 * 512, '\0');
  return TarHeader(name, type, data.size(), link) + padded;
}

std::string Gzip(const fs::path& scratch, const std::string& tar) {
  const fs::path file = scratch / "crafted.tar";
  WriteFile(file, tar);
  // -n leaves name and time out, so the same input gives the same bytes. -f overwrites the result
  // of an earlier call.
  Run({"gzip", "-f", "-n", file.string()});
  return ReadFile(file.string() + ".gz");
}

LoopbackCertificate::LoopbackCertificate(const fs::path& folder)
    : cert(folder / "loopback.crt"), key(folder / "loopback.key") {
  // Clients connect by address, so the certificate must list the IP as an alternative name. It is
  // signed by itself, so a client has to be told to trust it. The key stays unencrypted for the
  // server to load.
  Run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
       key.string(), "-out", cert.string()});
}

struct HttpsServer::Impl {
  GSocketListener* listener = nullptr;
  GCancellable* cancellable = g_cancellable_new();
  GTlsCertificate* certificate = nullptr;
  // Guards `answers` and `requests`, the members used by both the server's thread and the test's.
  mutable std::mutex mutex;
  std::map<std::string, Answer> answers;
  std::vector<std::string> requests;
  std::thread thread;

  // Answers one request and closes. It runs on the accepting thread, so the next client waits
  // until this one is done.
  void Serve(GSocketConnection* connection) {
    GError* error = nullptr;
    GIOStream* tls = g_tls_server_connection_new(G_IO_STREAM(connection), certificate, &error);
    // A client that refuses the certificate ends here, and no request is recorded for it.
    if (!tls || !g_tls_connection_handshake(G_TLS_CONNECTION(tls), cancellable, &error)) {
      if (error) g_error_free(error);
      if (tls) g_object_unref(tls);
      return;
    }
    GInputStream* in = g_io_stream_get_input_stream(tls);
    GOutputStream* out = g_io_stream_get_output_stream(tls);
    std::string head;
    char buffer[4096];
    // The head may arrive in pieces, so reading goes on until its closing blank line. The size
    // limit stops a client that never sends one, and a request body is not waited for.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      const gssize n = g_input_stream_read(in, buffer, sizeof buffer, cancellable, nullptr);
      if (n <= 0) break;
      head.append(buffer, static_cast<size_t>(n));
    }
    const size_t space = head.find(' ');
    // In "GET /feed HTTP/1.1" the spaces are at 3 and 9, so 9 - 3 - 1 = 5 characters from position
    // 4 give "/feed".
    const std::string path =
        space == std::string::npos ? "" : head.substr(space + 1, head.find(' ', space + 1) - space - 1);
    Answer answer{404, "not found", -1};
    {
      std::lock_guard lock(mutex);
      requests.push_back(path);
      // Copied under the lock and sent after its release, so a slow client does not hold up Set or
      // Requests.
      if (auto it = answers.find(path); it != answers.end()) answer = it->second;
    }
    // The length is that of the whole body even when less is sent. With 1000 bytes cut at 400, the
    // client is promised 1000 and sees the connection close early.
    std::string response =
        "HTTP/1.1 " + std::to_string(answer.status) + (answer.status == 200 ? " OK" : " Not Found") +
        "\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
    response +=
        answer.truncate_at < 0 ? answer.body : answer.body.substr(0, static_cast<size_t>(answer.truncate_at));
    gsize written = 0;
    g_output_stream_write_all(out, response.data(), response.size(), &written, cancellable, nullptr);
    g_output_stream_flush(out, cancellable, nullptr);
    g_io_stream_close(tls, cancellable, nullptr);
    g_object_unref(tls);
  }
};

HttpsServer::HttpsServer(const LoopbackCertificate& certificate) : impl_(new Impl) {
  GError* error = nullptr;
  impl_->certificate =
      g_tls_certificate_new_from_files(certificate.cert.c_str(), certificate.key.c_str(), &error);
  EXPECT_NE(impl_->certificate, nullptr) << (error ? error->message : "");
  if (error) g_error_free(error);
  impl_->listener = g_socket_listener_new();
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  // Port 0 lets the system pick a free one. The actual number comes back in `bound`.
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  GSocketAddress* bound = nullptr;
  const gboolean added = g_socket_listener_add_address(impl_->listener, address, G_SOCKET_TYPE_STREAM,
                                                       G_SOCKET_PROTOCOL_TCP, nullptr, &bound, nullptr);
  EXPECT_TRUE(added);
  if (bound) {
    port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
  }
  g_object_unref(address);
  g_object_unref(loopback);
  // Started last, as the thread uses the certificate and the listener without a lock.
  impl_->thread = std::thread([impl = impl_] {
    for (;;) {
      GSocketConnection* connection =
          g_socket_listener_accept(impl->listener, nullptr, impl->cancellable, nullptr);
      // Cancelling makes accept return null, which is how the thread ends.
      if (!connection) return;
      impl->Serve(connection);
      g_object_unref(connection);
    }
  });
}

HttpsServer::~HttpsServer() {
  // Cancelling wakes the thread from accept or from a read. It has to be joined before anything is
  // released, because it uses all of it.
  g_cancellable_cancel(impl_->cancellable);
  impl_->thread.join();
  g_socket_listener_close(impl_->listener);
  g_object_unref(impl_->listener);
  g_object_unref(impl_->cancellable);
  if (impl_->certificate) g_object_unref(impl_->certificate);
  delete impl_;
}

void HttpsServer::Set(const std::string& path, Answer answer) {
  std::lock_guard lock(impl_->mutex);
  // May be called while the server runs, and replaces an earlier answer for the same path.
  impl_->answers[path] = std::move(answer);
}

std::string HttpsServer::Url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> HttpsServer::Requests() const {
  std::lock_guard lock(impl_->mutex);
  // A copy made under the lock, in order of arrival and including paths that got a 404.
  return impl_->requests;
}

}  // namespace velmora::testing
