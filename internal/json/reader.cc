#include "internal/json/reader.h"

#include <limits>
#include <string>

#include "internal/text/quote.h"
#include "internal/text/utf8.h"

namespace corvan::json {
namespace {

using Json = nlohmann::json;

// Builds the value as nlohmann's own DOM builder does, refusing nesting beyond kMaxDepth (copying
// or destroying a value that deep would recurse that deep) and keeping where parsing failed.
class Builder {
 public:
  explicit Builder(Json& root) : dom_(root, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) {
    return dom_.number_float(v, s);
  }
  bool string(Json::string_t& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) { return deeper() && dom_.start_object(n); }
  bool key(Json::string_t& k) { return dom_.key(k); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return deeper() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    errorPosition_ = position;
    return false;
  }

  bool tooDeep() const { return tooDeep_; }
  std::size_t errorPosition() const { return errorPosition_; }

 private:
  bool deeper() {
    if (++depth_ <= kMaxDepth) return true;
    tooDeep_ = true;
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  int depth_ = 0;
  bool tooDeep_ = false;
  std::size_t errorPosition_ = 0;
};

// body with each byte that is not part of a well-formed UTF-8 sequence replaced by U+FFFD, so
// that such bytes inside strings read as that character (outside strings they are an error
// either way).
std::string replaceBadUTF8(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  size_t i = 0;
  while (i < body.size()) {
    if (static_cast<unsigned char>(body[i]) < 0x80) {
      out += body[i++];
      continue;
    }
    text::Rune r = text::DecodeRune(body.substr(i));
    if (r.valid) {
      out += body.substr(i, r.size);
    } else {
      text::AppendRune(out, 0xFFFD);
    }
    i += r.size;
  }
  return out;
}

bool wellFormedUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    text::Rune r = text::DecodeRune(s.substr(i));
    if (!r.valid) return false;
    i += r.size;
  }
  return true;
}

// c as member names are compared ignoring case. The names looked up are ASCII, so only ASCII
// letters and the two non-ASCII characters that fold onto them (the Kelvin sign, the long s)
// need folding.
char32_t fold(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A' + 'a';
  if (c == 0x212A) return 'k';
  if (c == 0x017F) return 's';
  return c;
}

bool equalFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    text::Rune ra = text::DecodeRune(a);
    text::Rune rb = text::DecodeRune(b);
    if (fold(ra.value) != fold(rb.value)) return false;
    a.remove_prefix(ra.size);
    b.remove_prefix(rb.size);
  }
  return a.empty() && b.empty();
}

Error typeError(const Json& v, std::string_view name, std::string_view want) {
  return Error("cannot read " + std::string(TypeName(v)) + " into " + text::Quote(name) +
               " of type " + std::string(want));
}

}  // namespace

Result<Json> ReadFirst(std::string_view body) {
  std::string repaired;
  if (!wellFormedUTF8(body)) {
    repaired = replaceBadUTF8(body);
    body = repaired;
  }
  // Only white space may precede the value; the JSON parser would skip a byte-order mark too.
  std::string_view value = body.substr(std::min(body.find_first_not_of(" \t\r\n"), body.size()));
  if (value.starts_with("\xEF\xBB\xBF")) {
    return Error("invalid character " + text::QuoteRune(0xFEFF) + " at byte " +
                 std::to_string(body.size() - value.size() + 1) + " of JSON input");
  }
  try {
    Json root;
    Builder builder(root);
    if (Json::sax_parse(body.begin(), body.end(), &builder, Json::input_format_t::json,
                        /*strict=*/false)) {
      return root;
    }
    if (builder.tooDeep()) {
      return Error("JSON input nested deeper than " + std::to_string(kMaxDepth) + " levels");
    }
    // The position counts the byte that failed, or one past the end when the input ran out.
    std::size_t position = builder.errorPosition();
    if (position == 0 || position > body.size()) return Error("unexpected end of JSON input");
    text::Rune r = text::DecodeRune(body.substr(position - 1));
    return Error("invalid character " + text::QuoteRune(r.value) + " at byte " +
                 std::to_string(position) + " of JSON input");
  } catch (const std::exception& e) {
    return Error(std::string("reading JSON: ") + e.what());
  }
}

const Json* Member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto exact = object.find(name);
  if (exact != object.end()) return &*exact;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (equalFold(it.key(), name)) return &*it;
  }
  return nullptr;
}

std::string_view TypeName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object:
      return "object";
    case Json::value_t::array:
      return "array";
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number";
    case Json::value_t::binary:
      return "binary";
    default:
      return "null";
  }
}

Status ReadString(const Json& object, std::string_view name, std::string& out) {
  const Json* v = Member(object, name);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_string()) return typeError(*v, name, "string");
  out = v->get_ref<const std::string&>();
  return {};
}

Status ReadBool(const Json& object, std::string_view name, bool& out) {
  const Json* v = Member(object, name);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_boolean()) return typeError(*v, name, "bool");
  out = v->get<bool>();
  return {};
}

Status ReadInt(const Json& object, std::string_view name, int64_t& out) {
  const Json* v = Member(object, name);
  if (v == nullptr || v->is_null()) return {};
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    out = v->get<int64_t>();
    return {};
  }
  if (v->is_number_unsigned() &&
      v->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    out = static_cast<int64_t>(v->get<uint64_t>());
    return {};
  }
  if (v->is_number())
    return Error("number " + v->dump() + " does not fit " + text::Quote(name) + " of type int64");
  return typeError(*v, name, "int64");
}

}  // namespace corvan::json
