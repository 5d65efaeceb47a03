/*
 * Unpacks a gzip-compressed tar in memory and swaps its contents into the program's folder.
 * ReadPackage decompresses everything, walks the headers and returns entries with cleaned paths;
 * InstallPackage joins those paths to its staging folder without checking them again, so it relies
 * on that cleaning. Files are written and flushed in staging first, then each top-level name is
 * exchanged with the installed one. An exchange leaves the old version in staging, which is what
 * makes undoing possible until staging is removed.
 */
#include "framework/update_package.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>

#include "framework/gobj.h"

namespace velmora::framework {

namespace {

using velmora::MakeError;
namespace fs = std::filesystem;

// Tar works in blocks of this size: a header fills one, and file data is padded to a multiple of
// it.
constexpr size_t kBlock = 512;

// Decompresses in steps of at most 64 KiB of output until the converter reports the end of the
// stream.
velmora::Result<std::string> Gunzip(std::string_view bytes) {
  GRef<GZlibDecompressor> decompressor =
      GRef<GZlibDecompressor>::Take(g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP));
  std::string out;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    gsize read = 0;
    gsize written = 0;
    GErrorPtr error;
    const GConverterResult result =
        g_converter_convert(G_CONVERTER(decompressor.get()), bytes.data(), bytes.size(), buffer.data(),
                            buffer.size(), G_CONVERTER_INPUT_AT_END, &read, &written, error.out());
    if (result == G_CONVERTER_ERROR)
      return MakeError("the package is not a gzip archive: " + error.message());
    // The converter may take only part of the input, so the next round continues from what is
    // left.
    bytes.remove_prefix(read);
    // Counts the unpacked bytes before they are added, so a small download that expands enormously
    // stops at the limit instead of filling memory.
    if (out.size() + written > kMaxPackageBytes) return MakeError("the package is too large");
    out.append(buffer.data(), written);
    if (result == G_CONVERTER_FINISHED) return out;
    // Without this, a round that neither reads nor writes would repeat forever.
    if (read == 0 && written == 0) return MakeError("the package is not a gzip archive: it ends early");
  }
}

// A NUL-terminated field of at most `size` bytes.
std::string_view Field(std::string_view block, size_t at, size_t size) {
  // A field filled to its last byte has no NUL; find then gives npos and the whole field is kept,
  // as with a name of exactly 100 characters.
  std::string_view field = block.substr(at, size);
  return field.substr(0, field.find('\0'));
}

// Reads a number field padded with spaces or NULs: "0000644" followed by a NUL gives 420. Empty
// fields and any other character give no value, which also refuses sizes stored in binary form.
std::optional<uint64_t> Octal(std::string_view field) {
  while (!field.empty() && (field.front() == ' ')) field.remove_prefix(1);
  while (!field.empty() && (field.back() == ' ' || field.back() == '\0')) field.remove_suffix(1);
  // 21 octal digits are 63 bits, the most whole digits that cannot overflow the 64-bit value.
  if (field.empty() || field.size() > 21) return std::nullopt;
  uint64_t value = 0;
  for (char c : field) {
    if (c < '0' || c > '7') return std::nullopt;
    value = value * 8 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

// The sum is taken with the checksum's own eight bytes (148 to 155) counted as spaces, because it
// was computed before they were filled in. Bytes are added unsigned, so names with bytes above 127
// add up correctly.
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
    // The length counts the whole record, its own digits and the newline included. In "16
    // path=bin/app\n" the space is at 2, so the record is the 12 characters from 3,
    // "path=bin/app". Requiring more than space + 1 keeps that subtraction from going below zero.
    if (size <= space + 1 || size > data.size() || data[size - 1] != '\n') break;
    const std::string_view record = data.substr(space + 1, size - space - 2);
    // A later path record replaces an earlier one.
    if (record.rfind("path=", 0) == 0) path = std::string(record.substr(5));
    data.remove_prefix(size);
  }
  return path;
}

