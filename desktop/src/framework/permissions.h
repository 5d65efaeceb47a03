// The permission gate for the framework's facilities: an operation is allowed only when the calling
// window holds a capability granting it, the page is the program's own, and a scoped operation's
// argument lies inside its scope. Pure: no GTK, so a table of cases tests it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/context.h"
#include "framework/result.h"

namespace velmora::framework {

// What one call asks: its operation, and for scoped operations the URL or program it names.
struct Access {
  std::string_view window;
  bool own_page = false;
  std::string_view operation;  // "group:op"
  std::string_view url;        // http operations that carry a URL
  std::string_view program;    // child-process spawn
};

class PermissionGate {
 public:
  explicit PermissionGate(std::vector<Capability> capabilities);
  // Ok when allowed; otherwise the refusal text naming the operation and the reason.
  velmora::Result<void> Check(const Access& access) const;

 private:
  std::vector<Capability> capabilities_;
};

// Whether a URL matches a pattern "scheme://host:port/path" where * stands for any run of characters
// within that component; a URL without a port matches with its scheme's default port.
bool UrlMatches(std::string_view pattern, std::string_view url);

}  // namespace velmora::framework
