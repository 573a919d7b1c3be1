#include "backends/guard.h"

#include <new>
#include <string>

#include "text/utf8.h"

namespace tavro {

BackendError failure_from_exception(std::exception_ptr error, std::string_view operation) noexcept {
  std::string why = "unknown error";
  try {
    try {
      std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
      why = "out of memory";
    } catch (const std::exception& e) {
      why = lossy_utf8(e.what());
    } catch (...) {
    }
    return BackendError::protocol(std::string(operation) + " failed: " + why);
  } catch (...) {
    // Even the message could not be built: a short fixed one needs almost
    // nothing.
    return BackendError{BackendError::Kind::Protocol, {}};
  }
}

}  // namespace tavro
