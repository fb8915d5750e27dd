/*
 * Encodes and posts an event, decoding the answer only when its status is 202; even a 200 comes
 * back as a StatusError.
 */
#include "api/client.h"

namespace corvan::apiclient {

Result<api::IngestResponse> Client::SendEvent(const Context& ctx,
                                              const api::EventRequest& event) const {
  auto answer = post(ctx, "/api/v1/events", api::Encode(event), "event");
  if (!answer.ok()) return answer.error();
  if (answer.value().status != 202) return Error(decodeError(answer.value()));
  auto decoded = api::DecodeIngestResponse(answer.value().body);
  if (!decoded.ok()) return decodeFailure(answer.value(), decoded.error());
  return decoded;
}

}  // namespace corvan::apiclient
