#include "api/client.h"

#include <utility>

#include "net/url.h"

namespace corvan::api::apiclient {
namespace {

// "decoding response: " and why the expected answer's record could not be decoded: the reason its
// body could not be read in full when there is one (a timeout, the size cap), else cause.
base::Error DecodeFailure(const net::Response& answer, const base::Error& cause) {
  return base::Error::Wrap("decoding response", answer.body_error ? *answer.body_error : cause);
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
  if (!answer.Ok()) return answer.Failure().Hiding(token_);
  // A server may echo the credential it was sent in its message.
  if (answer.Value().status != success) {
    return base::Error(decodeError(answer.Value())).Hiding(token_);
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
  if (decoded.Ok() && !decoded.Value().Error.empty()) {
    return {answer.status, decoded.Value().Error};
  }
  return {answer.status, answer.status_text};
}

}  // namespace corvan::api::apiclient
