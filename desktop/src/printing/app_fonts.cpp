/*
 * Unpacks the embedded fonts into a folder and makes that folder known to fontconfig and to the
 * web processes. RegisterAppFonts leads: it has WriteAppFonts decompress the fonts the table
 * holds, and WriteWhole puts them on disk. Registration follows only when at least one file was
 * written. The first failure ends the run with its message, and fonts written before it stay in
 * the folder.
 */
#include "printing/app_fonts.h"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <cerrno>
#include <cstring>

namespace velmora::printing {

namespace {

namespace fs = std::filesystem;
using velmora::MakeError;

// Replaces `path` with `bytes` through a flushed temporary file, so a reader never sees half a font.
velmora::Result<void> WriteWhole(const fs::path& path, const std::string& bytes) {
  const fs::path temp = path.string() + ".tmp";
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return MakeError("cannot write " + temp.string() + ": " + std::strerror(errno));
  size_t done = 0;
  // write() may take fewer bytes than offered, so the loop resumes at `done`. An interrupted call
  // is retried; any other failure leaves `done` short, which the check below turns into an error.
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // The flush comes before the rename, so the final name never points at data that has not reached
  // the disk.
  const bool ok = done == bytes.size() && fsync(fd) == 0;
  close(fd);
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return MakeError("cannot write " + path.string());
  }
  return {};
}

}  // namespace

fs::path WebExtensionsFolder() {
  std::error_code ec;
  // When the link cannot be read, the folder is taken relative to the working directory.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path("web-extensions") : exe.parent_path() / "web-extensions";
}

velmora::Result<std::vector<fs::path>> WriteAppFonts(framework::AssetTable assets, const fs::path& folder) {
  std::vector<fs::path> written;
  for (const auto key : kAppFontKeys) {
    const framework::EmbeddedAsset* found = nullptr;
    for (const auto& asset : assets) {
      if (asset.key == key) found = &asset;
    }
    if (!found) continue;
    auto bytes = framework::Decompress(*found);
    if (!bytes) return bytes.error();
    std::error_code ec;
    fs::create_directories(folder, ec);
    // The mode is set even on a folder that already existed, which create_directories leaves as it
    // was.
    if (ec || chmod(folder.c_str(), 0700) != 0) return MakeError("cannot make " + folder.string());
    // Only the file name is joined: the key starts with a slash, and appending an absolute path
    // would discard `folder`.
    const fs::path path = folder / fs::path(key).filename();
    if (auto ok = WriteWhole(path, *bytes); !ok) return ok.error();
    written.push_back(path);
  }
  return written;
}

velmora::Result<void> RegisterAppFonts(framework::AssetTable assets, const fs::path& folder) {
  auto written = WriteAppFonts(assets, folder);
  if (!written) return written.error();
  if (written->empty()) return {};
  if (!FcConfigAppFontAddDir(nullptr, reinterpret_cast<const FcChar8*>(folder.c_str()))) {
    return MakeError("fontconfig refused the fonts in " + folder.string());
  }
  // The web processes read the folder through our extension; a sandboxed one is given read access.
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_add_path_to_sandbox(context, folder.c_str(), TRUE);
  webkit_web_context_set_web_process_extensions_directory(context, WebExtensionsFolder().c_str());
  webkit_web_context_set_web_process_extensions_initialization_user_data(context,
                                                                          g_variant_new_string(folder.c_str()));
  return {};
}

}  // namespace velmora::printing
