#include "api/errors.h"

#include <cstdarg>
#include <cstdio>

namespace qev {
namespace {

// A fixed buffer per thread: recording a failure never allocates.
thread_local char t_message[QEV_ERROR_MESSAGE_SIZE] = "";

}  // namespace

qev_status api_error(qev_status status, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::vsnprintf(t_message, sizeof t_message, format, args);
  va_end(args);
  return status;
}

}  // namespace qev

extern "C" {

QEV_API const char* qev_last_error_message(void) { return qev::t_message; }

}  // extern "C"
