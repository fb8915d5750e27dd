// Compact JSON text with the escaping the server expects: the writer of every request body.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvan::api::json {

// Appends s as a JSON string. A quote and a backslash get a backslash; \b \f \n \r \t stand for
// their control characters; other bytes below 0x20 and the characters < > & become \u00xx (so the
// text can sit inside HTML unharmed); U+2028 and U+2029 become \u2028 and \u2029 (they end lines
// in JavaScript); each byte outside a well-formed UTF-8 sequence becomes \ufffd. All else, DEL and
// non-ASCII characters included, is copied.
void AppendString(std::string& out, std::string_view s);

// Builds one compact JSON value: no white space between tokens, no line break at the end. The
// caller keeps the structure well formed (inside an object, a Key before each value); the writer
// places the commas and colons.
class Writer {
 public:
  Writer& BeginObject();
  Writer& EndObject();
  Writer& BeginArray();
  Writer& EndArray();
  Writer& Key(std::string_view name);
  Writer& String(std::string_view s);
  Writer& Int(int64_t n);
  Writer& Bool(bool b);
  Writer& Null();
  // Any value, object keys in byte-wise order, strings escaped as above. A number that is not
  // finite is written as null, binary data as an array of its bytes.
  Writer& Value(const nlohmann::json& v);

  const std::string& Bytes() const { return out_; }

 private:
  void BeginValue();
  void Scalar(const nlohmann::json& v);

  std::string out_;
  bool need_comma_ = false;
};

}  // namespace corvan::api::json
