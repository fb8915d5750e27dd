// Reading answers: the first JSON value of a body, and typed reads of its members.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace corvan::api::json {

// Values nested deeper than this are refused.
inline constexpr int kMaxDepth = 10000;

// The first JSON value of body. White space before it is skipped and whatever follows it is
// ignored. Bytes that are not UTF-8 inside strings read as U+FFFD. An empty body, a value cut
// short, or text that is not JSON is an error such as "unexpected end of JSON input" or
// "invalid character 'x' at byte 1 of JSON input".
base::Result<nlohmann::json> ReadFirst(std::string_view body);

// The member of object called name: the one whose name matches exactly, else one whose name
// matches ignoring case (Unicode simple folding); null when there is none or object is no object.
const nlohmann::json* Member(const nlohmann::json& object, std::string_view name);

// The JSON type of v as messages name it: "object", "array", "string", "number", "bool", "null".
std::string_view TypeName(const nlohmann::json& v);

// Typed reads of the member called name into out. A missing or null member leaves out unchanged;
// a member of another JSON type is an error, e.g. `cannot read number into "id" of type string`.
base::Status ReadString(const nlohmann::json& object, std::string_view name, std::string& out);
base::Status ReadBool(const nlohmann::json& object, std::string_view name, bool& out);

}  // namespace corvan::api::json
