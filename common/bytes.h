// The little-endian byte vocabulary lives in base/bytes.h, below both the platform and the
// common layer; this include keeps working for the code above.
#pragma once

#include "base/bytes.h"