// The archive's path made relative and clean; none when it is absolute or leaves the folder.
std::optional<std::string> CleanPath(std::string_view raw) {
  // "./bin//app/" becomes "bin/app", and "." becomes an empty path, which ReadPackage takes as the
  // folder itself. Any ".." is refused, even in "a/../b", which would stay inside.
  if (raw.empty() || raw.front() == '/') return std::nullopt;
  std::string clean;
  size_t start = 0;
  while (start <= raw.size()) {
    size_t end = raw.find('/', start);
    if (end == std::string_view::npos) end = raw.size();
    std::string_view part = raw.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    // A pax value can contain a NUL, and the system calls would cut the path there, so the file
    // would land under another name than the one checked.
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
  // write may take only part of the data or be interrupted by a signal; the loop continues from
  // the bytes already written.
  while (done < entry.data.size()) {
    const ssize_t n = ::write(fd, entry.data.data() + done, entry.data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Kept before close, which may change errno.
      const int saved = errno;
      ::close(fd);
      return MakeError("cannot write " + path.string() + ": " + std::strerror(saved));
    }
    done += static_cast<size_t>(n);
  }
  // The mode asked for at creation is cut by the umask; the package's is meant.
  const bool ok = ::fchmod(fd, entry.executable ? 0755 : 0644) == 0 && ::fsync(fd) == 0;
  const int saved = errno;
  if (::close(fd) != 0 || !ok)
    return MakeError("cannot write " + path.string() + ": " + std::strerror(saved));
  return {};
}

// Flushing a folder makes the names in it durable, which flushing the files alone does not
// promise. Best effort: a failure does not stop the install.
void SyncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// Removes the staging folder whatever it holds; a leftover is harmless and named as ours.
void RemoveStaging(const fs::path& staging) {
  std::error_code ec;
  fs::remove_all(staging, ec);
}

}  // namespace

velmora::Result<std::vector<PackageEntry>> ReadPackage(std::string_view bytes) {
  auto tar = Gunzip(bytes);
  if (!tar) return tar.error();
  const std::string_view archive(*tar);
  std::vector<PackageEntry> entries;
  std::set<std::string, std::less<>> seen;
  // Carries the name from a long-name header to the entry that follows it, which uses it up.
  std::optional<std::string> long_name;
  size_t at = 0;
  for (;;) {
    // The end marker is required: an archive cut off exactly between two entries fails here rather
    // than passing as a shorter package.
    if (at + kBlock > archive.size()) return MakeError("the package archive ends early");
    const std::string_view block = archive.substr(at, kBlock);
    at += kBlock;
    // Must come before the checksum test, which an all-zero block would fail because its checksum
    // field is empty.
    if (block.find_first_not_of('\0') == std::string_view::npos) break;  // the end marker
    if (!ChecksumHolds(block)) return MakeError("the package archive is damaged");
    auto size = Octal(block.substr(124, 12));
    // Compares with what is left instead of adding to `at`, so a huge size cannot wrap around.
    if (!size || *size > archive.size() - at) return MakeError("the package archive ends early");
    const std::string_view data = archive.substr(at, *size);
    // Rounds up to whole blocks: 700 bytes advance by 1024, 512 by 512 and 0 by 0.
    at += (*size + kBlock - 1) / kBlock * kBlock;
    const char type = block[156];
    if (type == 'x' || type == 'L') {
      // A pax header without a path record leaves no name here, so the next entry falls back to
      // its own header fields.
      long_name = type == 'L' ? std::optional<std::string>(std::string(data.substr(0, data.find('\0'))))
                              : PaxPath(data);
      continue;
    }
    if (type == 'g') continue;
    std::string name;
    if (long_name) {
      name = std::move(*long_name);
      long_name.reset();
    } else {
      const std::string_view prefix = Field(block, 345, 155);
      name = std::string(Field(block, 0, 100));
      // Ustar splits a long path in two: prefix "share/icons" and name "a.png" give
      // "share/icons/a.png".
      if (Field(block, 257, 5) == "ustar" && !prefix.empty()) name = std::string(prefix) + "/" + name;
    }
    if (type != '0' && type != '\0' && type != '7' && type != '5') {
      return MakeError("the package holds a link or a device: " + name);
    }
    auto path = CleanPath(name);
    if (!path) return MakeError("the package holds a path outside its folder: " + name);
    if (path->empty()) continue;  // the folder itself
    // Compared after cleaning, so "app" and "./app" count as the same path.
    if (!seen.insert(*path).second) return MakeError("the package holds a path twice: " + *path);
    PackageEntry entry;
    entry.path = std::move(*path);
    entry.directory = type == '5';
    auto mode = Octal(block.substr(100, 8));
    // The only part of the mode that is kept: 0755 has execute bits and 0644 has none. An
    // unreadable mode means not executable.
    entry.executable = !entry.directory && mode && (*mode & 0111) != 0;
    if (!entry.directory) entry.data = std::string(data);
    entries.push_back(std::move(entry));
  }
  // A file and a folder cannot share a path's beginning.
  for (const auto& entry : entries) {
    // Looks up each beginning of the path: for "a/b/c" these are "a" and "a/b". It runs once the
    // list is complete, so the order in the archive does not matter, and a folder without an entry
    // of its own is accepted.
    for (size_t slash = entry.path.find('/'); slash != std::string::npos;
         slash = entry.path.find('/', slash + 1)) {
      auto parent = std::find_if(entries.begin(), entries.end(), [&](const PackageEntry& e) {
        return e.path == entry.path.substr(0, slash);
      });
      if (parent != entries.end() && !parent->directory) {
        return MakeError("the package holds a file where a folder should be: " + parent->path);
      }
    }
  }
  return entries;
}

