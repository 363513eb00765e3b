/* The public header as a C99 host sees it. */
#include "qev/qev.h"

uint32_t qev_header_c99_check(void) { return qev_version(); }
