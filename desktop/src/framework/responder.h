// The answer to one bridge call: one JSON value or one text error, given exactly once. A responder that
// is dropped unanswered answers with a failure, so a page's call never hangs.
// Thread: may be answered from any thread; the answer is delivered on the main thread.
#pragma once

#include <boost/json/value.hpp>

#include <functional>
#include <memory>
#include <string>

namespace velmora::framework {

class Responder {
 public:
  // Receives (true, JSON text) or (false, error text); runs on the main thread.
  using Sink = std::function<void(bool ok, const std::string& body)>;

  Responder() = default;
  explicit Responder(Sink sink);

  void Resolve(const boost::json::value& value) const;
  void Reject(std::string text) const;
  // Whether an answer was already given.
  bool answered() const;

 private:
  struct State;
  void Answer(bool ok, std::string body) const;
  std::shared_ptr<State> state_;
};

}  // namespace velmora::framework