velmora::Result<void> InstallPackage(const fs::path& folder, std::string_view main_name,
                                     const std::vector<PackageEntry>& entries) {
  // Tested before the disk is touched. The path must equal the name exactly, so a program inside a
  // subfolder does not count.
  const auto main = std::find_if(entries.begin(), entries.end(), [&](const PackageEntry& e) {
    return e.path == main_name && !e.directory && e.executable;
  });
  if (main == entries.end()) {
    return MakeError("the package does not hold the program " + std::string(main_name));
  }
  // A staging folder left by an install that was cut off (a power cut) goes first.
  const std::string staging_prefix = "." + std::string(main_name) + "-update-";
  std::vector<fs::path> stale;
  std::error_code listed;
  for (const auto& item : fs::directory_iterator(folder, listed)) {
    if (item.path().filename().string().rfind(staging_prefix, 0) == 0) stale.push_back(item.path());
  }
  for (const auto& path : stale) RemoveStaging(path);
  // Made inside the target folder because a rename works only within one file system. mkdtemp
  // replaces the six X in place, so `pattern` then holds the real name.
  std::string pattern = (folder / (staging_prefix + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) {
    return MakeError("cannot make a staging folder in " + folder.string() + ": " + std::strerror(errno));
  }
  const fs::path staging = pattern;
  std::vector<std::string> tops;
  for (const auto& entry : entries) {
    const fs::path target = staging / entry.path;
    std::error_code ec;
    // A file may come before its folder's entry or have none, so its parent is made here; a folder
    // that already exists is no error.
    fs::create_directories(entry.directory ? target : target.parent_path(), ec);
    if (ec) {
      RemoveStaging(staging);
      return MakeError("cannot write " + target.string() + ": " + ec.message());
    }
    if (!entry.directory) {
      if (auto written = WriteFile(target, entry); !written) {
        RemoveStaging(staging);
        return written.error();
      }
    }
    const std::string top = FirstPart(entry.path);
    // "lib/a" and "lib/b" give one "lib". The folder is swapped as a whole, so installed files in
    // it that the package lacks go away with the old version.
    if (std::find(tops.begin(), tops.end(), top) == tops.end()) tops.push_back(top);
  }
  for (const auto& entry : entries) {
    if (entry.directory) SyncFolder(staging / entry.path);
  }
  SyncFolder(staging);
  // The main executable last: until it is swapped in, the old program stays the one that starts.
  std::stable_partition(tops.begin(), tops.end(), [&](const std::string& top) { return top != main_name; });

  struct Done {
    std::string name;
    // Chooses the way back: exchange again if an old version was swapped out, else just move the
    // new one back.
    bool exchanged;
  };
  std::vector<Done> done;
  for (const auto& top : tops) {
    const fs::path from = staging / top;
    const fs::path to = folder / top;
    std::error_code ec;
    // Looks at a link itself, not its target, so even a dangling link counts as existing and is
    // exchanged.
    const bool exists = fs::symlink_status(to, ec).type() != fs::file_type::not_found && !ec;
    // The exchange is atomic, so the name always leads to either the old or the new version. For a
    // new name, RENAME_NOREPLACE fails rather than overwrite something that appeared since the
    // check.
    const int moved = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                                  exists ? RENAME_EXCHANGE : RENAME_NOREPLACE);
    if (moved != 0) {
      // Read before the renames below, which can change errno.
      const std::string why = std::strerror(errno);
      // Put back what was swapped in, newest first.
      for (auto it = done.rbegin(); it != done.rend(); ++it) {
        const fs::path back_from = staging / it->name;
        const fs::path back_to = folder / it->name;
        if (it->exchanged) {
          (void)::renameat2(AT_FDCWD, back_from.c_str(), AT_FDCWD, back_to.c_str(), RENAME_EXCHANGE);
        } else {
          (void)::renameat2(AT_FDCWD, back_to.c_str(), AT_FDCWD, back_from.c_str(), RENAME_NOREPLACE);
        }
      }
      RemoveStaging(staging);
      return MakeError("cannot put " + to.string() + " in place: " + why);
    }
    done.push_back({top, exists});
  }
  // The renames are flushed before the old program is deleted, so that a power cut does not find
  // the old files gone and the swap not yet recorded.
  SyncFolder(folder);
  // What is left in the staging folder is the old program.
  RemoveStaging(staging);
  return {};
}

}  // namespace velmora::framework
