// The updater plug-in against a loopback https server with a throwaway certificate and packages signed
// by minisign with throwaway keys: what it installs, and what it refuses while leaving the installed
// program as it was.
#include "framework/plugins/updater.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <chrono>

#include "framework/plugins/update_package.h"
#include "updater/update_fixtures.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Answer {
  bool done = false;
  bool ok = false;
  std::string body;
};

// The material one test serves: the feed's version, the package, and what signs it.
struct Served {
  std::string package;
  std::string signature;  // the signature file's text
  long truncate_at = -1;
};

class UpdaterTest : public ::testing::Test {
 public:
  void SetUp() override {
    fs::create_directories(bin_);
    WriteFile(bin_ / "velmora-baskool", "old program");
    WriteFile(bin_ / "kesto-baskool-agent", "old agent");
    fs::permissions(bin_ / "velmora-baskool", fs::perms(0755));
    fs::permissions(bin_ / "kesto-baskool-agent", fs::perms(0755));
  }

  // Builds the application with the updater reading `feed_url` and trusting `ours_`'s key.
  void StartApp(const std::string& feed_url, bool trust_loopback = true) {
    framework::Context context;
    context.version = "0.1.0";
    context.plugin_settings["updater"] = boost::json::object{
        {"endpoints", boost::json::array{boost::json::string(feed_url)}},
        {"pubkey", Base64(ours_.PublicKey())},
        {"windows", boost::json::object{{"installMode", "passive"}}},
    };
    framework::Capability main;
    main.window = "main";
    main.operations = {"updater:check", "updater:download_and_install"};
    context.capabilities.push_back(main);
    framework::plugins::UpdaterOptions options;
    options.program = bin_ / "velmora-baskool";
    if (trust_loopback) options.trust_anchor_file = certificate_.cert.string();
    options.limit = 20000ms;
    options.loopback_only = true;  // as test builds run the program
    auto updater = std::make_unique<framework::plugins::Updater>(options);
    auto* raw = updater.get();
    std::vector<std::unique_ptr<framework::Plugin>> plugins;
    plugins.push_back(std::move(updater));
    app_ = std::make_unique<framework::App>(std::move(context), std::move(plugins),
                                            std::unordered_map<std::type_index, std::shared_ptr<void>>{},
                                            nullptr);
    auto ready = raw->Init(*app_);
    ASSERT_TRUE(ready) << ready.error().message;
  }

  // Serves a feed offering 0.2.0 with `served`'s package at /p.tar.gz.
  void Serve(const Served& served) {
    boost::json::object feed{
        {"version", "0.2.0"},
        {"notes", "fixes"},
        {"pub_date", "2026-12-01T10:00:00Z"},
        {"platforms", boost::json::object{{"linux-x86_64",
                                           boost::json::object{
                                               {"url", server_.Url("/p.tar.gz")},
                                               {"signature", Base64(served.signature)},
                                           }}}},
    };
    server_.Set("/ridedur/latest.json", {200, boost::json::serialize(feed), -1});
    server_.Set("/p.tar.gz", {200, served.package, served.truncate_at});
  }

  // Routes one call from the main window's own page and runs the loop until it is answered (bounded).
  Answer Call(const std::string& name, boost::json::object args = {}) {
    auto answer = std::make_shared<Answer>();
    framework::CommandCall call;
    call.name = name;
    call.args = framework::CallArgs(std::move(args));
    call.window = "main";
    call.app = app_.get();
    call.responder = framework::Responder([answer](bool ok, const std::string& body) {
      answer->done = true;
      answer->ok = ok;
      answer->body = body;
    });
    app_->Route(std::move(call), true);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!answer->done && std::chrono::steady_clock::now() < deadline)
      g_main_context_iteration(nullptr, FALSE);
    EXPECT_TRUE(answer->done) << name << " was not answered";
    return *answer;
  }

  std::string NewPackage() {
    return MakePackage(dir_.path(),
                       {{"velmora-baskool", "new program"}, {"kesto-baskool-agent", "new agent"}},
                       {"velmora-baskool", "kesto-baskool-agent"});
  }

  std::map<std::string, std::string> Installed() const {
    return {{"velmora-baskool", ReadFile(bin_ / "velmora-baskool")},
            {"kesto-baskool-agent", ReadFile(bin_ / "kesto-baskool-agent")}};
  }

  TempDir dir_;
  fs::path bin_ = dir_.path() / "bin";
  MinisignPair ours_{dir_.path() / "ours"};
  LoopbackCertificate certificate_{dir_.path()};
  HttpsServer server_{certificate_};
  std::unique_ptr<framework::App> app_;
};

