/*
 * Decides whether a request body is refused, and with what answer. Both entry points pass their
 * fault function to Judge, which parses the body, answers 400 unless it is a JSON object, and
 * otherwise turns the function's message into a 422. A fault function returns at its first failed
 * check, so the order of the checks decides what a body with several faults is told. No state is
 * kept between calls.
 */
#include "tests/standin/judge.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/ascii.h"

namespace corvan::standin {
namespace {

using nlohmann::json;

// EventFault's message spells these words out again, so the two must change together. The match is
// exact: "Error" is refused.
constexpr std::array<std::string_view, 5> kSeverities = {"debug", "info", "warning", "error",
                                                         "critical"};
constexpr std::array<std::string_view, 4> kLevels = {"L0", "L1", "L2", "L3"};

// The member's value, or nothing when it is missing or null: the record then holds its zero
// value, as the server decodes it.
const json* Member(const json& object, const char* name) {
  auto it = object.find(name);
  // The pointer leads into object, so it holds only while that object lives unchanged.
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// A member that is text: its value ("" when missing), or nothing when it has another type.
std::optional<std::string> Text(const json& object, const char* name) {
  const json* value = Member(object, name);
  // A missing or null member reads as empty text, so callers catch it with the same check as "".
  if (value == nullptr) return "";
  if (!value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::string Shown(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

template <std::size_t N>
bool OneOf(const json& value, const std::array<std::string_view, N>& allowed) {
  return value.is_string() && std::find(allowed.begin(), allowed.end(),
                                        value.get_ref<const std::string&>()) != allowed.end();
}

// An absolute http:// or https:// link with a host (and perhaps a port).
bool IsWebLink(const std::string& link) {
  std::string_view rest = link;
  bool web = false;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (rest.size() >= scheme.size() &&
        base::text::EqualIgnoringCase(rest.substr(0, scheme.size()), scheme)) {
      rest.remove_prefix(scheme.size());
      web = true;
      break;
    }
  }
  if (!web) return false;
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // The cast keeps bytes above 0x7f from comparing as negative, and so as control characters,
  // where char is signed.
  return !authority.empty() && std::none_of(authority.begin(), authority.end(), [](char c) {
    return static_cast<unsigned char>(c) <= ' ' || c == 0x7f;
  });
}

// Why the server refuses the event, or "".
std::string EventFault(const json& event) {
  for (const char* field : {"source", "title"}) {
    std::optional<std::string> text = Text(event, field);
    if (!text) return std::string(field) + " must be a text";
    if (text->empty()) return std::string(field) + " must not be empty";
  }
  const json* severity = Member(event, "severity");
  if (severity == nullptr || !OneOf(*severity, kSeverities)) {
    return "invalid severity " + (severity ? Shown(*severity) : "\"\"") +
           ": want debug, info, warning, error or critical";
  }
  const json* to = Member(event, "to");
  if (to == nullptr || !to->is_array() || to->empty()) return "to must name at least one recipient";
  for (const json& name : *to) {
    if (!name.is_string() || name.get_ref<const std::string&>().empty()) {
      return "to must not hold an empty name";
    }
  }
  // Empty text counts as no level, but a value of another type, such as 0, is refused.
  if (const json* level = Member(event, "level");
      level != nullptr && *level != "" && !OneOf(*level, kLevels)) {
    return "invalid level " + Shown(*level) + ": want L0, L1, L2 or L3";
  }
  if (const json* url = Member(event, "url");
      url != nullptr && *url != "" && !(url->is_string() && IsWebLink(url->get<std::string>()))) {
    return "invalid url " + Shown(*url) + ": want an http:// or https:// link";
  }
  const json* ack = Member(event, "ack");
  if (ack == nullptr) return "";
  if (!ack->is_object()) return "ack must be an object";
  for (const char* field : {"max_reminders", "escalate_after"}) {
    const json* count = Member(*ack, field);
    // The parser stores 3 as unsigned, so it passes here; -1 is a signed integer and fails below
    // as negative, while 2.5 is no integer at all.
    if (count == nullptr || count->is_number_unsigned()) continue;
    if (!count->is_number_integer()) return "ack." + std::string(field) + " must be an integer";
    if (count->get<std::int64_t>() < 0)
      return "ack." + std::string(field) + " must not be negative";
  }
  return "";
}

std::string HeartbeatFault(const json& heartbeat) {
  std::optional<std::string> name = Text(heartbeat, "name");
  if (!name) return "name must be a text";
  if (name->empty()) return "name must not be empty";
  return "";
}

Answer Refused(int status, const std::string& message) {
  Answer a;
  a.status = status;
  a.headers = {{"Content-Type", "application/json"}};
  a.body = json{{"error", message}}.dump(-1, ' ', false, json::error_handler_t::replace);
  return a;
}

std::optional<Answer> Judge(const std::string& body, std::string (*fault_of)(const json&)) {
  // With exceptions off, malformed text yields a discarded value, which is no object and so gets
  // the same 400 as a list.
  const json record = json::parse(body, nullptr, false);
  if (!record.is_object()) return Refused(400, "the body is not a JSON object");
  const std::string fault = fault_of(record);
  if (fault.empty()) return std::nullopt;
  return Refused(422, fault);
}

}  // namespace

std::optional<Answer> EventRefusal(const std::string& body) { return Judge(body, EventFault); }

std::optional<Answer> HeartbeatRefusal(const std::string& body) {
  return Judge(body, HeartbeatFault);
}

}  // namespace corvan::standin
