#include "framework/plugins/update_package.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "framework/gobj.h"

namespace velmora::framework::plugins {

namespace {

using velmora::MakeError;
namespace fs = std::filesystem;

constexpr size_t kBlock = 512;
// A pax or GNU long-name record carries one path (and, for pax, a few short fields beside it).
constexpr uint64_t kMaxNameRecord = 8 * 1024;
// All the archive may decompress to: its files' bytes, and for each entry its header, a long-name
// record and the padding.
constexpr uint64_t kMaxArchiveBytes =
    kMaxUnpackedBytes + uint64_t{kMaxPackageEntries + 16} * (kMaxNameRecord + 4 * kBlock);

// The tar archive inside the gzip stream, decompressed as it is read, a buffer at a time.
class ArchiveStream {
 public:
  explicit ArchiveStream(std::string_view bytes)
      : decompressor_(GRef<GZlibDecompressor>::Take(g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP))),
        input_(bytes),
        buffer_(size_t{1} << 16) {}

  // Takes the next `size` bytes, appended to `out` or, without one, skipped.
  velmora::Result<void> Read(uint64_t size, std::string* out) {
    while (size > 0) {
      if (begin_ == end_) {
        if (auto filled = Fill(); !filled) return filled;
      }
      const size_t n = static_cast<size_t>(std::min<uint64_t>(size, end_ - begin_));
      if (out) out->append(buffer_.data() + begin_, n);
      begin_ += n;
      size -= n;
    }
    return {};
  }

 private:
  velmora::Result<void> Fill() {
    if (finished_) return MakeError("the package archive ends early");
    gsize read = 0;
    gsize written = 0;
    GErrorPtr error;
    const GConverterResult result =
        g_converter_convert(G_CONVERTER(decompressor_.get()), input_.data(), input_.size(), buffer_.data(),
                            buffer_.size(), G_CONVERTER_INPUT_AT_END, &read, &written, error.out());
    if (result == G_CONVERTER_ERROR)
      return MakeError("the package is not a gzip archive: " + error.message());
    input_.remove_prefix(read);
    decompressed_ += written;
    if (decompressed_ > kMaxArchiveBytes) return MakeError("the package is too large");
    begin_ = 0;
    end_ = written;
    finished_ = result == G_CONVERTER_FINISHED;
    if (!finished_ && read == 0 && written == 0)
      return MakeError("the package is not a gzip archive: it ends early");
    if (written == 0 && finished_) return MakeError("the package archive ends early");
    return {};
  }

  GRef<GZlibDecompressor> decompressor_;
  std::string_view input_;
  std::vector<char> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  uint64_t decompressed_ = 0;
  bool finished_ = false;
};

// A NUL-terminated field of at most `size` bytes.
std::string_view Field(std::string_view block, size_t at, size_t size) {
  std::string_view field = block.substr(at, size);
  return field.substr(0, field.find('\0'));
}

std::optional<uint64_t> Octal(std::string_view field) {
  while (!field.empty() && (field.front() == ' ')) field.remove_prefix(1);
  while (!field.empty() && (field.back() == ' ' || field.back() == '\0')) field.remove_suffix(1);
  if (field.empty() || field.size() > 21) return std::nullopt;
  uint64_t value = 0;
  for (char c : field) {
    if (c < '0' || c > '7') return std::nullopt;
    value = value * 8 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

bool ChecksumHolds(std::string_view block) {
  auto stored = Octal(block.substr(148, 8));
  if (!stored) return false;
  uint64_t sum = 0;
  for (size_t i = 0; i < kBlock; ++i) {
    sum += (i >= 148 && i < 156) ? uint64_t{' '} : static_cast<unsigned char>(block[i]);
  }
  return sum == *stored;
}

// The "path" record of a pax extended header ("<length> path=<value>\n" among others), if it has one.
std::optional<std::string> PaxPath(std::string_view data) {
  std::optional<std::string> path;
  while (!data.empty()) {
    const size_t space = data.find(' ');
    if (space == 0 || space == std::string_view::npos || space > 20) break;
    size_t size = 0;
    for (char c : data.substr(0, space)) {
      if (c < '0' || c > '9') return path;
      size = size * 10 + static_cast<size_t>(c - '0');
    }
    if (size <= space + 1 || size > data.size() || data[size - 1] != '\n') break;
    const std::string_view record = data.substr(space + 1, size - space - 2);
    if (record.rfind("path=", 0) == 0) path = std::string(record.substr(5));
    data.remove_prefix(size);
  }
  return path;
}

// The archive's path made relative and clean; none when it is absolute or leaves the folder.
std::optional<std::string> CleanPath(std::string_view raw) {
  if (raw.empty() || raw.front() == '/') return std::nullopt;
  std::string clean;
  size_t start = 0;
  while (start <= raw.size()) {
    size_t end = raw.find('/', start);
    if (end == std::string_view::npos) end = raw.size();
    std::string_view part = raw.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == ".." || part.find('\0') != std::string_view::npos) return std::nullopt;
    if (!clean.empty()) clean += '/';
    clean += part;
  }
  return clean;
}

std::string FirstPart(const std::string& path) { return path.substr(0, path.find('/')); }

velmora::Result<void> WriteFile(const fs::path& path, const PackageEntry& entry) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, entry.executable ? 0755 : 0644);
  if (fd < 0) return MakeError("cannot write " + path.string() + ": " + std::strerror(errno));
  size_t done = 0;
  while (done < entry.data.size()) {
    const ssize_t n = ::write(fd, entry.data.data() + done, entry.data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int saved = errno;
      ::close(fd);
      return MakeError("cannot write " + path.string() + ": " + std::strerror(saved));
    }
    done += static_cast<size_t>(n);
  }
  // The mode asked for at creation is cut by the umask; the package's is meant. The files reach the
  // disk together, with one flush of the staging folder's file system before the swap.
  const bool ok = ::fchmod(fd, entry.executable ? 0755 : 0644) == 0;
  const int saved = errno;
  if (::close(fd) != 0 || !ok)
    return MakeError("cannot write " + path.string() + ": " + std::strerror(saved));
  return {};
}

void SyncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

std::string StagingPrefix(std::string_view main_name) { return "." + std::string(main_name) + "-update-"; }

// A staging folder, locked (flock) for as long as its install runs, so that another instance's clean-up
// leaves it alone, and removed with whatever it holds when the install ends, however it ends.
class Staging {
 public:
  static velmora::Result<std::unique_ptr<Staging>> Make(const fs::path& folder, std::string_view main_name) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::string pattern = (folder / (StagingPrefix(main_name) + "XXXXXX")).string();
      if (!::mkdtemp(pattern.data())) {
        return MakeError("cannot make a staging folder in " + folder.string() + ": " + std::strerror(errno));
      }
      const int fd = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      // Between its making and its locking, another instance may have taken it for a leftover.
      struct stat info {};
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &info) == 0 && info.st_nlink > 0) {
        return std::unique_ptr<Staging>(new Staging(pattern, fd));
      }
      ::close(fd);
    }
    return MakeError("cannot make a staging folder in " + folder.string() + ": it was taken away");
  }

  ~Staging() {
    std::error_code ec;
    fs::remove_all(path_, ec);
    ::close(fd_);
  }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  const fs::path& path() const { return path_; }

  // Everything written into the folder reaches the disk.
  velmora::Result<void> Flush() const {
    if (::syncfs(fd_) != 0) return MakeError("cannot write " + path_.string() + ": " + std::strerror(errno));
    return {};
  }

 private:
  Staging(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}

  fs::path path_;
  int fd_;
};

}  // namespace

velmora::Result<std::vector<PackageEntry>> ReadPackage(std::string_view bytes) {
  ArchiveStream archive(bytes);
  std::vector<PackageEntry> entries;
  // Every path taken, and whether it is a folder.
  std::map<std::string, bool, std::less<>> kinds;
  std::optional<std::string> long_name;
  uint64_t unpacked = 0;
  std::string block;
  for (;;) {
    block.clear();
    if (auto read = archive.Read(kBlock, &block); !read) return read.error();
    if (block.find_first_not_of('\0') == std::string::npos) break;  // the end marker
    if (!ChecksumHolds(block)) return MakeError("the package archive is damaged");
    auto size = Octal(std::string_view(block).substr(124, 12));
    if (!size) return MakeError("the package archive is damaged");
    const uint64_t padding = (kBlock - *size % kBlock) % kBlock;
    const char type = block[156];
    if (type == 'x' || type == 'L') {
      if (*size > kMaxNameRecord)
        return MakeError("the package archive is damaged: a name record is too long");
      std::string data;
      if (auto read = archive.Read(*size, &data); !read) return read.error();
      if (auto read = archive.Read(padding, nullptr); !read) return read.error();
      long_name = type == 'L' ? std::optional<std::string>(data.substr(0, data.find('\0'))) : PaxPath(data);
      continue;
    }
    if (type == 'g') {
      if (auto read = archive.Read(*size + padding, nullptr); !read) return read.error();
      continue;
    }
    std::string name;
    if (long_name) {
      name = std::move(*long_name);
      long_name.reset();
    } else {
      const std::string_view prefix = Field(block, 345, 155);
      name = std::string(Field(block, 0, 100));
      if (Field(block, 257, 5) == "ustar" && !prefix.empty()) name = std::string(prefix) + "/" + name;
    }
    if (type != '0' && type != '\0' && type != '7' && type != '5') {
      return MakeError("the package holds a link or a device: " + name);
    }
    auto path = CleanPath(name);
    if (!path) return MakeError("the package holds a path outside its folder: " + name);
    const bool directory = type == '5';
    if (!path->empty()) {  // else the folder itself
      if (entries.size() == kMaxPackageEntries) {
        return MakeError("the package holds more than " + std::to_string(kMaxPackageEntries) +
                         " files and folders");
      }
      if (!directory && *size > kMaxUnpackedBytes - unpacked) {
        return MakeError("the package unpacks to more than " + std::to_string(kMaxUnpackedBytes >> 20) +
                         " MiB");
      }
      if (!kinds.emplace(*path, directory).second)
        return MakeError("the package holds a path twice: " + *path);
    }
    if (path->empty() || directory) {
      if (auto read = archive.Read(*size + padding, nullptr); !read) return read.error();
      if (path->empty()) continue;
    }
    PackageEntry entry;
    entry.path = std::move(*path);
    entry.directory = directory;
    auto mode = Octal(std::string_view(block).substr(100, 8));
    entry.executable = !directory && mode && (*mode & 0111) != 0;
    if (!directory) {
      unpacked += *size;
      if (auto read = archive.Read(*size, &entry.data); !read) return read.error();
      if (auto read = archive.Read(padding, nullptr); !read) return read.error();
    }
    entries.push_back(std::move(entry));
  }
  // A file and a folder cannot share a path's beginning.
  for (const auto& entry : entries) {
    for (size_t slash = entry.path.find('/'); slash != std::string::npos;
         slash = entry.path.find('/', slash + 1)) {
      const auto parent = kinds.find(std::string_view(entry.path).substr(0, slash));
      if (parent != kinds.end() && !parent->second) {
        return MakeError("the package holds a file where a folder should be: " + parent->first);
      }
    }
  }
  return entries;
}

