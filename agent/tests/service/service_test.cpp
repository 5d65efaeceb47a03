#include "service/service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/texts.h"
#include "support/fake_service_manager.h"
#include "support/test_support.h"

namespace kesto::service {
namespace {

using kesto::testing::PrintTo;

using kesto::testing::ReadFile;
using kesto::testing::TempDir;

struct QuoteCase {
  std::string name;
  std::string arg;
  std::string quoted;
};

class SystemdQuoteTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(SystemdQuoteTest, ReadsBackAsTheSameBytes) {
  EXPECT_EQ(SystemdQuote(GetParam().arg), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(Args, SystemdQuoteTest,
                         ::testing::ValuesIn(std::vector<QuoteCase>{
                             {"plain", "/opt/agent/config.json", "\"/opt/agent/config.json\""},
                             {"space", "/srv/my agent/config.json", "\"/srv/my agent/config.json\""},
                             {"quote_and_backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
                             {"specifier", "/data/100%/c.json", "\"/data/100%%/c.json\""},
                             {"variable", "/home/$USER/c.json", "\"/home/$$USER/c.json\""},
                             {"semicolon_stays_inside_quotes", ";", "\";\""},
                             {"control", "a\nb\x01", "\"a\\nb\\x01\""},
                         }),
                         [](const auto& row) { return row.param.name; });

TEST(SystemdUnitTest, StartsAtBootAndRestartsOnFailure) {
  std::string unit =
      SystemdUnit({kServiceName,
                   kServiceDisplayName,
                   kServiceDescription,
                   {"/opt/agent/kesto-baskool-agent", "-config", "/srv/my agent/config.json"}});
  for (const char* line :
       {"Description=VelMora Ridedur Agent\n",
        "ExecStart=\"/opt/agent/kesto-baskool-agent\" \"-config\" \"/srv/my agent/config.json\"\n",
        "Restart=on-failure\n", "RestartSec=5\n", "StartLimitIntervalSec=0\n",
        "SyslogIdentifier=VelMoraRidedur\n", "WantedBy=multi-user.target\n"}) {
    EXPECT_NE(unit.find(line), std::string::npos) << line << "\n" << unit;
  }
  EXPECT_NE(unit.find(kServiceDescription), std::string::npos);
}

base::Result<void> ConfigOk(const std::filesystem::path&) { return {}; }

TEST(InstallServiceTest, RegistersStartsAndRemovesThroughTheManager) {
  TempDir dir;
  auto manager = testing::NewFakeServiceManager(dir.path());
  // /bin/true stands in for the agent: the fake starts whatever was registered.
  auto r = InstallService(*manager, kServiceName, "/bin/true", "/srv/c.json", ConfigOk);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(ReadFile(dir / "VelMoraRidedur.argv"), std::string("/bin/true\0-config\0/srv/c.json\0", 30));
  EXPECT_TRUE(std::filesystem::exists(dir / "VelMoraRidedur.pid"));
  EXPECT_NE(ReadFile(dir / "VelMoraRidedur.service").find("Description=VelMora Ridedur Agent"),
            std::string::npos);

  auto twice = InstallService(*manager, kServiceName, "/bin/true", "/srv/c.json", ConfigOk);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "service VelMoraRidedur already exists");

  ASSERT_TRUE(UninstallService(*manager, kServiceName));
  EXPECT_FALSE(manager->Exists(kServiceName));
  auto gone = UninstallService(*manager, kServiceName);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "service VelMoraRidedur is not installed");
}

TEST(InstallServiceTest, RefusesABadConfigurationAndAnUnreachableManager) {
  TempDir dir;
  auto manager = testing::NewFakeServiceManager(dir.path());
  auto bad = InstallService(
      *manager, kServiceName, "/bin/true", "/srv/c.json",
      [](const std::filesystem::path&) -> base::Result<void> { return base::MakeError("bad key"); });
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, std::string(kInstallRefusal) + "\nbad key");
  EXPECT_FALSE(manager->Exists(kServiceName));

  auto away = testing::NewFakeServiceManager(dir / "missing");
  auto denied = InstallService(*away, kServiceName, "/bin/true", "/srv/c.json", ConfigOk);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message.rfind("connect to service manager (run as Administrator): ", 0), 0u);
  auto denied2 = UninstallService(*away, kServiceName);
  ASSERT_FALSE(denied2);
  EXPECT_EQ(denied2.error().message.rfind("connect to service manager (run as Administrator): ", 0), 0u);
}

}  // namespace
}  // namespace kesto::service
