// The text behind a failed call, kept per thread: which argument was wrong
// and what it may be, or what was wrong with a file.
#pragma once

#include "../include/qev/qev.h"

namespace qev {

// Formats the message of a failure of this thread (printf-style, cut to
// QEV_ERROR_MESSAGE_SIZE - 1 bytes) and returns status.
qev_status api_error(qev_status status, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

}  // namespace qev

// An argument a function does not take: names the function.
#define QEV_INVALID() ::qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "%s: an argument is NULL or out of range", __func__)
