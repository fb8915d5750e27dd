// The JSON records exchanged with the server, and their exact wire form.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/time.h"
#include "base/error.h"

namespace corvan::api {

struct AckPolicy {
  std::string Interval;
  int64_t MaxReminders = 0;
  std::vector<std::string> EscalateTo;
  int64_t EscalateAfter = 0;
};

struct DecisionRequest {
  std::optional<std::vector<std::string>> Actions;
  std::string Callback;
  std::optional<Time> ExpiresAt;
  bool NotifyOnly = false;
};

struct EventRequest {
  std::string Source;
  std::string Title;
  std::string Body;
  std::string Severity;
  std::optional<std::vector<std::string>> To;  // absent is written as null
  std::map<std::string, std::string> Tags;
  std::optional<std::string> DedupKey;
  std::map<std::string, nlohmann::json> Metadata;
  bool Speak = false;
  std::string Level;
  std::string URL;
  std::optional<AckPolicy> Ack;
  std::optional<DecisionRequest> Decision;
};

struct IngestResponse {
  std::string ID;
  bool Suppressed = false;
  std::string Level;
};

struct HeartbeatRequest {
  std::string Name;
  Time At;
};

struct HeartbeatResponse {
  std::string Name;
  Time At;
  bool Recovered = false;
};

struct ErrorResponse {
  std::string Error;
  std::string Code;
};

// The compact JSON bytes of a request record: members in declaration order, omitted members left
// out, map keys sorted, texts escaped as the server expects.
std::string Encode(const EventRequest& event);
std::string Encode(const HeartbeatRequest& beat);
std::string Encode(const ErrorResponse& answer);

// Reads the first JSON value of an answer body into a record; text after it is ignored, unknown
// members are ignored, and a top-level null leaves the record at its zero value.
base::Result<IngestResponse> DecodeIngestResponse(std::string_view body);
base::Result<HeartbeatResponse> DecodeHeartbeatResponse(std::string_view body);
base::Result<ErrorResponse> DecodeErrorResponse(std::string_view body);

}  // namespace corvan::api
