/*
 * Posts a named heartbeat with an unset time and checks in order: transport failure, then any
 * status but 200, and only then the body, as error answers have another shape.
 */
#include "api/client.h"

namespace corvan::apiclient {

Result<api::HeartbeatResponse> Client::Heartbeat(const Context& ctx,
                                                 const std::string& name) const {
  auto answer =
      post(ctx, "/api/v1/heartbeat", api::Encode(api::HeartbeatRequest{name, {}}), "heartbeat");
  if (!answer.ok()) return answer.error();
  if (answer.value().status != 200) return Error(decodeError(answer.value()));
  auto decoded = api::DecodeHeartbeatResponse(answer.value().body);
  if (!decoded.ok()) return decodeFailure(answer.value(), decoded.error());
  return decoded;
}

}  // namespace corvan::apiclient
