// Media time tables: the map from the production's reference clock (x, refts)
// onto one recorded track's media clock (y, mts), both in microseconds.
//
// The table is a list of points added in time order; between two points the
// map is linear, before the first and from the last point on it runs with
// slope 1. Each map direction keeps the segment it used last, so a run of
// nearby conversions costs a constant number of steps.
//
// Sessions last hours and journals come from outside, so every intermediate
// is formed in 128 bits and results that do not fit 64 bits are clamped to
// the int64 range instead of wrapping.
//
// A table is used by one thread at a time: the maps move their caches.
#pragma once

#include <cstdint>

#include "cwutil_obj.h"

struct mtt_point {
    int64_t x; // refts
    int64_t y; // mts
};

struct media_time_table {
    cwu_obj z;
    int32_t forward_segment; // cache of mtt_map
    int32_t inverse_segment; // cache of mtt_unmap
    mtt_point *points;       // in the order they were added
    int32_t count;
    int32_t max;
    cwu_obj_dealloc_fn super_dealloc;
};

// The least-squares fit of a table: its slope and the largest distance of a
// point from the fitted line.
struct mtt_fit {
    double slope;
    int64_t err_max;
};

extern const cwu_class media_time_table_class;

// A new empty table (one reference, both caches 0).
media_time_table *mtt_create(void);
void mtt_init(media_time_table *me);

void mtt_add_point(media_time_table *me, int64_t x, int64_t y);

// y for a reference time x; x itself for an empty table.
int64_t mtt_map(media_time_table *me, int64_t x);
// x for a media time y; y itself for an empty table.
int64_t mtt_unmap(media_time_table *me, int64_t y);

// A new two-point table on the least-squares line of the points, through the
// first point; null for fewer than two points. The caller owns the result.
// When all points share one reference time the deviation from slope 1 is
// taken as 0.
media_time_table *mtt_create_linear(const media_time_table *me);
// The slope of the fitted line (0 for fewer than two points; 1 when all
// points share one reference time) and the largest |y - fit(x)|.
void mtt_get_linear_fit(const media_time_table *me, mtt_fit *fit);

// Prints every point as "time since the first point<TAB>drift from slope 1"
// on the standard output.
void mtt_dump(const media_time_table *me);
// Prints "slope=%.6f" of the fit's slope - 1 and "err_max=%lld".
void mtt_print_fit(const mtt_fit *fit);
