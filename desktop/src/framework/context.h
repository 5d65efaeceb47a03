// The framework's configuration of one program: identity, windows, content security policy, plug-in
// settings, the pages' permissions and the embedded assets. Built once before the application and never
// changed afterwards.
#pragma once

#include <boost/json/object.hpp>

#include <string>
#include <vector>

#include "framework/assets.h"

namespace velmora::framework {

// One window the framework creates at start (or on request).
struct WindowConfig {
  std::string label;
  std::string page = "index.html";  // a key of the embedded assets, without the leading "/"
  std::string title;
  int width = 800;  // inner size in logical pixels
  int height = 600;
  int min_width = 0;  // 0: no minimum
  int min_height = 0;
  bool centered = false;  // left to the window manager: GTK 4 cannot place a window
  bool maximized = false;
  bool visible = true;
  bool focused = true;
  bool resizable = true;
  bool decorated = true;
  bool file_drop = true;
  bool skip_taskbar = false;
};

// Facilities granted to one window label: operation names ("http:fetch") and the scopes of the scoped
// groups. Only the program's own pages in that window get them.
struct Capability {
  std::string window;
  std::vector<std::string> operations;
  std::vector<std::string> http_allow;   // URL patterns "scheme://host:port/path" with * wildcards
  std::vector<std::string> spawn_allow;  // program names as the pages pass them (bundle names)
};

struct BundleSettings {
  std::vector<std::string> icons;
  // External executables, by the name the pages use ("binaries/kesto-baskool-agent"); each is installed
  // beside the main executable under its last path segment.
  std::vector<std::string> external_bin;
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string description;
  std::string build_name;
};

struct Context {
  std::string product_name;
  std::string executable_name;
  std::string version;
  std::string identifier;  // reverse-domain; names the data folder, web data and single-instance lock
  // The embedded pages are served under page_scheme://page_host/ (a secure, CORS-enabled scheme).
  std::string page_scheme;
  std::string page_host;
  std::vector<WindowConfig> windows;
  std::string content_security_policy;
  std::string dev_url;
  std::string dist_dir;
  BundleSettings bundle;
  boost::json::object plugin_settings;  // by plug-in name
  std::vector<Capability> capabilities;
  AssetTable assets;
  PackageInfo package;
  // The default window icon, named after the identifier: a registered GResource folder in the icon
  // theme's layout ("<path>/32x32/apps/<identifier>.png" and the other sizes); empty for none.
  std::string icon_resource_path;
};

}  // namespace velmora::framework