const std::map<std::string, std::string> kOld = {{"velmora-baskool", "old program"},
                                                 {"kesto-baskool-agent", "old agent"}};

TEST_F(UpdaterTest, InstallsAVerifiedPackageInPlaceOfTheProgram) {
  const std::string package = NewPackage();
  Serve({package, ours_.Sign(package)});
  StartApp(server_.Url("/ridedur/latest.json"));
  const Answer check = Call("plugin:updater|check");
  ASSERT_TRUE(check.ok) << check.body;
  const auto found = boost::json::parse(check.body).as_object();
  EXPECT_EQ(found.at("version"), "0.2.0");
  EXPECT_EQ(found.at("currentVersion"), "0.1.0");
  EXPECT_EQ(found.at("body"), "fixes");
  EXPECT_EQ(Installed(), kOld) << "a check installs nothing";

  const Answer install = Call("plugin:updater|download_and_install", {{"rid", found.at("rid")}});
  ASSERT_TRUE(install.ok) << install.body;
  EXPECT_EQ(Installed(), (std::map<std::string, std::string>{{"velmora-baskool", "new program"},
                                                             {"kesto-baskool-agent", "new agent"}}));
  EXPECT_NE(fs::status(bin_ / "velmora-baskool").permissions() & fs::perms::owner_exec, fs::perms::none);
  // No staging folder is left beside the program.
  EXPECT_EQ(std::distance(fs::directory_iterator(bin_), fs::directory_iterator()), 2);
}

