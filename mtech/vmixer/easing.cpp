// The easing curve table. All arithmetic is single precision, with the
// constants as single-precision values.
#include "easing.h"

#include <cmath>
#include <cstring>

static constexpr float _PI = 3.14159265358979f;
static constexpr float _HALF_PI = _PI / 2.0f;
// 13 pi / 2, the elastic curves' frequency.
static constexpr float _ELASTIC_W = 20.420353f;

static float _linear(float t) { return t; }

// The rising quarter of a sine, shifted so that it starts at 0: at t 0 the sine is -1 and the
// added 1 cancels it.
static float _in_sine(float t) { return std::sin((t - 1.0f) * _HALF_PI) + 1.0f; }
static float _out_sine(float t) { return std::sin(t * _HALF_PI); }
static float _in_out_sine(float t) { return 0.5f * (1.0f - std::cos(_PI * t)); }

static float _in_quad(float t) { return t * t; }
// Equals 1 - (1 - t) squared, so 0.5 gives 0.75.
static float _out_quad(float t) { return -(t * (t - 2.0f)); }
// Both branches give 0.5 at t 0.5, so the curve has no jump; the other in-out curves join at the
// same point.
static float _in_out_quad(float t) {
    if (t < 0.5f) return 2.0f * t * t;
    return -2.0f * t * t + 4.0f * t - 1.0f;
}

static float _in_cubic(float t) { return t * t * t; }
static float _out_cubic(float t) {
    float f = t - 1.0f;
    return f * f * f + 1.0f;
}
static float _in_out_cubic(float t) {
    if (t < 0.5f) return 4.0f * t * t * t;
    // Runs from -1 to 0 over the second half, so the cube term climbs from -0.5 to 0 and the
    // result from 0.5 to 1.
    float u = 2.0f * t - 2.0f;
    return 0.5f * u * u * u + 1.0f;
}

static float _in_quart(float t) { return t * t * t * t; }
static float _out_quart(float t) {
    float f = t - 1.0f;
    // The last factor is 1 - t, not t - 1, which makes the product negative as an even power
    // needs: 0.5 gives 1 - 0.0625 = 0.9375.
    return f * f * f * (1.0f - t) + 1.0f;
}
static float _in_out_quart(float t) {
    if (t < 0.5f) return 8.0f * t * t * t * t;
    float u = t - 1.0f;
    return -8.0f * u * u * u * u + 1.0f;
}

static float _in_quint(float t) { return t * t * t * t * t; }
static float _out_quint(float t) {
    float f = t - 1.0f;
    return f * f * f * f * f + 1.0f;
}
static float _in_out_quint(float t) {
    if (t < 0.5f) return 16.0f * t * t * t * t * t;
    float u = 2.0f * t - 2.0f;
    return 0.5f * u * u * u * u * u + 1.0f;
}

// The power never reaches 0: at t 0 it would be 2 to the -10, about 0.001. The exact test makes
// the curve start at 0, and _out_expo does the same for its end at 1.
static float _in_expo(float t) { return t == 0.0f ? t : std::exp2(10.0f * (t - 1.0f)); }
static float _out_expo(float t) { return t == 1.0f ? t : 1.0f - std::exp2(-10.0f * t); }
static float _in_out_expo(float t) {
    if (t == 0.0f || t == 1.0f) return t;
    if (t < 0.5f) return 0.5f * std::exp2(20.0f * t - 10.0f);
    return -0.5f * std::exp2(-20.0f * t + 10.0f) + 1.0f;
}

// The root needs t within -1 to 1; beyond that the result is NaN.
static float _in_circ(float t) { return 1.0f - std::sqrt(1.0f - t * t); }
static float _out_circ(float t) { return std::sqrt((2.0f - t) * t); }
static float _in_out_circ(float t) {
    if (t < 0.5f) return 0.5f * (1.0f - std::sqrt(1.0f - 4.0f * (t * t)));
    return 0.5f * (std::sqrt(-((2.0f * t - 3.0f) * (2.0f * t - 1.0f))) + 1.0f);
}

// Dips below zero before rising: 0.5 gives 0.125 - 0.5 = -0.375. The out version mirrors this and
// overshoots to 1.375, so callers must accept values outside 0 to 1.
static float _back(float f) { return f * f * f - f * std::sin(f * _PI); }
static float _in_back(float t) { return _back(t); }
static float _out_back(float t) { return 1.0f - _back(1.0f - t); }
static float _in_out_back(float t) {
    float u = 2.0f * t;
    if (t < 0.5f) return 0.5f * _back(u);
    // Equals 2 - 2t and runs from 1 to 0, mirroring the first half; t 0.75 gives f 0.5 and a
    // result of 1.1875.
    float f = 1.0f - (u - 1.0f);
    return 0.5f * (1.0f - _back(f)) + 0.5f;
}

