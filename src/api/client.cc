#include "api/client.h"

#include <utility>

#include "net/url.h"

namespace corvan::apiclient {
namespace {

// "decoding response: " and why the expected answer's record could not be decoded: the reason its
// body could not be read in full when there is one (a timeout, the size cap), else cause.
Error decodeFailure(const http::Response& answer, const Error& cause) {
  return Error::Wrap("decoding response", answer.body_error ? *answer.body_error : cause);
}

}  // namespace

Client::Client(std::string base_url, std::string token, http::Options options)
    : base_url_(std::move(base_url)), token_(std::move(token)), http_(std::move(options)) {}

Client New(std::string_view base_url, std::string token, http::Options options) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return Client(std::string(base_url), std::move(token), std::move(options));
}

Result<http::Response> Client::post(std::string_view path, std::string body,
                                    std::string_view what) const {
  http::Request request{"POST", base_url_ + std::string(path), {}, std::move(body)};
  if (auto parsed = url::Parse(request.url); !parsed.ok()) {
    return Error::Wrap("building request", parsed.error());
  }
  request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token_}};
  auto answer = http::Do(request, http_);
  if (!answer.ok()) return Error::Wrap("sending " + std::string(what), answer.error());
  return answer;
}

template <class Answer>
Result<Answer> Client::call(std::string_view path, std::string body, std::string_view what,
                            int success, Result<Answer> (*decode)(std::string_view)) const {
  auto answer = post(path, std::move(body), what);
  if (!answer.ok()) return answer.error();
  if (answer.value().status != success) return Error(decodeError(answer.value()));
  auto decoded = decode(answer.value().body);
  if (!decoded.ok()) return decodeFailure(answer.value(), decoded.error());
  return decoded;
}

Result<api::IngestResponse> Client::SendEvent(const api::EventRequest& event) const {
  return call("/api/v1/events", api::Encode(event), "event", 202, api::DecodeIngestResponse);
}

Result<api::HeartbeatResponse> Client::Heartbeat(const std::string& name) const {
  return call("/api/v1/heartbeat", api::Encode(api::HeartbeatRequest{name, {}}), "heartbeat", 200,
              api::DecodeHeartbeatResponse);
}

StatusError decodeError(const http::Response& answer) {
  // What arrived of a body cut short may still hold the server's whole first value.
  auto decoded = api::DecodeErrorResponse(answer.body);
  if (decoded.ok() && !decoded.value().Error.empty()) {
    return {answer.status, decoded.value().Error};
  }
  return {answer.status, answer.status_text};
}

}  // namespace corvan::apiclient
