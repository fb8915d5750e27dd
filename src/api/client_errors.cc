/*
 * Turns an answer with an unexpected status, or one that can't be decoded, into an error,
 * preferring the server's text or the body's read error.
 */
#include "api/client.h"

namespace corvan::apiclient {

StatusError decodeError(const http::Response& answer) {
  auto decoded = api::DecodeErrorResponse(answer.body);
  if (decoded.ok() && !decoded.value().Error.empty()) {
    return {answer.status, decoded.value().Error};
  }
  return {answer.status, answer.statusText};
}

Error decodeFailure(const http::Response& answer, const Error& cause) {
  return Error::Wrap("decoding response", answer.bodyError ? *answer.bodyError : cause);
}

}  // namespace corvan::apiclient