velmora::Result<void> InstallPackage(const fs::path& folder, std::string_view main_name,
                                     const std::vector<PackageEntry>& entries) {
  const auto main = std::find_if(entries.begin(), entries.end(), [&](const PackageEntry& e) {
    return e.path == main_name && !e.directory && e.executable;
  });
  if (main == entries.end()) {
    return MakeError("the package does not hold the program " + std::string(main_name));
  }
  // A staging folder left by an install that was cut off goes first.
  RemoveLeftStaging(folder, main_name);
  auto made = Staging::Make(folder, main_name);
  if (!made) return made.error();
  const std::unique_ptr<Staging> staging = std::move(*made);
  std::vector<std::string> tops;
  std::set<std::string, std::less<>> seen_tops;
  std::set<std::string, std::less<>> folders;
  for (const auto& entry : entries) {
    const fs::path target = staging->path() / entry.path;
    // The folder the entry is, or the one it lies in; each is made once.
    const size_t slash = entry.path.rfind('/');
    const std::string_view parent = entry.directory ? std::string_view(entry.path)
                                    : slash == std::string::npos
                                        ? std::string_view()
                                        : std::string_view(entry.path).substr(0, slash);
    if (!parent.empty() && !folders.contains(parent)) {
      std::error_code ec;
      fs::create_directories(staging->path() / parent, ec);
      if (ec) return MakeError("cannot write " + target.string() + ": " + ec.message());
      folders.emplace(parent);
    }
    if (!entry.directory) {
      if (auto written = WriteFile(target, entry); !written) return written.error();
    }
    std::string top = FirstPart(entry.path);
    if (seen_tops.insert(top).second) tops.push_back(std::move(top));
  }
  if (auto flushed = staging->Flush(); !flushed) return flushed.error();
  // The main executable last: until it is swapped in, the old program stays the one that starts.
  std::stable_partition(tops.begin(), tops.end(), [&](const std::string& top) { return top != main_name; });

  struct Done {
    std::string name;
    bool exchanged;
  };
  std::vector<Done> done;
  for (const auto& top : tops) {
    const fs::path from = staging->path() / top;
    const fs::path to = folder / top;
    std::error_code ec;
    const bool exists = fs::symlink_status(to, ec).type() != fs::file_type::not_found && !ec;
    const int moved = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                                  exists ? RENAME_EXCHANGE : RENAME_NOREPLACE);
    if (moved != 0) {
      const std::string why = std::strerror(errno);
      // Put back what was swapped in, newest first.
      for (auto it = done.rbegin(); it != done.rend(); ++it) {
        const fs::path back_from = staging->path() / it->name;
        const fs::path back_to = folder / it->name;
        if (it->exchanged) {
          (void)::renameat2(AT_FDCWD, back_from.c_str(), AT_FDCWD, back_to.c_str(), RENAME_EXCHANGE);
        } else {
          (void)::renameat2(AT_FDCWD, back_to.c_str(), AT_FDCWD, back_from.c_str(), RENAME_NOREPLACE);
        }
      }
      return MakeError("cannot put " + to.string() + " in place: " + why);
    }
    done.push_back({top, exists});
  }
  SyncFolder(folder);
  // What is left in the staging folder is the old program; it goes with the folder.
  return {};
}

size_t RemoveLeftStaging(const fs::path& folder, std::string_view main_name) {
  const std::string prefix = StagingPrefix(main_name);
  std::vector<fs::path> found;
  std::error_code listed;
  for (const auto& item : fs::directory_iterator(folder, listed)) {
    if (item.path().filename().string().rfind(prefix, 0) == 0) found.push_back(item.path());
  }
  size_t removed = 0;
  for (const auto& path : found) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // Locked: an install is writing into it.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::error_code ec;
      fs::remove_all(path, ec);
      if (!ec) ++removed;
    }
    ::close(fd);
  }
  return removed;
}

}  // namespace velmora::framework::plugins
