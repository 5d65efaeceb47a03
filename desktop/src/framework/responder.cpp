#include "framework/responder.h"

#include <glib.h>

#include <atomic>
#include <boost/json/serialize.hpp>

namespace velmora::framework {

namespace {

struct Delivery {
  Responder::Sink sink;
  bool ok;
  std::string body;
};

// Runs the sink on the main context; inline when the caller already runs there.
void Deliver(Responder::Sink sink, bool ok, std::string body) {
  auto* delivery = new Delivery{std::move(sink), ok, std::move(body)};
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* d = static_cast<Delivery*>(data);
        if (d->sink) d->sink(d->ok, d->body);
        return G_SOURCE_REMOVE;
      },
      delivery, [](gpointer data) { delete static_cast<Delivery*>(data); });
}

}  // namespace

struct Responder::State {
  explicit State(Sink s) : sink(std::move(s)) {}
  ~State() {
    if (!done.exchange(true)) Deliver(std::move(sink), false, "the command ended without an answer");
  }
  Sink sink;
  std::atomic<bool> done{false};
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

void Responder::Answer(bool ok, std::string body) const {
  if (!state_ || state_->done.exchange(true)) return;
  Deliver(std::move(state_->sink), ok, std::move(body));
}

void Responder::Resolve(const boost::json::value& value) const {
  Answer(true, boost::json::serialize(value));
}

void Responder::Reject(std::string text) const { Answer(false, std::move(text)); }

bool Responder::answered() const { return !state_ || state_->done.load(); }

}  // namespace velmora::framework
