// The device agent's two configuration files in the program's per-user data folder, under "agent": read,
// replaced through a temporary file that is flushed and renamed over the target, and removed. The files
// hold the camera token, so they are written with mode 0600 inside a 0700 folder.
// Thread: any; each call is short and blocking (one small file).
#pragma once

#include <boost/json/value.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/result.h"

namespace velmora::program::commands {

// A path that cannot be used: a target without a folder, or a written path that is not valid Unicode.
inline constexpr std::string_view kConfigPathInvalidText = "مسیر فایل تنظیمات سرویس باسکول معتبر نیست";
// A configuration file whose bytes are not UTF-8 text.
inline constexpr std::string_view kNotUtf8Text = "stream did not contain valid UTF-8";

// Which of the two files a command is about.
enum class AgentConfigName { kReal, kDemo };

// The configuration name for its JSON name ("real" or "demo", case as written), or nothing.
std::optional<AgentConfigName> AgentConfigNameFromJson(std::string_view name);
// "config.json" for the real agent, "config-demo.json" for the demo agent.
std::string_view AgentConfigFileName(AgentConfigName name);

// The file of `name`: `data_dir`/agent/<file name>. Fails when `data_dir` is not an absolute path.
velmora::Result<std::filesystem::path> AgentConfigPath(const std::filesystem::path& data_dir,
                                                       AgentConfigName name);

// The file's text, or null when it does not exist; fails on text that is not UTF-8 and on I/O errors.
velmora::Result<boost::json::value> ReadAgentConfig(const std::filesystem::path& data_dir,
                                                    AgentConfigName name);
// Checks that `json` is one JSON value, then replaces the file with exactly those bytes. Answers the
// path written. A failure leaves the previous file in place.
velmora::Result<boost::json::value> WriteAgentConfig(const std::filesystem::path& data_dir,
                                                     AgentConfigName name, std::string_view json);
// Deletes the file; null, also when it did not exist.
velmora::Result<boost::json::value> RemoveAgentConfig(const std::filesystem::path& data_dir,
                                                      AgentConfigName name);

// Replaces `target` with `bytes`: creates the missing folders (0700; the target's own folder is set to
// 0700), writes "<target>.tmp" with mode 0600, flushes it to disk and renames it over the target. A
// failed write or flush leaves the temporary file to be emptied by the next write; a failed rename
// removes it. Either way the previous target is unchanged.
velmora::Result<void> ReplaceFilePrivately(const std::filesystem::path& target, std::string_view bytes);

}  // namespace velmora::program::commands
