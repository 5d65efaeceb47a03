/*
 * Pins what BuildAppContext returns: window, identity, content policy, updater settings, package
 * data and granted operations. Expected values are mostly written out as literals, so a changed
 * setting fails here until the test is changed with it. Each test builds its own context, except
 * the last, which reads the text constants directly.
 */
#include "program/app_context.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <boost/json/parse.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/args.h"
#include "program/texts.h"

namespace velmora::program {
namespace {

TEST(AppContextTest, MainWindowAndIdentity) {
  const auto c = BuildAppContext();
  EXPECT_EQ(c.version, "0.1.0");
  EXPECT_EQ(c.identifier, kAppIdentifier);
  // Spelled as bytes instead of through kProductName, so an edit of that constant is caught as
  // well.
  EXPECT_EQ(c.product_name,
            "\xDA\xA9\xD8\xB3\xD8\xAA\xD9\x88 \xD8\xA8\xD8\xA7\xD8\xB3\xDA\xA9\xD9\x88\xD9\x84");
  // ASSERT, because the next line indexes the list and must not run on an empty one.
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.title, c.product_name);
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1366, 768));
  EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(1024, 640));
  EXPECT_TRUE(w.maximized);
  EXPECT_TRUE(w.visible);
  EXPECT_TRUE(w.resizable);
  EXPECT_TRUE(w.file_drop);
}

// The policy is compared as one whole string, so even a reordered directive fails. Inline styles
// are allowed, while script-src has no 'unsafe-inline', which keeps inline scripts blocked.
TEST(AppContextTest, PolicyKeepsInlineStylesAndOwnScriptsOnly) {
  const auto c = BuildAppContext();
  EXPECT_EQ(
      c.content_security_policy,
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
      "font-src 'self' data:; connect-src 'self'");
}

TEST(AppContextTest, UpdaterSettings) {
  const auto c = BuildAppContext();
  // A missing key makes at() throw, which fails the test as well.
  const auto& updater = c.plugin_settings.at("updater").as_object();
  const std::string endpoint(updater.at("endpoints").as_array().at(0).as_string());
  // Length, scheme and the last 20 characters are checked in place of the full address;
  // "/ridedur/latest.json" is exactly 20 long.
  EXPECT_EQ(endpoint.size(), 44u);
  EXPECT_EQ(endpoint.rfind("https://", 0), 0u);
  EXPECT_EQ(endpoint.substr(endpoint.size() - 20), "/ridedur/latest.json");
  const std::string pubkey(updater.at("pubkey").as_string());
  EXPECT_EQ(pubkey.size(), 152u);
  gsize size = 0;
  guchar* raw = g_base64_decode(pubkey.c_str(), &size);
  // Copied with its size before the buffer is freed, since decoded data need not end in a NUL.
  const std::string file(reinterpret_cast<char*>(raw), size);
  g_free(raw);
  EXPECT_EQ(file.rfind("untrusted comment: minisign public key ", 0), 0u);
  EXPECT_EQ(updater.at("windows").at("installMode").as_string(), "passive");
}

TEST(AppContextTest, PackageAndBundle) {
  const auto c = BuildAppContext();
  EXPECT_EQ(c.package.name, c.product_name);
  EXPECT_EQ(c.package.version, "0.1.0");
  EXPECT_EQ(c.package.description, kPackageDescription);
  EXPECT_EQ(c.package.build_name, "velmora-baskool");
  ASSERT_EQ(c.bundle.external_bin.size(), 1u);
  EXPECT_EQ(c.bundle.external_bin[0], "binaries/kesto-baskool-agent");
}

// A grant of an operation the framework does not have lets a page ask for nothing but "unknown command".
// Each granted operation of the built-in groups goes through the framework's routing as its window's own
// page calls it, in an App without windows: an operation that exists answers anything but that text
// ("window not found" included).
TEST(AppContextTest, EveryGrantedBuiltInOperationExists) {
  const auto context = BuildAppContext();
  const auto capabilities = context.capabilities;
  framework::App app(context, {}, {}, nullptr);
  const std::vector<std::string> builtins = {"app", "event", "window", "resources"};
  int checked = 0;
  for (const auto& capability : capabilities) {
    for (const auto& operation : capability.operations) {
      const auto colon = operation.find(':');
      ASSERT_NE(colon, std::string::npos) << operation;
      const std::string group = operation.substr(0, colon);
      if (std::find(builtins.begin(), builtins.end(), group) == builtins.end()) continue;
      // Rewrites a grant into the name a page calls: "window:close" would become
      // "plugin:window|close".
      const std::string name = "plugin:" + group + "|" + operation.substr(colon + 1);
      std::optional<std::string> answer;
      framework::CommandCall call;
      call.name = name;
      // One argument object serves all the operations. Its values need not suit each of them,
      // since an argument error still proves that the operation exists.
      call.args =
          boost::json::parse(R"({"event":"probe","payload":null,"target":"main","rid":1})").as_object();
      call.window = capability.window;
      call.app = &app;
      call.responder = framework::Responder([&answer](bool, const std::string& body) { answer = body; });
      app.Route(std::move(call), true);
      // The answer is read right after Route returns, so an operation that answered later would
      // stop the test here.
      ASSERT_TRUE(answer) << name << " gave no answer";
      EXPECT_NE(*answer, framework::UnknownCommandText(name))
          << operation << " is granted but does not exist";
      ++checked;
    }
  }
  // Without this the test would pass with nothing checked, for instance if the group names
  // changed.
  EXPECT_GT(checked, 0);
}

// The character is invisible, so a stray one would look right on screen yet break comparisons made
// byte for byte.
TEST(AppContextTest, NoZeroWidthNonJoinerInTexts) {
  for (std::string_view text : {kProductName, kPackageDescription}) {
    EXPECT_EQ(std::string(text).find("\xE2\x80\x8C"), std::string::npos);
  }
}

}  // namespace
}  // namespace velmora::program
