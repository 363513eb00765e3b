// The public header as a strict C++ host sees it.
#include "qev/qev.h"

uint32_t qev_header_cxx_check() { return qev_version(); }
