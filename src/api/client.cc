#include "api/client.h"

#include <utility>

#include "net/url.h"
#include "program/version.h"

namespace corvan::apiclient {

Client::Client(std::string baseURL, std::string token)
    : baseURL_(std::move(baseURL)), token_(std::move(token)) {
  http_.userAgent = "corvan-send/" + std::string(version::Number());
}

Client New(std::string_view baseURL, std::string token) {
  while (!baseURL.empty() && baseURL.back() == '/') baseURL.remove_suffix(1);
  return Client(std::string(baseURL), std::move(token));
}

Result<http::Response> Client::post(const Context& ctx, std::string_view path, std::string body,
                                    std::string_view what) const {
  http::Request request{"POST", baseURL_ + std::string(path), {}, std::move(body)};
  if (auto parsed = url::Parse(request.url); !parsed.ok()) {
    return Error::Wrap("building request", parsed.error());
  }
  request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token_}};
  auto answer = http::Do(ctx, request, http_);
  if (!answer.ok()) return Error::Wrap("sending " + std::string(what), answer.error());
  return answer;
}

}  // namespace corvan::apiclient
