#include "program/app_context.h"

#include <boost/json/parse.hpp>

#include "program/texts.h"

extern "C" {
#include "desktop_icons.h"  // generated: the embedded icon
}

namespace velmora::program {

namespace {

// Operations of the framework's facilities granted to the main window's own pages, by group. Exiting the
// process and opening other programs are left out on purpose.
const std::vector<std::string>& MainOperations() {
  static const std::vector<std::string> kOperations = {
      // application information
      "app:version",
      "app:name",
      "app:identifier",
      // events
      "event:listen",
      "event:unlisten",
      "event:emit",
      "event:emit_to",
      // native HTTP
      "http:fetch",
      "http:fetch_send",
      "http:fetch_read_body",
      "http:fetch_cancel",
      "http:fetch_cancel_body",
      // process: restart only
      "process:restart",
      // resources
      "resources:close",
      // child processes: spawn, kill, write to standard input
      "shell:spawn",
      "shell:kill",
      "shell:stdin_write",
      // updater
      "updater:check",
      "updater:download",
      "updater:install",
      "updater:download_and_install",
      // window
      "window:destroy",
      "window:minimize",
      "window:unminimize",
      "window:maximize",
      "window:unmaximize",
      "window:set_focus",
      "window:is_maximized",
  };
  return kOperations;
}

}  // namespace

framework::Context BuildAppContext() {
  framework::Context c;
  c.product_name = std::string(kProductName);
  c.executable_name = "velmora-baskool";
  c.version = std::string(kVersion);
  c.identifier = std::string(kAppIdentifier);
  c.page_scheme = "velmora";
  c.page_host = "app.localhost";

  framework::WindowConfig main;
  main.label = "main";
  main.page = "index.html";
  main.title = c.product_name;
  main.width = 1366;
  main.height = 768;
  main.min_width = 1024;
  main.min_height = 640;
  main.centered = true;
  main.maximized = true;
  c.windows.push_back(main);

  c.content_security_policy =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
      "font-src 'self' data:; connect-src 'self'";

  c.dev_url = "http://localhost:4410/";
  c.dist_dir = "../ui/dist/browser";
  c.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  c.bundle.external_bin = {std::string(kAgentSidecar)};

  c.plugin_settings["updater"] = boost::json::parse(R"({
    "endpoints": ["https://dl.velmora.co.ir/ridedur/latest.json"],
    "pubkey": "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRDdBNzkyOEVFQjRBMzU5QgpSV1NiTlVycmpwS24xeW1aOG1HRGQxU0hXRkZkUk9iK2hCcm91VjRWaGptVVZPZ09wRHZWUWJKbgo=",
    "windows": {"installMode": "passive"}
  })");

  framework::Capability capability;
  capability.window = "main";
  capability.operations = MainOperations();
  capability.http_allow = {"https://*:*/*", "http://*:*/*"};
  // One program, under its bundle name or its installed name.
  capability.spawn_allow = {std::string(kAgentSidecar), std::string(kAgentExecutable)};
  c.capabilities.push_back(capability);

  c.assets = framework::EmbeddedAssets();
  c.package = {c.product_name, c.version, std::string(kPackageDescription), "velmora-baskool"};

  // Registered once per process: GLib keeps a list of the registered resources.
  static const bool icons_registered = (velmora_icons_register_resource(), true);
  (void)icons_registered;
  c.icon_resource_path = "/ir/velmora/baskool/icons";
  return c;
}

}  // namespace velmora::program
