/*
 * Builds JSON text by appending tokens to one string, with need_comma_ as the state that links the
 * calls. Values and keys start through BeginValue, which writes the comma owed by what came
 * before; opening a container or writing a key clears the flag, and closing a container sets it.
 * Value walks a whole tree with a loop and drives these same methods, so a tree can be written in
 * the middle of a document built call by call.
 */
#include "api/json_writer.h"

#include <cmath>
#include <vector>

#include "base/utf8.h"

namespace corvan::api::json {

void AppendString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      switch (b) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (b < 0x20 || b == '<' || b == '>' || b == '&') {
            out += "\\u00";
            out += kHex[b >> 4];
            out += kHex[b & 15];
          } else {
            out += static_cast<char>(b);
          }
      }
      ++i;
      continue;
    }
    base::text::CodePoint r = base::text::DecodeFirst(s.substr(i));
    if (!r.valid) {
      out += "\\ufffd";
    } else if (r.value == 0x2028) {
      out += "\\u2028";
    } else if (r.value == 0x2029) {
      out += "\\u2029";
    } else {
      out += s.substr(i, r.size);
    }
    i += r.size;
  }
  out += '"';
}

void Writer::BeginValue() {
  if (need_comma_) out_ += ',';
  need_comma_ = true;
}

Writer& Writer::BeginObject() {
  BeginValue();
  out_ += '{';
  need_comma_ = false;
  return *this;
}

Writer& Writer::EndObject() {
  out_ += '}';
  // An empty object leaves the flag clear, yet it is a finished value, so what follows it needs a
  // comma.
  need_comma_ = true;
  return *this;
}

Writer& Writer::BeginArray() {
  BeginValue();
  out_ += '[';
  need_comma_ = false;
  return *this;
}

Writer& Writer::EndArray() {
  out_ += ']';
  need_comma_ = true;
  return *this;
}

Writer& Writer::Key(std::string_view name) {
  BeginValue();
  AppendString(out_, name);
  out_ += ':';
  // The key has taken the comma; its value follows the colon directly.
  need_comma_ = false;
  return *this;
}

Writer& Writer::String(std::string_view s) {
  BeginValue();
  AppendString(out_, s);
  return *this;
}

Writer& Writer::Int(int64_t n) {
  BeginValue();
  out_ += std::to_string(n);
  return *this;
}

Writer& Writer::Bool(bool b) {
  BeginValue();
  out_ += b ? "true" : "false";
  return *this;
}

Writer& Writer::Null() {
  BeginValue();
  out_ += "null";
  return *this;
}

void Writer::Scalar(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::string:
      String(v.get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::boolean:
      Bool(v.get<bool>());
      break;
    case nlohmann::json::value_t::number_integer:
      Int(v.get<int64_t>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      // Int takes a signed number and would turn 18446744073709551615 into -1, so unsigned values
      // are written here.
      BeginValue();
      out_ += std::to_string(v.get<uint64_t>());
      break;
    case nlohmann::json::value_t::number_float:
      if (std::isfinite(v.get<double>())) {
        BeginValue();
        out_ += v.dump();
      } else {
        Null();
      }
      break;
    case nlohmann::json::value_t::binary:
      BeginArray();
      for (uint8_t byte : v.get_binary()) Int(byte);
      EndArray();
      break;
    default:
      Null();
  }
}

Writer& Writer::Value(const nlohmann::json& v) {
  // An explicit stack rather than recursion, so that no depth of nesting can exhaust the call
  // stack.
  struct Open {
    const nlohmann::json* node;
    nlohmann::json::const_iterator next;
  };
  std::vector<Open> open;
  auto visit = [&](const nlohmann::json& node) {
    if (node.is_object()) {
      BeginObject();
      open.push_back({&node, node.cbegin()});
    } else if (node.is_array()) {
      BeginArray();
      open.push_back({&node, node.cbegin()});
    } else {
      Scalar(node);
    }
  };
  visit(v);
  while (!open.empty()) {
    Open& top = open.back();
    if (top.next == top.node->cend()) {
      if (top.node->is_object()) {
        EndObject();
      } else {
        EndArray();
      }
      open.pop_back();
      continue;
    }
    // nlohmann's object is a std::map<std::string, ...>, whose order is byte-wise.
    if (top.node->is_object()) Key(top.next.key());
    const nlohmann::json& child = *top.next;
    // Step on before the visit: visit may push onto open, which can move its elements and leave
    // top dangling. child stays good, as it refers to the tree and not to the stack.
    ++top.next;
    visit(child);
  }
  return *this;
}

}  // namespace corvan::api::json
