// Helpers shared by the agent's test suites: scratch folders, fixture paths, small file helpers.
#pragma once

#include <concepts>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

namespace kesto::testing {

// A fresh folder under the system's temporary directory, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// Writes a file, replacing it; fails the test when it cannot.
void WriteFile(const std::filesystem::path& path, const std::string& content);
// Path of a device payload kept for the tests, under the project's fixtures folder (see its README).
std::filesystem::path Fixture(const std::string& relative);

// A TCP port on 127.0.0.1 that was free a moment ago, for a server the test starts, drawn below the
// kernel's ephemeral range (see the definition).
unsigned short FreeLoopbackPort();

// A table row prints as its name in GoogleTest's messages and test listing, rather than as the bytes
// of the struct. GoogleTest finds PrintTo beside the row's type: a test file brings it in with
// `using kesto::testing::PrintTo;` in the namespace of its rows.
template <class Row>
requires requires(const Row& row) {
  { row.name } -> std::convertible_to<std::string_view>;
}
void PrintTo(const Row& row, std::ostream* os) { *os << std::string_view(row.name); }

}  // namespace kesto::testing
