// The real program under Xvfb installed in a folder of its own: its page checks the test's https feed,
// downloads and installs the signed package, and restarts; the restart starts the new program from the
// installed path.
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include <fstream>

#include "updater/update_fixtures.h"
#include "window/x_session.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(UpdateRestartTest, AVerifiedPackageReplacesTheProgramAndTheRestartStartsIt) {
  XServer x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  Home home;
  TempDir dir;
  const std::string name = TestPagesProgram().filename().string();
  const fs::path installed = dir.path() / "install" / name;
  fs::create_directories(installed.parent_path());
  fs::copy_file(TestPagesProgram(), installed);

  // The new version: a program that says it runs, with the arguments it was given, and ends.
  const std::string next = "#!/bin/sh\necho \"PROBE new-program-runs $*\"\nexit 0\n";
  MinisignPair keys(dir.path() / "keys");
  const std::string package = MakePackage(dir.path(), {{name, next}}, {name});
  LoopbackCertificate certificate(dir.path());
  HttpsServer server(certificate);
  boost::json::object feed{
      {"version", "0.2.0"},
      {"notes", ""},
      {"pub_date", "2026-12-01T10:00:00Z"},
      {"platforms",
       boost::json::object{{"linux-x86_64", boost::json::object{{"url", server.Url("/p.tar.gz")},
                                                                {"signature", Base64(keys.Sign(package))}}}}},
  };
  server.Set("/ridedur/latest.json", {200, boost::json::serialize(feed), -1});
  server.Set("/p.tar.gz", {200, package, -1});
  const fs::path settings = dir.path() / "updater.json";
  WriteFile(settings,
            boost::json::serialize(boost::json::object{
                {"endpoints", boost::json::array{boost::json::string(server.Url("/ridedur/latest.json"))}},
                {"pubkey", Base64(keys.PublicKey())},
                {"windows", boost::json::object{{"installMode", "passive"}}},
            }));
  const fs::path probe = home.path() / "update.js";
  std::ofstream(probe) << R"JS((async () => {
    const log = (name, value) => console.log('PROBE ' + name + ' ' + JSON.stringify(value === undefined ? null : value));
    const bridge = window.__VELMORA__;
    log('agent', navigator.userAgent);
    try {
      const update = await bridge.invoke('plugin:updater|check', {});
      log('check', update && update.version);
      log('install', await bridge.invoke('plugin:updater|download_and_install', {rid: update.rid}));
      await bridge.invoke('plugin:process|restart');
    } catch (e) {
      log('failed', String(e));
    }
  })();)JS";

  Program app(installed, home, x.display(),
              {{"VELMORA_TEST_PROBE", probe.string()},
               {"VELMORA_TEST_UPDATER_SETTINGS", settings.string()},
               {"VELMORA_TEST_TLS_ANCHOR", certificate.cert.string()}});
  ASSERT_TRUE(app.WaitForOutput("PROBE new-program-runs", 150000ms)) << app.Output();
  EXPECT_EQ(app.Wait(20000ms), 0) << app.Output();
  auto r = ProbeResults(app.Output());
  EXPECT_EQ(r["check"], "\"0.2.0\"");
  EXPECT_EQ(r["install"], "null");
  EXPECT_EQ(r.count("failed"), 0u) << r["failed"];
  // The page's platform test looks for the build's system in the user agent.
  EXPECT_NE(r["agent"].find("Linux"), std::string::npos) << r["agent"];
  EXPECT_EQ(ReadFile(installed), next);
  EXPECT_EQ(std::distance(fs::directory_iterator(installed.parent_path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace velmora::testing
