#include "supervisor/http_interface.h"

#include "api/server.h"
#include "base/clock.h"

namespace kesto::supervisor {
namespace {

class ApiInterface : public HttpInterface {
 public:
  explicit ApiInterface(ServerParts parts)
      : server_(parts.state, parts.reader, std::move(parts.config), parts.config_path.string(), parts.log,
                clock_) {
    server_.SetVersion(std::move(parts.version));
    server_.SetShutdown(std::move(parts.stop));
  }
  boost::asio::awaitable<base::Result<void>> Serve(base::ContextPtr ctx, std::string listen) override {
    return server_.Serve(std::move(ctx), std::move(listen));
  }

 private:
  base::SystemClock clock_;
  api::Server server_;
};

}  // namespace

std::unique_ptr<HttpInterface> NewHttpInterface(ServerParts parts) {
  return std::make_unique<ApiInterface>(std::move(parts));
}

}  // namespace kesto::supervisor
