#include "media_time_table.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "cwutil_locale.h"
#include "cwutil_obj_list.h"

const cwu_class media_time_table_class = {"media_time_table", nullptr};

typedef __int128 i128;
typedef unsigned __int128 u128;

// Beyond this magnitude a quotient cannot come back into the int64 range
// once a 64-bit value is added to it; larger ones are clamped to it.
static const u128 _quotient_clamp = u128(1) << 66;

static int64_t _clamp64(i128 v) {
    if (v > i128(INT64_MAX)) return INT64_MAX;
    if (v < i128(INT64_MIN)) return INT64_MIN;
    return int64_t(v);
}

static u128 _magnitude(i128 v) { return v < 0 ? u128(0) - u128(v) : u128(v); }

// base + a * b / c with the quotient truncated toward zero. |a| and |b| are
// below 2^64, so their product fits 128 bits unsigned; c is not 0.
static int64_t _add_mul_div(int64_t base, i128 a, i128 b, i128 c) {
    u128 q = _magnitude(a) * _magnitude(b) / _magnitude(c);
    if (q > _quotient_clamp) q = _quotient_clamp;
    bool negative = ((a < 0) != (b < 0)) != (c < 0);
    if (a == 0 || b == 0) negative = false;
    i128 signed_q = negative ? -i128(q) : i128(q);
    return _clamp64(i128(base) + signed_q);
}

static void _mtt_dealloc(void *obj) {
    media_time_table *me = static_cast<media_time_table *>(obj);
    free(me->points);
    me->points = nullptr;
    me->super_dealloc(obj);
}

void mtt_init(media_time_table *me) {
    cwu_obj_init(me);
    me->z.clazz = &media_time_table_class;
    me->forward_segment = 0;
    me->inverse_segment = 0;
    me->points = nullptr;
    me->count = 0;
    me->max = 0;
    me->super_dealloc = me->z.dealloc;
    me->z.dealloc = _mtt_dealloc;
}

media_time_table *mtt_create(void) {
    media_time_table *me = static_cast<media_time_table *>(
        cwu_obj_alloc(sizeof(media_time_table), "cannot alloc media_time_table object"));
    mtt_init(me);
    return me;
}

void mtt_add_point(media_time_table *me, int64_t x, int64_t y) {
    if (me->count >= me->max)
        me->points = static_cast<mtt_point *>(cwu_grow_items(me->points, &me->max, sizeof(mtt_point)));
    me->points[me->count++] = {x, y};
}

// The one walk of both directions: `key` picks the coordinate looked up
// (x for the map, y for the inverse), `value` the one returned.
template <int64_t mtt_point::*key, int64_t mtt_point::*value>
static int64_t _lookup(const media_time_table *me, int32_t *cache, int64_t k) {
    int32_t n = me->count;
    const mtt_point *p = me->points;
    if (n == 0) return k;
    if (k < p[0].*key) return _clamp64(i128(k) + p[0].*value - p[0].*key);
    if (k >= p[n - 1].*key) return _clamp64(i128(k) + p[n - 1].*value - p[n - 1].*key);
    // From here n >= 2: the first key is at most k and the last one above it.
    int32_t i = *cache;
    if (i < 0) i = 0;
    if (i > n - 2) i = n - 2;
    while (i > 0 && k < p[i].*key)
        i--;
    while (i < n - 2 && k >= p[i + 1].*key)
        i++;
    *cache = i;
    i128 dk = i128(p[i + 1].*key) - p[i].*key;
    // Only points out of order give a segment without length.
    if (dk == 0) return _clamp64(i128(k) + p[i].*value - p[i].*key);
    return _add_mul_div(p[i].*value, i128(k) - p[i].*key, i128(p[i + 1].*value) - p[i].*value, dk);
}

int64_t mtt_map(media_time_table *me, int64_t x) {
    return _lookup<&mtt_point::x, &mtt_point::y>(me, &me->forward_segment, x);
}

