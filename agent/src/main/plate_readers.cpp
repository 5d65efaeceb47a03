#include "main/plate_readers.h"

#include "base/clock.h"
#include "base/http_client.h"
#include "plate/poller.h"
#include "plate/push_server.h"

namespace kesto::agentmain {

namespace {

// Hands the run's sinks to a plate reader; owns the reader and the clock it reads.
class ReaderAdapter : public supervisor::PlateReader {
 public:
  ReaderAdapter(std::unique_ptr<base::Clock> clock, std::unique_ptr<plate::Reader> reader,
                plate::HealthReporter* health)
      : clock_(std::move(clock)), reader_(std::move(reader)), health_(health) {}

  void SetHealthSink(supervisor::HealthSink sink) override { health_->SetHealthSink(std::move(sink)); }

  boost::asio::awaitable<base::Result<void>> Run(base::ContextPtr ctx, supervisor::PlateSink sink) override {
    co_return co_await reader_->Run(std::move(ctx), [sink = std::move(sink)](const plate::Event& e) {
      sink(supervisor::PlateEvent{e.raw, e.confidence, e.camera, e.at});
    });
  }

 private:
  std::unique_ptr<base::Clock> clock_;
  std::unique_ptr<plate::Reader> reader_;
  plate::HealthReporter* health_;
};

}  // namespace

std::unique_ptr<supervisor::PlateReader> NewPollerReader(const config::Plate& cfg, const base::Logger& log,
                                                    std::chrono::milliseconds request_timeout) {
  base::http::ClientOptions options;
  options.timeout = request_timeout;
  options.body_limit = plate::kPollBodyLimit;
  options.discard_limit = plate::kPollBodyLimit;
  auto clock = std::make_unique<base::SystemClock>();
  auto poller =
      std::make_unique<plate::Poller>(std::make_shared<base::http::Client>(options), log, cfg, clock.get());
  auto* health = poller.get();
  return std::make_unique<ReaderAdapter>(std::move(clock), std::move(poller), health);
}

std::unique_ptr<supervisor::PlateReader> NewPushReader(const config::Plate& cfg, const base::Logger& log,
                                                  const std::filesystem::path& sample_dir) {
  auto clock = std::make_unique<base::SystemClock>();
  auto server = std::make_unique<plate::PushServer>(log, cfg, *clock);
  server->SetSampleDir(sample_dir);
  auto* health = server.get();
  return std::make_unique<ReaderAdapter>(std::move(clock), std::move(server), health);
}

}  // namespace kesto::agentmain
