/*
 * Holds the program's version string as a single macro.
 */
#pragma once

#define QEV_VERSION "0.2.0"