int64_t mtt_unmap(media_time_table *me, int64_t y) {
    return _lookup<&mtt_point::y, &mtt_point::x>(me, &me->inverse_segment, y);
}

// (sum + n/2) / n rounded toward minus infinity.
static i128 _rounded_mean(i128 sum, int32_t n) {
    i128 a = sum + n / 2;
    i128 q = a / n;
    if (a % n != 0 && a < 0) q -= 1;
    return q;
}

// The product a * b as a double: exact in 128 bits while both factors are
// below 2^62, else in long double (deviations that large only come from
// hostile journals).
static double _product(i128 a, i128 b) {
    const i128 limit = i128(1) << 62;
    if (a > -limit && a < limit && b > -limit && b < limit) return double(a * b);
    return double((long double)a * (long double)b);
}

media_time_table *mtt_create_linear(const media_time_table *me) {
    int32_t n = me->count;
    if (n < 2) return nullptr;
    const mtt_point *p = me->points;
    i128 x0 = p[0].x;
    i128 y0 = p[0].y;
    // u: time since the first point; v: drift from slope 1.
    i128 sum_u = 0;
    i128 sum_v = 0;
    for (int32_t k = 1; k < n; k++) {
        i128 u = p[k].x - x0;
        sum_u += u;
        sum_v += (p[k].y - y0) - u;
    }
    i128 mean_u = _rounded_mean(sum_u, n);
    i128 mean_v = _rounded_mean(sum_v, n);
    double e = 0;
    double f = 0;
    for (int32_t k = 0; k < n; k++) {
        i128 u = p[k].x - x0;
        i128 v = (p[k].y - y0) - u;
        e += _product(u - mean_u, u - mean_u);
        f += _product(v - mean_v, u - mean_u);
    }
    // All points at one reference time: no slope can be fitted, the drift
    // is taken as flat.
    double s = e == 0 ? 0.0 : (f / n) / (e / n);
    i128 span = p[n - 1].x - x0;
    double drift = std::trunc(s * double(span));
    // A drift beyond the int64 range only comes from hostile points; clamp
    // before converting (the sum is clamped again below).
    if (!(drift < 9.2e18)) drift = 9.2e18;
    if (!(drift > -9.2e18)) drift = -9.2e18;
    media_time_table *linear = mtt_create();
    mtt_add_point(linear, p[0].x, p[0].y);
    mtt_add_point(linear, p[n - 1].x, _clamp64(y0 + span + i128(int64_t(drift))));
    return linear;
}

void mtt_get_linear_fit(const media_time_table *me, mtt_fit *fit) {
    fit->slope = 0;
    fit->err_max = 0;
    media_time_table *linear = mtt_create_linear(me);
    if (!linear) return;
    i128 err_max = 0;
    for (int32_t k = 0; k < me->count; k++) {
        i128 err = i128(me->points[k].y) - mtt_map(linear, me->points[k].x);
        if (err < 0) err = -err;
        if (err > err_max) err_max = err;
    }
    fit->err_max = _clamp64(err_max);
    const mtt_point *q = linear->points;
    i128 dx = i128(q[1].x) - q[0].x;
    i128 dy = i128(q[1].y) - q[0].y;
    fit->slope = dx == 0 ? 1.0 : double(dy) / double(dx);
    cwu_obj_release(linear);
}

void mtt_dump(const media_time_table *me) {
    if (me->count == 0) return;
    const mtt_point *p = me->points;
    for (int32_t k = 0; k < me->count; k++) {
        i128 u = i128(p[k].x) - p[0].x;
        i128 drift = (i128(p[k].y) - p[0].y) - u;
        printf("%lld\t%lld\n", (long long)_clamp64(u), (long long)_clamp64(drift));
    }
}

void mtt_print_fit(const mtt_fit *fit) {
    cwu_printf_c("slope=%.6f\n", fit->slope - 1);
    cwu_printf_c("err_max=%lld\n", (long long)fit->err_max);
}
