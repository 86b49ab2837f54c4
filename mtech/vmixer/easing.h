// The named easing curves of shape-composition animations. Each curve maps a
// progress t (0 at the start, 1 at the end) to an eased progress, in single
// precision. Index 0 is "unknown" (no curve), 1 "linear", then Sine, Quad,
// Cubic, Quart, Quint, Expo, Circ, Back, Elastic and Bounce, each as In, Out
// and InOut.
#pragma once

typedef float (*easing_fn)(float t);

enum {
    EASING_UNKNOWN = 0,
    EASING_LINEAR = 1,
    EASING_COUNT = 32,
};

// The index of the curve named exactly so (case counts), 0 when none is.
int easing_index_of(const char *name);
// The name of an index, or null outside 0..31.
const char *easing_name(int index);
// The curve of an index, or null for 0 and outside 0..31.
easing_fn easing_function(int index);
