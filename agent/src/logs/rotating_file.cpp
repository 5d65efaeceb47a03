/*
 * Appends to one descriptor under a mutex and tracks the file's size itself. Open and a rotating
 * Write both go through OpenLocked, which expects mu_ to be held and sets descriptor and size
 * together. fd_ is -1 while nothing is open, and Write and Close test it first.
 */
#include "logs/rotating_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace kesto::logs {

namespace {

base::Error SysError(std::string_view op, const std::filesystem::path& path, int err) {
  return base::MakeError(std::string(op) + " " + path.string() + ": " + std::strerror(err));
}

}  // namespace

base::Result<std::unique_ptr<RotatingFile>> RotatingFile::Open(std::filesystem::path path,
                                                               std::int64_t limit) {
  std::unique_ptr<RotatingFile> file(new RotatingFile(std::move(path), limit));
  std::lock_guard lock(file->mu_);
  if (auto r = file->OpenLocked(); !r) return r.error();
  return file;
}

RotatingFile::~RotatingFile() {
  if (fd_ >= 0) ::close(fd_);
}

base::Result<void> RotatingFile::OpenLocked() {
  int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return SysError("open", path_, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // close may change errno, so the fstat error is kept first.
    int err = errno;
    ::close(fd);
    return SysError("stat", path_, err);
  }
  fd_ = fd;
  size_ = static_cast<std::int64_t>(st.st_size);
  return {};
}

base::Result<std::size_t> RotatingFile::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  if (fd_ < 0) return SysError("write", path_, EBADF);
  // The check precedes the write and bytes are not split between files: with a limit of 100, a
  // file at 95 takes 10 more, and the next call rotates at 105. Exactly 100 does not rotate.
  if (size_ > max_) {
    ::close(fd_);
    // If reopening fails, -1 makes later writes fail with EBADF and keeps the destructor from
    // closing the old number again.
    fd_ = -1;
    std::filesystem::path backup = path_;
    backup += ".1";
    std::rename(path_.c_str(), backup.c_str());
    if (auto r = OpenLocked(); !r) return r.error();
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      // Bytes written before the failure are in the file, so they still count.
      size_ += static_cast<std::int64_t>(done);
      return SysError("write", path_, err);
    }
    done += static_cast<std::size_t>(n);
  }
  size_ += static_cast<std::int64_t>(done);
  return done;
}

base::Result<void> RotatingFile::Close() {
  std::lock_guard lock(mu_);
  if (fd_ < 0) return SysError("close", path_, EINVAL);
  int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0) return SysError("close", path_, errno);
  return {};
}

std::int64_t RotatingFile::size() const {
  std::lock_guard lock(mu_);
  return size_;
}

}  // namespace kesto::logs
