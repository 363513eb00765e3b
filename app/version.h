#pragma once

#define QEV_VERSION "0.1.0"