// An install cut off by the program's stop leaves its staging folder beside the program: the next start
// removes it, but not one whose install is running (another instance holds that folder's lock).
TEST_F(UpdaterTest, AStartRemovesTheStagingFolderOfAStoppedInstall) {
  const fs::path left = bin_ / ".velmora-baskool-update-Ab12Cd";
  fs::create_directories(left / "web");
  for (int i = 0; i < 100; ++i) WriteFile(left / "web" / (std::to_string(i) + ".js"), "x");
  WriteFile(left / "velmora-baskool", "half written");
  const fs::path running = bin_ / ".velmora-baskool-update-Ef34Gh";
  fs::create_directories(running);
  WriteFile(running / "velmora-baskool", "being written");
  const int lock = ::open(running.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  StartApp(server_.Url("/ridedur/latest.json"));
  EXPECT_FALSE(fs::exists(left));
  EXPECT_EQ(ReadFile(running / "velmora-baskool"), "being written");
  EXPECT_EQ(Installed(), kOld);
  ::close(lock);
}

TEST_F(UpdaterTest, AFeedWithNothingNewerAnswersNull) {
  server_.Set("/ridedur/latest.json", {200, R"({"version":"0.1.0","platforms":{}})", -1});
  StartApp(server_.Url("/ridedur/latest.json"));
  const Answer check = Call("plugin:updater|check");
  ASSERT_TRUE(check.ok) << check.body;
  EXPECT_EQ(check.body, "null");
}

struct RefusedCase {
  std::string name;
  // Serves this case's feed and package; answers the feed address the updater reads.
  std::function<std::string(UpdaterTest&)> serve;
  bool check_fails = false;  // else the install fails
  std::string error;
  bool trust_loopback = true;
};
void PrintTo(const RefusedCase& row, std::ostream* os) { *os << row.name; }

class UpdaterRefusesTest : public UpdaterTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(UpdaterRefusesTest, LeavesTheProgramAsItWas) {
  const RefusedCase& c = GetParam();
  StartApp(c.serve(*this), c.trust_loopback);
  const Answer check = Call("plugin:updater|check");
  if (c.check_fails) {
    ASSERT_FALSE(check.ok) << check.body;
    EXPECT_NE(check.body.find(c.error), std::string::npos) << check.body;
  } else {
    ASSERT_TRUE(check.ok) << check.body;
    const auto rid = boost::json::parse(check.body).as_object().at("rid");
    const Answer install = Call("plugin:updater|download_and_install", {{"rid", rid}});
    ASSERT_FALSE(install.ok);
    EXPECT_NE(install.body.find(c.error), std::string::npos) << install.body;
  }
  EXPECT_EQ(Installed(), kOld);
  EXPECT_EQ(std::distance(fs::directory_iterator(bin_), fs::directory_iterator()), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Packages, UpdaterRefusesTest,
    ::testing::ValuesIn(std::vector<RefusedCase>{
        {"bad_signature",
         [](UpdaterTest& test) {
           const std::string package = test.NewPackage();
           test.Serve({package, test.ours_.Sign(package + "tampered")});
           return test.server_.Url("/ridedur/latest.json");
         },
         false, "the data does not match its signature"},
        {"signed_by_another_key",
         [](UpdaterTest& test) {
           const std::string package = test.NewPackage();
           MinisignPair other(test.dir_.path() / "other");
           test.Serve({package, other.Sign(package)});
           return test.server_.Url("/ridedur/latest.json");
         },
         false, "not by the trusted key"},
        {"truncated_download",
         [](UpdaterTest& test) {
           const std::string package = test.NewPackage();
           test.Serve({package, test.ours_.Sign(package), static_cast<long>(package.size() / 2)});
           return test.server_.Url("/ridedur/latest.json");
         },
         false, "the connection closed after"},
        {"http_feed",
         [](UpdaterTest& test) {
           const std::string package = test.NewPackage();
           test.Serve({package, test.ours_.Sign(package)});
           return "http://127.0.0.1:" + std::to_string(test.server_.port()) + "/ridedur/latest.json";
         },
         true, "must use https"},
        {"certificate_not_trusted",
         [](UpdaterTest& test) {
           const std::string package = test.NewPackage();
           test.Serve({package, test.ours_.Sign(package)});
           return test.server_.Url("/ridedur/latest.json");
         },
         true, "error sending request", false},
        {"feed_not_on_loopback",
         [](UpdaterTest&) { return std::string("https://dl.example.ir/ridedur/latest.json"); }, true,
         "loopback hosts only"},
        {"feed_missing", [](UpdaterTest& test) { return test.server_.Url("/ridedur/latest.json"); }, true,
         "404"},
        // Past the limits, refused from the headers: nothing is written beside the program.
        {"too_many_entries",
         [](UpdaterTest& test) {
           std::string tar = TarEntry("velmora-baskool", '0', "new program");
           for (size_t i = 0; i < framework::plugins::kMaxPackageEntries; ++i)
             tar += TarEntry("web/" + std::to_string(i) + ".js", '0', "x");
           const std::string package = Gzip(test.dir_.path(), tar + kTarEnd);
           test.Serve({package, test.ours_.Sign(package)});
           return test.server_.Url("/ridedur/latest.json");
         },
         false, "the package holds more than 20000 files and folders"},
        {"too_large",
         [](UpdaterTest& test) {
           // The header alone says so: the data it announces is not even there.
           const std::string package =
               Gzip(test.dir_.path(),
                    TarEntry("velmora-baskool", '0', "new program") +
                        TarHeader("web/big.bin", '0', framework::plugins::kMaxUnpackedBytes + 1) + kTarEnd);
           test.Serve({package, test.ours_.Sign(package)});
           return test.server_.Url("/ridedur/latest.json");
         },
         false, "the package unpacks to more than 512 MiB"},
    }),
    [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace velmora::testing
