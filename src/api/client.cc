#include "api/client.h"

#include <utility>

#include "api/json_reader.h"
#include "base/quote.h"
#include "base/utf8.h"
#include "net/url.h"

namespace corvan::api::apiclient {
namespace {

// "decoding response: " and why the expected answer's record could not be decoded: the reason its
// body could not be read in full when there is one (a timeout, the size cap), else cause.
base::Error DecodeFailure(const net::Response& answer, const base::Error& cause) {
  return base::Error::Wrap("decoding response", answer.body_error ? *answer.body_error : cause);
}

// At most this much of an answer body that is not JSON goes into the trace: enough for a proxy's
// or a web server's message, with its page's opening markup.
constexpr std::size_t kShownBody = 200;

// The start of body, at most kShownBody bytes, cut before a character rather than inside it.
std::string_view BodyStart(std::string_view body) {
  if (body.size() <= kShownBody) return body;
  std::size_t cut = kShownBody;
  while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;
  return body.substr(0, cut);
}

// Why an answer with an unexpected status failed, as the trace tells it: the status that was
// expected, and the start of a body that is not a JSON object (a proxy's or web server's page),
// escaped.
void TraceRefusal(const base::Trace& trace, const net::Response& answer, int success,
                  std::string_view what) {
  trace.Line("answer status " + std::to_string(answer.status) + "; expected " +
             std::to_string(success) + " for the " + std::string(what));
  const std::string_view body = base::text::TrimWhitespace(answer.body);
  // The reader takes the first value and ignores the rest: "404 page not found" reads as 404.
  if (auto value = json::ReadFirst(body); body.empty() || (value.Ok() && value.Value().is_object()))
    return;
  const std::string_view start = BodyStart(body);
  trace.Line("answer body is not a JSON object; " +
             (start.size() < body.size() ? "its first " + std::to_string(kShownBody) + " bytes: "
                                         : std::string("it reads: ")) +
             base::text::EscapeRemote(start));
}

}  // namespace

Client::Client(std::string base_url, std::string token, net::Options options)
    : base_url_(std::move(base_url)), token_(std::move(token)), http_(std::move(options)) {}

Client New(std::string_view base_url, std::string token, net::Options options) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return Client(std::string(base_url), std::move(token), std::move(options));
}

base::Result<net::Response> Client::Post(std::string_view path, std::string body,
                                         std::string_view what) const {
  net::Request request{"POST", base_url_ + std::string(path), {}, std::move(body)};
  if (auto parsed = net::url::Parse(request.url); !parsed.Ok()) {
    return base::Error::Wrap("building request", parsed.Failure());
  }
  request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token_}};
  auto answer = net::Do(request, http_);
  if (!answer.Ok()) return base::Error::Wrap("sending " + std::string(what), answer.Failure());
  return answer;
}

template <class Answer>
base::Result<Answer> Client::Call(std::string_view path, std::string body, std::string_view what,
                                  int success,
                                  base::Result<Answer> (*decode)(std::string_view)) const {
  auto answer = Post(path, std::move(body), what);
  if (!answer.Ok()) {
    if (http_.trace && answer.Failure().FindReach() == base::Reach::kWritten) {
      http_.trace->Line("no whole answer came after the request: the server may hold the " +
                        std::string(what));
    }
    return answer.Failure().Hiding(token_);
  }
  // A server may echo the credential it was sent in its message.
  if (answer.Value().status != success) {
    if (http_.trace) TraceRefusal(*http_.trace, answer.Value(), success, what);
    base::Error refused(decodeError(answer.Value()));
    if (answer.Value().delivered) refused = std::move(refused).Reached(base::Reach::kWritten);
    return refused.Hiding(token_);
  }
  auto decoded = decode(answer.Value().body);
  if (!decoded.Ok()) return DecodeFailure(answer.Value(), decoded.Failure()).Hiding(token_);
  return decoded;
}

base::Result<api::IngestResponse> Client::SendEvent(const api::EventRequest& event) const {
  return Call("/api/v1/events", api::Encode(event), "event", 202, api::DecodeIngestResponse);
}

base::Result<api::HeartbeatResponse> Client::Heartbeat(const std::string& name) const {
  return Call("/api/v1/heartbeat", api::Encode(api::HeartbeatRequest{name, {}}), "heartbeat", 200,
              api::DecodeHeartbeatResponse);
}

base::StatusError decodeError(const net::Response& answer) {
  // What arrived of a body cut short may still hold the server's whole first value.
  auto decoded = api::DecodeErrorResponse(answer.body);
  const std::string retry_after = answer.HeaderValue("Retry-After");
  if (decoded.Ok() && !decoded.Value().Error.empty()) {
    return {answer.status, decoded.Value().Error, retry_after};
  }
  return {answer.status, answer.status_text, retry_after};
}

}  // namespace corvan::api::apiclient
