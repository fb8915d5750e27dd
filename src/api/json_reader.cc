#include "api/json_reader.h"

#include <string>
#include <utility>
#include <vector>

#include "base/quote.h"
#include "base/utf8.h"

namespace corvan::api::json {
namespace {

using Json = nlohmann::json;

// Builds the value through the library's public event interface, refusing nesting beyond
// kMaxDepth (copying or destroying a value that deep would recurse that deep) and keeping where
// parsing failed. A repeated member name keeps its last value, as the library's own parse does.
class Builder : public nlohmann::json_sax<Json> {
 public:
  explicit Builder(Json& root) : root_(root) {}

  bool null() override { return Put(nullptr); }
  bool boolean(bool v) override { return Put(v); }
  bool number_integer(number_integer_t v) override { return Put(v); }
  bool number_unsigned(number_unsigned_t v) override { return Put(v); }
  bool number_float(number_float_t v, const string_t&) override { return Put(v); }
  bool string(string_t& v) override { return Put(std::move(v)); }
  bool binary(binary_t& v) override { return Put(Json::binary(std::move(v))); }
  bool start_object(std::size_t) override { return Open(Json::object()); }
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(Json::array()); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t position, const std::string&, const Json::exception&) override {
    error_position_ = position;
    return false;
  }

  bool TooDeep() const { return too_deep_; }
  std::size_t ErrorPosition() const { return error_position_; }

 private:
  // Places v where the parse stands: the root, the next element of an array, or the member
  // named by the last key.
  Json& Place(Json&& v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return root_;
    }
    Json& container = *open_.back();
    if (container.is_array()) {
      container.push_back(std::move(v));
      return container.back();
    }
    Json& member = container[key_];
    member = std::move(v);
    return member;
  }
  bool Put(Json&& v) {
    Place(std::move(v));
    return true;
  }
  bool Open(Json&& container) {
    if (open_.size() >= static_cast<std::size_t>(kMaxDepth)) {
      too_deep_ = true;
      return false;
    }
    open_.push_back(&Place(std::move(container)));
    return true;
  }
  bool Close() {
    open_.pop_back();
    return true;
  }

  Json& root_;
  std::vector<Json*> open_;
  string_t key_;
  bool too_deep_ = false;
  std::size_t error_position_ = 0;
};

// body with each byte that is not part of a well-formed UTF-8 sequence replaced by U+FFFD, so
// that such bytes inside strings read as that character (outside strings they are an error
// either way).
std::string ReplaceBadUtf8(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  size_t i = 0;
  while (i < body.size()) {
    if (static_cast<unsigned char>(body[i]) < 0x80) {
      out += body[i++];
      continue;
    }
    base::text::CodePoint r = base::text::DecodeFirst(body.substr(i));
    if (r.valid) {
      out += body.substr(i, r.size);
    } else {
      base::text::AppendUtf8(out, 0xFFFD);
    }
    i += r.size;
  }
  return out;
}

bool WellFormedUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    base::text::CodePoint r = base::text::DecodeFirst(s.substr(i));
    if (!r.valid) return false;
    i += r.size;
  }
  return true;
}

// c as member names are compared ignoring case. The names looked up are ASCII, so only ASCII
// letters and the two non-ASCII characters that fold onto them (the Kelvin sign, the long s)
// need folding.
char32_t Fold(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A' + 'a';
  if (c == 0x212A) return 'k';
  if (c == 0x017F) return 's';
  return c;
}

// Whether a and b are the same member name once each character is folded.
bool EqualFolded(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    base::text::CodePoint ra = base::text::DecodeFirst(a);
    base::text::CodePoint rb = base::text::DecodeFirst(b);
    if (Fold(ra.value) != Fold(rb.value)) return false;
    a.remove_prefix(ra.size);
    b.remove_prefix(rb.size);
  }
  return a.empty() && b.empty();
}

base::Error TypeError(const Json& v, std::string_view name, std::string_view want) {
  return base::Error("cannot read " + std::string(TypeName(v)) + " into " +
                     base::text::Quote(name) + " of type " + std::string(want));
}

}  // namespace

base::Result<Json> ReadFirst(std::string_view body) {
  std::string repaired;
  if (!WellFormedUtf8(body)) {
    repaired = ReplaceBadUtf8(body);
    body = repaired;
  }
  // Only white space may precede the value; the JSON parser would skip a byte-order mark too.
  std::string_view value = body.substr(std::min(body.find_first_not_of(" \t\r\n"), body.size()));
  if (value.starts_with("\xEF\xBB\xBF")) {
    return base::Error("invalid character " + base::text::QuoteChar(0xFEFF) + " at byte " +
                       std::to_string(body.size() - value.size() + 1) + " of JSON input");
  }
  try {
    Json root;
    Builder builder(root);
    if (Json::sax_parse(body.begin(), body.end(), &builder, Json::input_format_t::json,
                        /*strict=*/false)) {
      return root;
    }
    if (builder.TooDeep()) {
      return base::Error("JSON input nested deeper than " + std::to_string(kMaxDepth) + " levels");
    }
    // The position counts the byte that failed, or one past the end when the input ran out.
    std::size_t position = builder.ErrorPosition();
    if (position == 0 || position > body.size()) return base::Error("unexpected end of JSON input");
    base::text::CodePoint r = base::text::DecodeFirst(body.substr(position - 1));
    return base::Error("invalid character " + base::text::QuoteChar(r.value) + " at byte " +
                       std::to_string(position) + " of JSON input");
  } catch (const std::exception& e) {
    return base::Error(std::string("reading JSON: ") + e.what());
  }
}

const Json* Member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto exact = object.find(name);
  if (exact != object.end()) return &*exact;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (EqualFolded(it.key(), name)) return &*it;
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

base::Status ReadString(const Json& object, std::string_view name, std::string& out) {
  const Json* v = Member(object, name);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_string()) return TypeError(*v, name, "string");
  out = v->get_ref<const std::string&>();
  return {};
}

base::Status ReadBool(const Json& object, std::string_view name, bool& out) {
  const Json* v = Member(object, name);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_boolean()) return TypeError(*v, name, "bool");
  out = v->get<bool>();
  return {};
}

}  // namespace corvan::api::json
