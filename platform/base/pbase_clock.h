// Monotonic clock of the platform: nanoseconds from an arbitrary fixed point,
// not changed by wall-clock adjustments.
#pragma once

#include <cstdint>

uint64_t pbase_monotonic_ns(void);