// A sine whose swing doubles with each tenth of t. At t 1 the frequency of 13 pi / 2 puts the sine
// at its peak, so the curve ends at about 1.
static float _in_elastic(float t) {
    return std::sin(_ELASTIC_W * t) * std::exp2(10.0f * (t - 1.0f));
}
static float _out_elastic(float t) {
    return std::sin(-_ELASTIC_W * (t + 1.0f)) * std::exp2(-10.0f * t) + 1.0f;
}
static float _in_out_elastic(float t) {
    float u = 2.0f * t;
    if (t < 0.5f) return 0.5f * std::sin(_ELASTIC_W * u) * std::exp2(10.0f * (u - 1.0f));
    // Restarts the decaying curve at 0 for the second half, where the sine is -1 and the result is
    // 0.5, meeting the first branch.
    float v = u - 1.0f;
    return 0.5f * (std::sin(-_ELASTIC_W * (v + 1.0f)) * std::exp2(-10.0f * v) + 2.0f);
}

// Four parabolas that meet at 1 on each breakpoint; the second dips to 0.7 near t 0.545. The tests
// must stay in rising order, because each relies on the ones before it having failed.
static float _out_bounce(float t) {
    if (t < 0.36363637f) return 121.0f * t * t * 0.0625f;
    if (t < 0.72727275f) return 9.075f * t * t - 9.9f * t + 3.4f;
    if (t < 0.9f) return 12.066482f * t * t - 19.635458f * t + 8.898061f;
    return 10.8f * t * t - 20.52f * t + 10.72f;
}
static float _in_bounce(float t) { return 1.0f - _out_bounce(1.0f - t); }
// Each half runs the whole bounce at double speed and half height, the first one reversed, and
// both give 0.5 at the middle.
static float _in_out_bounce(float t) {
    if (t < 0.5f) return 0.5f * (1.0f - _out_bounce(1.0f - 2.0f * t));
    return 0.5f * _out_bounce(2.0f * t - 1.0f) + 0.5f;
}

struct _easing_row {
    const char *name;
    easing_fn fn;
};

// A row's position is the index that easing_index_of returns and the other two functions take, so
// the order must stay in step with the EASING_ values. A row left out at the end would have a null
// name, which the strcmp in the search can't take.
static const _easing_row _table[EASING_COUNT] = {
    {"unknown", nullptr},
    {"linear", _linear},
    {"easeInSine", _in_sine},
    {"easeOutSine", _out_sine},
    {"easeInOutSine", _in_out_sine},
    {"easeInQuad", _in_quad},
    {"easeOutQuad", _out_quad},
    {"easeInOutQuad", _in_out_quad},
    {"easeInCubic", _in_cubic},
    {"easeOutCubic", _out_cubic},
    {"easeInOutCubic", _in_out_cubic},
    {"easeInQuart", _in_quart},
    {"easeOutQuart", _out_quart},
    {"easeInOutQuart", _in_out_quart},
    {"easeInQuint", _in_quint},
    {"easeOutQuint", _out_quint},
    {"easeInOutQuint", _in_out_quint},
    {"easeInExpo", _in_expo},
    {"easeOutExpo", _out_expo},
    {"easeInOutExpo", _in_out_expo},
    {"easeInCirc", _in_circ},
    {"easeOutCirc", _out_circ},
    {"easeInOutCirc", _in_out_circ},
    {"easeInBack", _in_back},
    {"easeOutBack", _out_back},
    {"easeInOutBack", _in_out_back},
    {"easeInElastic", _in_elastic},
    {"easeOutElastic", _out_elastic},
    {"easeInOutElastic", _in_out_elastic},
    {"easeInBounce", _in_bounce},
    {"easeOutBounce", _out_bounce},
    {"easeInOutBounce", _in_out_bounce},
};

// The search starts at 1, so "unknown" itself isn't matched but gives EASING_UNKNOWN anyway, as do
// null and unlisted names. Letter case counts.
int easing_index_of(const char *name) {
    if (!name) return EASING_UNKNOWN;
    for (int i = 1; i < EASING_COUNT; i++)
        if (!strcmp(_table[i].name, name)) return i;
    return EASING_UNKNOWN;
}

const char *easing_name(int index) {
    if (index < 0 || index >= EASING_COUNT) return nullptr;
    return _table[index].name;
}

// Null comes back for row 0 as well as for an index out of range, so test the result before
// calling it; easing_name gives "unknown" for row 0.
easing_fn easing_function(int index) {
    if (index < 0 || index >= EASING_COUNT) return nullptr;
    return _table[index].fn;
}
