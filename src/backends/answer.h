// The one road from an HTTP exchange to what an adapter works with: the
// answer parsed as JSON, or the BackendError that says why there is none.
// Every adapter reports failed exchanges the same way through here.
#pragma once

#include <expected>
#include <initializer_list>
#include <string_view>

#include "backends/http.h"
#include "backends/json_read.h"
#include "records/records.h"

namespace tavro {

// Credentials an adapter sent, to be masked out of anything a service says.
using Secrets = std::initializer_list<std::string_view>;

// Turns a failed exchange into Unreachable (transport) or Protocol
// ("HTTP {code}: {first 200 characters of the body}"). The `secrets` are
// masked in the whole body before it is cut, so no part of one survives.
BackendError http_error(HttpFailure failure, Secrets secrets = {});

// The error of a failed exchange with `service` ("Joplin", "SurrealDB",
// "Vertex"): a body that broke off after the final answer's headers is
// "bad JSON from {service}: …", one refused for its size "answer from
// {service} too large: …", anything else is http_error's; `secrets` are
// masked out.
BackendError exchange_error(HttpFailure failure, std::string_view service, Secrets secrets);

// "bad JSON from {service}: {fault}", for a fault met while reading an answer.
BackendError bad_json(std::string_view service, std::string_view fault);

// The answer of a good exchange indexed into `doc` for reading; otherwise
// the exchange's error, or "bad JSON from {service}: …" when the body is
// not JSON at all (faults met later, while an adapter reads, are reported
// the same way through bad_json).
std::expected<void, BackendError> read_answer(std::expected<HttpResponse, HttpFailure> exchange,
                                              std::string_view service, Secrets secrets, JsonDoc& doc);

}  // namespace tavro
