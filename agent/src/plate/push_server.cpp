#include "plate/push_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/value.hpp>

#include <mutex>

#include "base/ascii.h"
#include "base/json_read.h"
#include "base/listen.h"
#include "plate/form.h"
#include "plate/multipart.h"
#include "plate/text.h"
#include "plate/texts.h"
#include "plate/xml.h"

namespace kesto::plate {

namespace net = boost::asio;
namespace bhttp = boost::beast::http;
namespace json = boost::json;
using base::http::BodyStatus;
using base::http::Request;
using base::http::Response;

namespace {

constexpr auto kTuple = net::as_tuple(net::use_awaitable);
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr auto kStopGrace = std::chrono::seconds(3);

Response Refusal(bhttp::status status, std::string_view text) { return Response::PlainText(status, text); }

Response StatusReply(int status) {
  switch (status) {
    case 413: {
      Response r = Response::PlainText(bhttp::status::payload_too_large, "Request Entity Too Large");
      r.close = true;
      return r;
    }
    case 415:
      return Response::PlainText(bhttp::status::unsupported_media_type, "Unsupported Media Type");
    default:
      return Response::PlainText(bhttp::status::bad_request, "Bad Request");
  }
}

Response JsonOk() {
  Response r;
  r.status = bhttp::status::ok;
  r.headers.set(bhttp::field::content_type, "application/json");
  r.body = "{}\n";
  return r;
}

// The request's headers for a sample: canonical names, the Host header left out (it has its line).
HeaderList SampleHeaders(const Request& req) {
  HeaderList out;
  for (const auto& field : req.headers()) {
    std::string name = CanonicalHeaderKey(std::string_view(field.name_string()));
    if (name == "Host") continue;
    out.emplace_back(std::move(name), std::string(field.value()));
  }
  return out;
}

// The protocol of the request line; the request's fields are the head of a request message.
std::string Protocol(const Request& req) {
  const auto& head = static_cast<const bhttp::request_header<>&>(req.headers());
  return "HTTP/" + std::to_string(head.version() / 10) + "." + std::to_string(head.version() % 10);
}

// What a multipart part is taken for.
enum class PartKind { kXml, kJson, kText, kOther };

}  // namespace

struct PushServer::Payload {
  std::optional<json::object> json;
  std::optional<XmlNode> xml;
  std::optional<Form> form;
};

PushServer::PushServer(const base::Logger& log, const config::Plate& plate, base::Clock& clock)
    : log_(log), cfg_(plate), clock_(clock), gate_(log, plate), samples_(plate.captureSamples, &clock) {
  vendor_ = cfg_.vendor.empty() ? "auto" : cfg_.vendor;
  if (cfg_.letterMap) letters_ = LetterReplacer::Make(*cfg_.letterMap);
  limits_.header_timeout = std::chrono::seconds(5);
  limits_.request_timeout = std::chrono::seconds(10);
  limits_.write_timeout = std::chrono::seconds(10);
  limits_.idle_timeout = std::chrono::seconds(10);
  // A camera keeps one or two connections; one sender cannot take the room of the others.
  limits_.max_connections = 256;
  limits_.max_connections_per_peer = 32;
}

void PushServer::SetSampleDir(std::filesystem::path dir) { samples_.SetDir(std::move(dir)); }

void PushServer::SetSink(Sink sink) {
  std::unique_lock lock(mu_);
  sink_ = std::move(sink);
}

void PushServer::SetHealthSink(HealthSink health) {
  std::unique_lock lock(mu_);
  health_ = std::move(health);
}

std::string PushServer::Addr() const {
  std::shared_lock lock(mu_);
  return addr_;
}

void PushServer::Report(std::string_view health) const {
  HealthSink fn;
  {
    std::shared_lock lock(mu_);
    fn = health_;
  }
  if (fn) fn(std::string(health));
}

net::awaitable<base::Result<void>> PushServer::Run(base::ContextPtr ctx, Sink sink) {
  SetSink(std::move(sink));
  // The run's own state (the wake-up timer and its flags) is touched from the serving task and the
  // cancellation; one strand keeps those in order whatever executor the caller runs on.
  auto strand = net::make_strand(co_await net::this_coro::executor);
  auto task = RunOn(strand, std::move(ctx));
  base::Result<void> result = co_await net::co_spawn(strand, std::move(task), net::use_awaitable);
  co_return result;
}

net::awaitable<base::Result<void>> PushServer::RunOn(net::any_io_executor executor, base::ContextPtr ctx) {
  auto endpoint = base::ListenEndpoint(cfg_.listen);
  if (!endpoint) {
    Report(kHealthError);
    co_return endpoint.error();
  }
  base::http::Server server(
      executor, [this](Request& req) { return Serve(req); }, limits_);
  if (auto listened = server.Listen(*endpoint); !listened) {
    Report(kHealthError);
    co_return listened.error();
  }
  const std::string addr = base::EndpointText(server.local_endpoint());
  {
    std::unique_lock lock(mu_);
    addr_ = addr;
  }
  log_.Info("plate push receiver listening", {{"addr", addr}});
  Report(kHealthActive);

  // One timer wakes this task for either end: the context's cancellation or the end of serving.
  struct Waker {
    explicit Waker(net::any_io_executor ex) : timer(ex, net::steady_timer::time_point::max()) {}
    net::steady_timer timer;
    bool stop = false;
    std::optional<base::Result<void>> served;
  };
  auto waker = std::make_shared<Waker>(executor);
  net::co_spawn(executor, server.Serve(), [waker](std::exception_ptr e, base::Result<void> result) {
    waker->served = e ? base::Result<void>(base::MakeError("plate push receiver failed")) : std::move(result);
    waker->timer.cancel();
  });
  base::CancelCallback on_cancel(ctx, [waker, executor] {
    net::post(executor, [waker] {
      waker->stop = true;
      waker->timer.cancel();
    });
  });
  while (!waker->stop && !waker->served) co_await waker->timer.async_wait(kTuple);

  if (waker->served && !waker->stop) {
    Report(kHealthError);
    base::Result<void> result = std::move(*waker->served);
    if (result) result = base::MakeError("plate push receiver stopped serving");
    co_return result;
  }
  co_await server.Shutdown(kStopGrace);
  // The accept loop ends once the listener is closed; wait for it before the server goes away.
  while (!waker->served) co_await waker->timer.async_wait(kTuple);
  Report(kHealthStopped);
  co_return base::Result<void>{};
}

net::awaitable<Response> PushServer::Serve(Request& req) {
  auto decoded = PathUnescape(TargetPath(req.path()));
  if (!decoded) co_return Refusal(bhttp::status::bad_request, "Bad Request");
  const std::optional<Route> route = ParseRoute(*decoded);
  if (!route) co_return Refusal(bhttp::status::not_found, "404 page not found");

  const std::string_view method = req.method_text();
  if (route->kind == RouteKind::kPlate && method != "GET" && method != "POST") {
    Response r = Refusal(bhttp::status::method_not_allowed, "method not allowed");
    r.headers.set(bhttp::field::allow, "GET, POST");
    co_return r;
  }
  if (route->kind == RouteKind::kTollgate && method != "POST") {
    Response r = Refusal(bhttp::status::method_not_allowed, "method not allowed");
    r.headers.set(bhttp::field::allow, "POST");
    co_return r;
  }

  switch (gate_.Admit(req, *route, clock_.Now().mono)) {
    case GateVerdict::kAdmitted:
      break;
    case GateVerdict::kUnauthorized:
      co_return Refusal(bhttp::status::unauthorized, "unauthorized");
    case GateVerdict::kRateLimited:
      co_return Refusal(bhttp::status::too_many_requests, "rate limit");
  }

  std::unique_ptr<Sample> sample;
  if (route->kind != RouteKind::kKeepAlive) {
    const HeaderList headers = SampleHeaders(req);
    const std::string remote = base::EndpointText(req.remote());
    const std::string protocol = Protocol(req);
    SampleRequest sreq{req.method_text(),  *decoded, req.query(), protocol,
                       req.Header("Host"), remote,   &headers};
    sample = samples_.Start(sreq, cfg_.token);
  }

  const int status = co_await Handle(req, *route, sample.get());

  if (sample) {
    if (auto saved = sample->Save(samples_.dir(), status); !saved) {
      log_.Warn("plate sample not written", {{"err", saved.error()}});
    }
  }
  if (status == 200) {
    if (route->kind == RouteKind::kPlate) co_return Response{};
    co_return JsonOk();
  }
  if (status == 400) {
    log_.Debug("plate push rejected",
               {{"path", RedactUri(*decoded, req.query(), cfg_.token)}, {"status", 400}});
  }
  co_return StatusReply(status);
}

net::awaitable<int> PushServer::Handle(Request& req, const Route& route, Sample* sample) {
  if (route.kind == RouteKind::kKeepAlive) {
    std::vector<char> buf(kReadChunk);
    std::size_t total = 0;
    while (!req.body_done()) {
      BodyStatus st;
      const std::size_t want = std::min(buf.size(), kPlateBodyLimit + 1 - total);
      total += co_await req.ReadSome(std::span<char>(buf.data(), want), &st);
      if (total > kPlateBodyLimit) co_return 413;
      if (st != BodyStatus::kOk) co_return 400;
    }
    co_return 200;
  }

  Payload payload;
  if (int status = co_await ReadPayload(req, route, sample, &payload); status != 0) co_return status;

  const base::Timestamp now = clock_.Now();
  auto sighting =
      Extract(vendor_, payload.json ? &*payload.json : nullptr, payload.xml ? &*payload.xml : nullptr,
              payload.form ? &*payload.form : nullptr, now);
  if (!sighting) co_return 400;
  CleanedPlate cleaned = CleanPlate(sighting->raw, letters_ ? &*letters_ : nullptr);
  if (cleaned.text.empty() || RuneCount(cleaned.text) > kMaxPlateRunes) co_return 400;
  if (!cleaned.has_digit) co_return 200;

  Sink sink;
  {
    std::shared_lock lock(mu_);
    sink = sink_;
  }
  if (sink)
    sink(Event{std::move(cleaned.text), sighting->confidence, std::move(sighting->camera), sighting->at});
  co_return 200;
}

net::awaitable<int> PushServer::ReadPayload(Request& req, const Route& route, Sample* sample,
                                            Payload* payload) {
  if (req.method_text() == "GET") {
    FieldList fields;
    for (auto& field : ParseQueryLenient(req.query()))
      if (field.first != "token") fields.push_back(std::move(field));
    payload->form = Flatten(fields);
    co_return 0;
  }

  MediaType media;
  if (req.HasHeader("Content-Type")) media = ParseMediaType(req.Header("Content-Type"));
  enum class Kind { kJson, kXml, kForm, kSniff } kind = Kind::kSniff;
  if (media.type.size() >= 10 && media.type.starts_with("multipart/")) {
    // A named value: temporaries inside a co_await expression are not safe with every compiler.
    std::string boundary;
    if (auto it = media.params.find("boundary"); it != media.params.end()) boundary = it->second;
    const int status = co_await ReadMultipart(req, std::move(boundary), sample, payload);
    co_return status;
  } else if (media.type.find("json") != std::string::npos) {
    kind = Kind::kJson;
  } else if (media.type.find("xml") != std::string::npos) {
    kind = Kind::kXml;
  } else if (media.type == "application/x-www-form-urlencoded") {
    kind = Kind::kForm;
  } else if (media.type.empty() || media.type == "text/plain") {
    kind = Kind::kSniff;
  } else {
    co_return 415;
  }

  std::string body;
  const std::size_t limit = route.kind == RouteKind::kTollgate ? kTollgateBodyLimit : kPlateBodyLimit;
  const BodyStatus read = co_await req.ReadBody(limit, &body);
  if (sample) sample->Add(body);
  if (read == BodyStatus::kTooLarge) co_return 413;
  if (read != BodyStatus::kOk) co_return 400;

  if (kind == Kind::kSniff) {
    std::string_view rest = body;
    for (;;) {
      if (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t' || rest[0] == '\r' || rest[0] == '\n')) {
        rest.remove_prefix(1);
      } else if (rest.starts_with("\xEF\xBB\xBF")) {
        rest.remove_prefix(3);
      } else {
        break;
      }
    }
    if (rest.starts_with("<")) {
      kind = Kind::kXml;
    } else if (media.type.empty() || rest.starts_with("{")) {
      kind = Kind::kJson;
    } else {
      co_return 415;
    }
  }

  switch (kind) {
    case Kind::kXml: {
      auto tree = ParseXml(body);
      if (!tree) co_return 400;
      payload->xml = std::move(*tree);
      co_return 0;
    }
    case Kind::kJson: {
      auto value = base::ParseJson(body);
      if (!value || !value->is_object()) co_return 400;
      payload->json = std::move(value->as_object());
      co_return 0;
    }
    case Kind::kForm: {
      auto fields = ParseFormStrict(body);
      if (!fields) co_return 400;
      payload->form = Flatten(*fields);
      co_return 0;
    }
    case Kind::kSniff:
      break;
  }
  co_return 400;
}

net::awaitable<int> PushServer::ReadMultipart(Request& req, std::string boundary, Sample* sample,
                                              Payload* payload) {
  if (boundary.empty()) co_return 400;
  if (sample) sample->SetBoundary(boundary);

  MultipartReader reader(boundary, kMultipartTextAllowance);
  std::int64_t allowance = static_cast<std::int64_t>(kMultipartTextAllowance);
  int parts = 0;
  PartKind kind = PartKind::kOther;
  HeaderList headers;
  std::string content;
  std::uint64_t skipped = 0;
  std::string field_name;
  Form form;
  bool have_form = false;

  // Handles one event; a non-zero result ends reading with that status.
  auto on_event = [&](MultipartEvent& e) -> int {
    switch (e.kind) {
      case MultipartEvent::Kind::kPartBegin: {
        if (++parts > kMaxParts) return 413;
        for (const auto& [name, value] : e.headers)
          allowance -= static_cast<std::int64_t>(name.size() + value.size() + 4);
        if (allowance < 0) return 413;
        headers = std::move(e.headers);
        content.clear();
        skipped = 0;
        const std::string media = ParseMediaType(FindHeader(headers, "Content-Type")).type;
        const MediaType disposition = ParseMediaType(FindHeader(headers, "Content-Disposition"));
        auto param = [&](const char* key) {
          auto it = disposition.params.find(key);
          return it == disposition.params.end() ? std::string() : it->second;
        };
        const std::string filename = param("filename");
        field_name = disposition.type == "form-data" ? param("name") : std::string();
        if (media.find("xml") != std::string::npos || base::AsciiLower(filename).ends_with(".xml")) {
          kind = PartKind::kXml;
        } else if (media.find("json") != std::string::npos) {
          kind = PartKind::kJson;
        } else if (filename.empty() && !field_name.empty() && (media.empty() || media.starts_with("text/"))) {
          kind = PartKind::kText;
        } else {
          kind = PartKind::kOther;
        }
        return 0;
      }
      case MultipartEvent::Kind::kData:
        if (kind == PartKind::kOther) {
          skipped += e.data.size();
          return 0;
        }
        content += e.data;
        if (kind == PartKind::kXml && content.size() > kXmlPartLimit) return 413;
        if (kind != PartKind::kXml && static_cast<std::int64_t>(content.size()) > allowance) return 413;
        return 0;
      case MultipartEvent::Kind::kPartEnd:
        switch (kind) {
          case PartKind::kXml:
            if (sample) sample->Part(headers, content);
            if (!payload->xml) {
              if (auto tree = ParseXml(content)) payload->xml = std::move(*tree);
            }
            break;
          case PartKind::kJson:
            if (sample) sample->Part(headers, content);
            allowance -= static_cast<std::int64_t>(content.size());
            if (!payload->json) {
              auto value = base::ParseJson(content);
              if (value && value->is_object()) payload->json = std::move(value->as_object());
            }
            break;
          case PartKind::kText:
            if (sample) sample->Part(headers, content);
            allowance -= static_cast<std::int64_t>(content.size());
            form.emplace(field_name, std::string(TrimSpace(content)));
            have_form = true;
            break;
          case PartKind::kOther:
            if (sample) sample->Image(headers, skipped);
            break;
        }
        content.clear();
        return 0;
      case MultipartEvent::Kind::kEnd:
        return 0;
    }
    return 0;
  };

  auto reader_status = [](MultipartReader::Status s) {
    return s == MultipartReader::Status::kHeadersTooLarge ? 413 : 400;
  };

  std::vector<char> buf(kReadChunk);
  std::vector<MultipartEvent> events;
  std::size_t total = 0;
  while (!reader.done()) {
    if (req.body_done()) {
      events.clear();
      if (auto s = reader.Finish(&events); s != MultipartReader::Status::kOk) co_return reader_status(s);
      break;
    }
    BodyStatus st;
    const std::size_t want = std::min(buf.size(), kTollgateBodyLimit + 1 - total);
    const std::size_t n = co_await req.ReadSome(std::span<char>(buf.data(), want), &st);
    total += n;
    if (total > kTollgateBodyLimit) co_return 413;
    events.clear();
    auto s = reader.Feed(std::string_view(buf.data(), n), &events);
    for (auto& e : events) {
      if (int status = on_event(e); status != 0) co_return status;
    }
    if (s != MultipartReader::Status::kOk) co_return reader_status(s);
    if (st != BodyStatus::kOk) co_return 400;
  }
  // Whatever follows the closing boundary is read through, within the body limit, so that the
  // connection can be kept.
  while (!req.body_done() && total <= kTollgateBodyLimit) {
    BodyStatus st;
    const std::size_t want = std::min(buf.size(), kTollgateBodyLimit + 1 - total);
    total += co_await req.ReadSome(std::span<char>(buf.data(), want), &st);
    if (st != BodyStatus::kOk) break;
  }

  if (have_form) payload->form = std::move(form);
  if (!payload->json && !payload->xml && !payload->form) co_return 400;
  co_return 0;
}

}  // namespace kesto::plate
