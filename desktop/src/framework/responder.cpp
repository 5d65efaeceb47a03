#include "framework/responder.h"

#include <glib.h>

#include <atomic>
#include <boost/json/serialize.hpp>
#include <thread>

namespace velmora::framework {

namespace {

struct Delivery {
  Responder::Sink sink;
  bool ok;
  std::string body;
};

// The process's first thread, which runs the static initialisers, owns GTK, WebKit and the event loop.
const std::thread::id kMainThread = std::this_thread::get_id();

// Runs the sink on the main thread: inline when the caller is that thread, else queued on its event
// loop. g_main_context_invoke would run it on a worker that can take the loop's context (while the loop
// does not run), and WebKit and JavaScriptCore must never be touched off the main thread.
void Deliver(Responder::Sink sink, bool ok, std::string body) {
  auto* delivery = new Delivery{std::move(sink), ok, std::move(body)};
  auto run = [](gpointer data) -> gboolean {
    auto* d = static_cast<Delivery*>(data);
    if (d->sink) d->sink(d->ok, d->body);
    return G_SOURCE_REMOVE;
  };
  auto release = [](gpointer data) { delete static_cast<Delivery*>(data); };
  if (std::this_thread::get_id() == kMainThread) {
    run(delivery);
    release(delivery);
    return;
  }
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run, delivery, release);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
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
