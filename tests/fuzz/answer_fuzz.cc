// Feeds bytes to the answer decoders, and builds request records from slices of them to check that
// the encoder always writes JSON that a strict parser reads back to the same texts.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/api.h"
#include "base/utf8.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace api = corvan::api;
using corvan::fuzz::Expect;
using nlohmann::json;

// Stops at the first malformed sequence; empty text passes. The loop ends only because each step
// removes r.size bytes, so DecodeFirst must report a nonzero size for malformed input too.
bool IsUTF8(std::string_view s) {
  while (!s.empty()) {
    corvan::base::text::CodePoint r = corvan::base::text::DecodeFirst(s);
    if (!r.valid) return false;
    s.remove_prefix(r.size);
  }
  return true;
}

// s as the encoder promises to carry it: each byte outside well-formed UTF-8 becomes U+FFFD.
std::string Sanitized(std::string_view s) {
  std::string out;
  while (!s.empty()) {
    corvan::base::text::CodePoint r = corvan::base::text::DecodeFirst(s);
    if (r.valid) {
      out.append(s.substr(0, r.size));
    } else {
      corvan::base::text::AppendUtf8(out, 0xFFFD);
    }
    s.remove_prefix(r.size);
  }
  return out;
}

// The encoded bytes parse as JSON with no raw byte a browser or a JavaScript reader might trip on.
json ParseEncoded(const std::string& bytes) {
  Expect(IsUTF8(bytes), "encoded JSON is not UTF-8");
  for (char c : bytes) {
    // The cast matters where char is signed: byte 0xC3 would compare as -61 and count as a control
    // character, failing valid multi-byte text.
    Expect(static_cast<unsigned char>(c) >= 0x20 && c != '<' && c != '>' && c != '&',
           "encoded JSON holds a control character or one of < > & unescaped");
  }
  Expect(bytes.find("\u2028") == std::string::npos && bytes.find("\u2029") == std::string::npos,
         "encoded JSON holds U+2028 or U+2029 unescaped");
  // The false turns exceptions off, so a syntax error gives a discarded value and the next check
  // reports it in its own words.
  json v = json::parse(bytes, nullptr, false);
  Expect(!v.is_discarded(), "encoded JSON does not parse");
  Expect(v.is_object(), "encoded record is not an object");
  return v;
}

// The name doubles as the failure message. The reference points into object, which must outlive
// it.
const json& Member(const json& object, const char* name) {
  Expect(object.is_object(), name);
  auto it = object.find(name);
  Expect(it != object.end(), name);
  return *it;
}

// Callers pass the raw input; the replacement of malformed bytes is applied here. The type is
// tested first because get would throw on a value that is not a string.
void ExpectText(const json& object, const char* name, std::string_view want) {
  const json& v = Member(object, name);
  Expect(v.is_string() && v.get<std::string>() == Sanitized(want), name);
}

// A refused body passes silently; only accepted answers are checked. The round trips compare
// decoded fields, not bytes.
void CheckDecoders(std::string_view body) {
  if (auto r = api::DecodeIngestResponse(body); r.Ok()) {
    Expect(IsUTF8(r.Value().ID) && IsUTF8(r.Value().Level), "decoded text is not UTF-8");
  }
  if (auto r = api::DecodeErrorResponse(body); r.Ok()) {
    Expect(IsUTF8(r.Value().Error) && IsUTF8(r.Value().Code), "decoded text is not UTF-8");
    // The texts were just shown to be UTF-8, so they must come back exactly, without Sanitized.
    auto again = api::DecodeErrorResponse(api::Encode(r.Value()));
    Expect(again.Ok(), "an encoded error answer does not decode");
    Expect(again.Value().Error == r.Value().Error && again.Value().Code == r.Value().Code,
           "an error answer changes on its way through the encoder");
  }
  if (auto r = api::DecodeHeartbeatResponse(body); r.Ok()) {
    Expect(IsUTF8(r.Value().Name), "decoded text is not UTF-8");
    // A request is encoded but decoded as a response, so this holds only while both use the same
    // keys and formats for name and time.
    api::HeartbeatRequest beat{r.Value().Name, r.Value().At};
    auto again = api::DecodeHeartbeatResponse(api::Encode(beat));
    Expect(again.Ok(), "an encoded heartbeat does not decode");
    Expect(again.Value().Name == beat.Name, "a heartbeat name changes on its way through");
    Expect(again.Value().At == beat.At, "a heartbeat time changes on its way through");
  }
}

