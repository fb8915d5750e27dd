/*
 * Builds chains of errors and searches them: wrapping joins the texts and keeps the cause, and the
 * finders walk from the outermost error inward to the first that holds an answer.
 */
#include "base/error.h"

#include <cstring>

#include "base/ascii.h"
#include "base/quote.h"

namespace corvan::base {

std::string StatusError::Text() const {
  return "server returned " + std::to_string(StatusCode) + ": " + Message;
}

Error Error::Wrap(std::string_view prefix, Error cause) {
  // Reads the cause's text before the next line moves the cause away.
  Error e(std::string(prefix) + ": " + cause.text_);
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

const StatusError* Error::FindStatus() const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->status_) return &*e->status_;
  }
  return nullptr;
}

Error Error::Reached(Reach reach) && {
  reach_ = reach;
  return std::move(*this);
}

Reach Error::FindReach() const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    // An outer mark wins: kWritten set around a kNotReached cause gives kWritten.
    if (e->reach_ != Reach::kUntold) return e->reach_;
  }
  return Reach::kUntold;
}

Error Error::Hiding(std::string_view secret) const {
  Error e(text::HideSecret(text_, secret));
  e.reach_ = reach_;
  if (status_) {
    e.status_ = *status_;
    e.status_->Message = text::HideSecret(status_->Message, secret);
  }
  // Causes are shared and const, so recursion builds a masked copy of each.
  if (cause_) e.cause_ = std::make_shared<const Error>(cause_->Hiding(secret));
  return e;
}

namespace text {

std::string ErrnoText(int err) {
  char buf[256];
  // The GNU strerror_r may return text outside buf, so its result is used.
  return LowerFirst(strerror_r(err, buf, sizeof buf));
}

}  // namespace text

}  // namespace corvan::base
