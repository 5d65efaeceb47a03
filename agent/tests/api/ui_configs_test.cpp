// Every configuration document the interface's builder produces (the file its own tests keep up to
// date) is loaded by the real agent program, which then serves it. Only the two listen ports are moved
// to free loopback ports, so the test can run beside other agents.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <string>

#include "api/harness.h"
#include "base/json_write.h"
#include "support/test_support.h"

#if defined(KESTO_AGENT_BIN) && defined(KESTO_UI_AGENT_CONFIGS)
#include "support/agent_process.h"

namespace kesto::api {
namespace {

using kesto::testing::AgentProcess;
using testing::WaitFor;
namespace json = boost::json;
namespace net = boost::asio;

unsigned short FreePort() { return kesto::testing::FreeLoopbackPort(); }

json::value GetJson(unsigned short port, const std::string& target) {
  testing::Exchange ex;
  ex.target = target;
  ex.host = "127.0.0.1:" + std::to_string(port);
  auto reply = testing::Send(port, ex);
  if (reply.status != 200) return nullptr;
  return json::parse(reply.body);
}

class UiConfigsTest : public ::testing::TestWithParam<std::string> {};

TEST_P(UiConfigsTest, AgentLoadsAndServesTheDocument) {
  const json::object documents = json::parse(kesto::testing::ReadFile(KESTO_UI_AGENT_CONFIGS)).as_object();
  json::object doc = documents.at(GetParam()).as_object();
  const unsigned short port = FreePort();
  doc["listen"] = "127.0.0.1:" + std::to_string(port);
  json::object& plate = doc.at("plate").as_object();
  if (plate.contains("listen")) plate["listen"] = "127.0.0.1:" + std::to_string(FreePort());

  kesto::testing::TempDir dir;
  kesto::testing::WriteFile(dir / "config.json", base::WriteJson(doc, 2));
  AgentProcess agent(dir.path(), {"-config", (dir / "config.json").string(), "run"});
  json::value live;
  bool exited = false;
  ASSERT_TRUE(WaitFor(
      [&] {
        live = GetJson(port, "/live");
        exited = !live.is_object() && agent.Wait(std::chrono::milliseconds(1)) != -1;
        return live.is_object() || exited;
      },
      std::chrono::seconds(20)));
  ASSERT_FALSE(exited) << agent.err();
  EXPECT_EQ(live.at("deviceName"), doc.at("deviceName"));

  // The agent took every key as written (the token is shown masked).
  const json::value served = GetJson(port, "/config");
  ASSERT_TRUE(served.is_object());
  const json::object& scale = doc.at("scale").as_object();
  for (const auto& [key, value] : scale) {
    if (key == "profile") continue;
    EXPECT_EQ(served.at("scale").at(key), value) << "scale." << key;
  }
  for (const auto& [key, value] : scale.at("profile").as_object())
    EXPECT_EQ(served.at("scale").at("profile").at(key), value) << "scale.profile." << key;
  for (const auto& [key, value] : plate) {
    if (key == "token") continue;
    EXPECT_EQ(served.at("plate").at(key), value) << "plate." << key;
  }

  agent.Signal(SIGTERM);
  EXPECT_EQ(agent.Wait(), 0) << agent.err();
}

std::vector<std::string> DocumentNames() {
  std::vector<std::string> names;
  const json::value documents = json::parse(kesto::testing::ReadFile(KESTO_UI_AGENT_CONFIGS));
  for (const auto& [name, _] : documents.as_object()) names.emplace_back(name);
  return names;
}

std::string TestName(const ::testing::TestParamInfo<std::string>& info) {
  std::string out;
  for (char c : info.param) out.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  return out;
}

INSTANTIATE_TEST_SUITE_P(BuilderDocuments, UiConfigsTest, ::testing::ValuesIn(DocumentNames()), TestName);

}  // namespace
}  // namespace kesto::api
#endif
