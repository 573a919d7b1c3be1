// What a backend operation becomes when it ends by an exception instead of a
// result: a warning for that backend, so no backend silently drops out of a
// report and no run aborts for one backend's trouble.
#pragma once

#include <exception>
#include <string_view>

#include "records/records.h"

namespace tavro {

// A Protocol error "{operation} failed: {why}": "out of memory" for
// std::bad_alloc, the exception's own text for other std::exceptions,
// "unknown error" for anything else.
BackendError failure_from_exception(std::exception_ptr error, std::string_view operation) noexcept;

}  // namespace tavro
