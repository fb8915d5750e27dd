// The server API client: one POST of an event or a heartbeat, its answer judged by status code.
#pragma once

#include <string>
#include <string_view>

#include "api/api.h"
#include "base/error.h"
#include "net/http.h"

namespace corvan::api::apiclient {

class Client {
 public:
  // Success on 202 with the server's IngestResponse; any other status gives a StatusError.
  base::Result<api::IngestResponse> SendEvent(const api::EventRequest& event) const;
  // Success on 200 with the server's HeartbeatResponse; any other status gives a StatusError.
  base::Result<api::HeartbeatResponse> Heartbeat(const std::string& name) const;

 private:
  friend Client New(std::string_view base_url, std::string token, net::Options options);
  Client(std::string base_url, std::string token, net::Options options);

  // Posts body to the base URL followed by path and decodes the answer with decode when its status
  // is success; what names the record in messages ("event").
  template <class Answer>
  base::Result<Answer> Call(std::string_view path, std::string body, std::string_view what,
                            int success, base::Result<Answer> (*decode)(std::string_view)) const;
  // Posts body to the base URL followed by path.
  base::Result<net::Response> Post(std::string_view path, std::string body,
                                   std::string_view what) const;

  std::string base_url_;
  std::string token_;
  net::Options http_;
};

// A client for base_url with every trailing "/" removed, sending token as a bearer credential, its
// calls made with options (the proxies, the authorities and the User-Agent among them).
Client New(std::string_view base_url, std::string token, net::Options options);

// The StatusError for an answer whose status is not the expected one: the server's `error` text,
// or else the status text ("404 Not Found").
base::StatusError decodeError(const net::Response& answer);

}  // namespace corvan::api::apiclient