// The order of the draws decides which input bytes reach which field, so reordering them changes
// what a saved input tests. Once the bytes run out, texts are empty and bools false, so short
// inputs still build a whole record.
void CheckEncoder(FuzzedDataProvider& in) {
  auto text = [&in] { return in.ConsumeRandomLengthString(256); };
  api::EventRequest e;
  e.Source = text();
  e.Title = text();
  e.Body = text();
  e.Severity = text();
  if (in.ConsumeBool()) {
    // With n drawn as 0 the list is present but empty, which must encode as [] and not as null.
    e.To.emplace();
    for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n) e.To->push_back(text());
  }
  // The right side of an assignment is evaluated first, so the value is drawn before its key. A
  // repeated key keeps the last value.
  for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n) e.Tags[text()] = text();
  if (in.ConsumeBool()) e.DedupKey = text();
  if (in.ConsumeBool()) {
    e.Metadata[text()] = text();
    e.Metadata[text()] = in.ConsumeFloatingPoint<double>();
    e.Metadata[text()] = in.ConsumeIntegral<int64_t>();
    e.Metadata[text()] = json::array({text(), nullptr, in.ConsumeBool()});
    e.Metadata[text()] = json::object({{text(), text()}});
  }
  e.Speak = in.ConsumeBool();
  e.Level = text();
  e.URL = text();
  if (in.ConsumeBool()) {
    // Braces evaluate left to right, which keeps the draws in a fixed order; function arguments
    // would not.
    e.Ack = api::AckPolicy{
        text(), in.ConsumeIntegral<int64_t>(), {text()}, in.ConsumeIntegral<int64_t>()};
  }
  if (in.ConsumeBool()) {
    api::DecisionRequest d;
    d.Actions = std::vector<std::string>{text(), text()};
    d.Callback = text();
    // Text that is no time leaves ExpiresAt at its default, though its bytes are consumed.
    if (auto t = api::ParseTime(text()); t.Ok()) d.ExpiresAt = t.Value();
    e.Decision = d;
  }

  const json v = ParseEncoded(api::Encode(e));
  ExpectText(v, "source", e.Source);
  ExpectText(v, "title", e.Title);
  ExpectText(v, "body", e.Body);
  ExpectText(v, "severity", e.Severity);
  // The key is required even when no list was given; it then holds null.
  const json& to = Member(v, "to");
  if (e.To) {
    Expect(to.is_array() && to.size() == e.To->size(), "to is not the list given");
    for (std::size_t i = 0; i < e.To->size(); ++i) {
      Expect(to[i] == Sanitized((*e.To)[i]), "an entry of to changed");
    }
  } else {
    Expect(to.is_null(), "an absent to is not null");
  }
  // A key that is set but empty must still be written, whereas level and url are looked for only
  // when not empty.
  if (e.DedupKey) ExpectText(v, "dedup_key", *e.DedupKey);
  if (!e.Level.empty()) ExpectText(v, "level", e.Level);
  if (!e.URL.empty()) ExpectText(v, "url", e.URL);
  if (e.Ack) ExpectText(Member(v, "ack"), "interval", e.Ack->Interval);
  if (e.Decision) ExpectText(Member(v, "decision"), "callback", e.Decision->Callback);

  ParseEncoded(api::Encode(api::ErrorResponse{text(), text()}));
}

}  // namespace

// The same bytes serve twice, first whole as an answer body, then as the source of the record's
// fields. A broken check aborts inside Expect, so returning means that all held.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckDecoders(std::string_view(reinterpret_cast<const char*>(data), size));
  FuzzedDataProvider in(data, size);
  CheckEncoder(in);
  return 0;
}
