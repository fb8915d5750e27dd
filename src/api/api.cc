/*
 * Converts the API records to and from JSON. Each Encode overload drives a json::Writer through
 * the members in a fixed order and returns its bytes, leaving out optional members that are unset.
 * The decoders share DecodeRecord, which gets an object from ReadObject, lets a lambda read the
 * members into a fresh record, and returns either that record or the first failure. Adding a
 * member to a record therefore means extending its lambda or its Encode as well.
 */
#include "api/api.h"

#include <array>

#include "api/json_reader.h"
#include "api/json_writer.h"

namespace corvan::api {
namespace {

void WriteStrings(json::Writer& w, const std::vector<std::string>& list) {
  w.BeginArray();
  for (const std::string& s : list) w.String(s);
  w.EndArray();
}

// Absent and empty differ on the wire: no list gives null, an empty list gives [].
void WriteStrings(json::Writer& w, const std::optional<std::vector<std::string>>& list) {
  if (list) {
    WriteStrings(w, *list);
  } else {
    w.Null();
  }
}

// The interval is written even when empty. Zero counts and an empty escalation list are left out,
// so a policy with only an interval of 30m becomes {"interval":"30m"}.
void WriteAck(json::Writer& w, const AckPolicy& ack) {
  w.BeginObject();
  w.Key("interval").String(ack.Interval);
  if (ack.MaxReminders != 0) w.Key("max_reminders").Int(ack.MaxReminders);
  if (!ack.EscalateTo.empty()) WriteStrings(w.Key("escalate_to"), ack.EscalateTo);
  if (ack.EscalateAfter != 0) w.Key("escalate_after").Int(ack.EscalateAfter);
  w.EndObject();
}

void WriteDecision(json::Writer& w, const DecisionRequest& decision) {
  w.BeginObject();
  // Actions is optional, so this picks the overload that writes null when there is no list; the
  // member itself is not left out.
  WriteStrings(w.Key("actions"), decision.Actions);
  w.Key("callback").String(decision.Callback);
  if (decision.ExpiresAt) w.Key("expires_at").String(FormatTime(*decision.ExpiresAt));
  if (decision.NotifyOnly) w.Key("notify_only").Bool(true);
  w.EndObject();
}

// The answer's first value as an object to read members from; a null leaves the record at its
// zero value, which the caller signals by an empty result.
base::Result<std::optional<nlohmann::json>> ReadObject(std::string_view body) {
  auto value = json::ReadFirst(body);
  if (!value.Ok()) return value.Failure();
  // An empty optional inside a successful result means null, which keeps it distinct from a
  // failure.
  if (value.Value().is_null()) return std::optional<nlohmann::json>();
  if (!value.Value().is_object()) {
    return base::Error("cannot read " + std::string(json::TypeName(value.Value())) +
                       " into an object");
  }
  return std::optional<nlohmann::json>(std::move(value.Value()));
}

base::Status ReadTime(const nlohmann::json& object, std::string_view name, Time& out) {
  const nlohmann::json* member = json::Member(object, name);
  // Absent and null are settled before parsing, so that ParseTime is not handed an empty text for
  // a time that was not sent. In both cases out keeps its value.
  if (member == nullptr || member->is_null()) return {};
  std::string text;
  if (auto s = json::ReadString(object, name, text); !s.Ok()) return s;
  auto t = ParseTime(text);
  // out is assigned only after a successful parse, so a bad time leaves it unchanged.
  if (!t.Ok()) return t.Failure();
  out = t.Value();
  return {};
}

// The record read from body's first JSON value, an object, member by member with read (which
// reads every member and gives each read's outcome); a top-level null leaves the record empty.
template <class Record, class Read>
base::Result<Record> DecodeRecord(std::string_view body, Read read) {
  auto object = ReadObject(body);
  if (!object.Ok()) return object.Failure();
  Record r;
  if (!object.Value()) return r;
  // The reads have all run by the time the loop looks at their outcomes. The first failure in
  // array order is reported, and the partly filled record is dropped.
  for (const base::Status& s : read(*object.Value(), r)) {
    if (!s.Ok()) return s.Failure();
  }
  return r;
}

}  // namespace

// Source, title, body, severity and to are written even when empty; the members after them appear
// only when set.
std::string Encode(const EventRequest& event) {
  json::Writer w;
  w.BeginObject();
  w.Key("source").String(event.Source);
  w.Key("title").String(event.Title);
  w.Key("body").String(event.Body);
  w.Key("severity").String(event.Severity);
  WriteStrings(w.Key("to"), event.To);
  if (!event.Tags.empty()) {
    // std::map keeps its keys in byte-wise order.
    w.Key("tags").BeginObject();
    for (const auto& [key, value] : event.Tags) w.Key(key).String(value);
    w.EndObject();
  }
  // Tests presence, not content: a key that is set but empty is still written as "", unlike level
  // and url below.
  if (event.DedupKey) w.Key("dedup_key").String(*event.DedupKey);
  if (!event.Metadata.empty()) {
    w.Key("metadata").BeginObject();
    // Metadata values are JSON values of whatever type, so they go through Value and not String as
    // tags do.
    for (const auto& [key, value] : event.Metadata) w.Key(key).Value(value);
    w.EndObject();
  }
  if (event.Speak) w.Key("speak").Bool(true);
  if (!event.Level.empty()) w.Key("level").String(event.Level);
  if (!event.URL.empty()) w.Key("url").String(event.URL);
  if (event.Ack) WriteAck(w.Key("ack"), *event.Ack);
  if (event.Decision) WriteDecision(w.Key("decision"), *event.Decision);
  w.EndObject();
  return w.Bytes();
}

std::string Encode(const HeartbeatRequest& beat) {
  json::Writer w;
  w.BeginObject();
  w.Key("name").String(beat.Name);
  // The time is written unconditionally, so the caller has to fill in At first.
  w.Key("at").String(FormatTime(beat.At));
  w.EndObject();
  return w.Bytes();
}

std::string Encode(const ErrorResponse& answer) {
  json::Writer w;
  w.BeginObject();
  w.Key("error").String(answer.Error);
  if (!answer.Code.empty()) w.Key("code").String(answer.Code);
  w.EndObject();
  return w.Bytes();
}

base::Result<IngestResponse> DecodeIngestResponse(std::string_view body) {
  return DecodeRecord<IngestResponse>(body, [](const nlohmann::json& o, IngestResponse& r) {
    // The braces run the reads from left to right, so id is reported before level if both fail.
    // The array's type is deduced, which requires each read to return the same status type.
    return std::array{json::ReadString(o, "id", r.ID),
                      json::ReadBool(o, "suppressed", r.Suppressed),
                      json::ReadString(o, "level", r.Level)};
  });
}

base::Result<HeartbeatResponse> DecodeHeartbeatResponse(std::string_view body) {
  return DecodeRecord<HeartbeatResponse>(body, [](const nlohmann::json& o, HeartbeatResponse& r) {
    // Times go through ReadTime, which adds the parsing step to the plain string read.
    return std::array{json::ReadString(o, "name", r.Name), ReadTime(o, "at", r.At),
                      json::ReadBool(o, "recovered", r.Recovered)};
  });
}

// Success means only that the body could be read; a null body gives a record with empty texts, so
// callers must be ready for an empty Error.
base::Result<ErrorResponse> DecodeErrorResponse(std::string_view body) {
  return DecodeRecord<ErrorResponse>(body, [](const nlohmann::json& o, ErrorResponse& r) {
    return std::array{json::ReadString(o, "error", r.Error), json::ReadString(o, "code", r.Code)};
  });
}

}  // namespace corvan::api
