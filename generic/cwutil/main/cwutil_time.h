// Clocks: a monotonic clock counted from a process-wide origin taken at first
// use, the wall clock and local-time conversion.
#pragma once

#include <cstdint>
#include <ctime>

// The platform tick count read at the first use of any monotonic function.
// Ticks are nanoseconds of the platform's monotonic clock.
uint64_t cwu_time_origin(void);
// Microseconds and milliseconds since the origin.
uint64_t cwu_mtime_us(void);
uint64_t cwu_mtime_ms(void);
// Microseconds since the origin of a platform tick count (negative before it).
int64_t cwu_apl_mach_abs_time_to_us(uint64_t ticks);
// A tick duration in microseconds.
int64_t cwu_apl_mach_time_to_us(uint64_t ticks);

// Wall-clock seconds since 1970, whole and with the microsecond part.
int64_t cwu_wtime_s(void);
double cwu_wtime_f64(void);
// Broken-down local time of wall-clock seconds; 0 or an error code.
[[nodiscard]] int cwu_wtime_to_local(int64_t seconds, struct tm *out);
