#!/usr/bin/env python3
"""Reference values of the easing curves, computed from their formulas in
single precision: every intermediate result is rounded to float32, and the
library functions are applied to float32 arguments and rounded back.

Prints one line per point: curve index, t (as %.9g) and the eased value
(as %.9g). The curve order is that of the easing table, from index 1."""
import math
import struct


def f(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


PI = f(math.pi)
HALF_PI = f(PI / 2)
W = f(13 * math.pi / 2)


def mul(*xs):
    r = xs[0]
    for x in xs[1:]:
        r = f(r * x)
    return r


def sin(x):
    return f(math.sin(f(x)))


def cos(x):
    return f(math.cos(f(x)))


def exp2(x):
    return f(2.0 ** f(x))


def sqrt(x):
    return f(math.sqrt(f(x)))


def back(v):
    return f(mul(v, v, v) - mul(v, sin(mul(v, PI))))


def out_bounce(t):
    if t < f(4 / 11):
        return mul(f(121 / 16), t, t)
    if t < f(8 / 11):
        return f(f(mul(f(363 / 40), t, t) - mul(f(99 / 10), t)) + f(17 / 5))
    if t < f(0.9):
        return f(f(mul(f(4356 / 361), t, t) - mul(f(35442 / 1805), t)) + f(16061 / 1805))
    return f(f(mul(f(54 / 5), t, t) - mul(f(513 / 25), t)) + f(268 / 25))


def in_out_expo(t):
    if t == 0 or t == 1:
        return t
    if t < 0.5:
        return mul(0.5, exp2(f(20 * t) - 10))
    return f(mul(-0.5, exp2(f(-20 * t) + 10)) + 1)


def in_out_back(t):
    u = f(2 * t)
    if t < 0.5:
        return mul(0.5, back(u))
    v = f(1 - f(u - 1))
    return f(mul(0.5, f(1 - back(v))) + 0.5)


def in_out_elastic(t):
    u = f(2 * t)
    if t < 0.5:
        return mul(0.5, sin(mul(W, u)), exp2(mul(10, f(u - 1))))
    v = f(u - 1)
    return mul(0.5, f(mul(sin(mul(-W, f(v + 1))), exp2(mul(-10, v))) + 2))


CURVES = [
    lambda t: t,
    lambda t: f(sin(mul(f(t - 1), HALF_PI)) + 1),
    lambda t: sin(mul(t, HALF_PI)),
    lambda t: mul(0.5, f(1 - cos(mul(PI, t)))),
    lambda t: mul(t, t),
    lambda t: f(-mul(t, f(t - 2))),
    lambda t: mul(2, t, t) if t < 0.5 else f(f(mul(-2, t, t) + mul(4, t)) - 1),
    lambda t: mul(t, t, t),
    lambda t: f(mul(f(t - 1), f(t - 1), f(t - 1)) + 1),
    lambda t: mul(4, t, t, t) if t < 0.5 else f(mul(0.5, f(2 * t - 2), f(2 * t - 2), f(2 * t - 2)) + 1),
    lambda t: mul(t, t, t, t),
    lambda t: f(mul(f(1 - t), f(t - 1), f(t - 1), f(t - 1)) + 1),
    lambda t: mul(8, t, t, t, t) if t < 0.5 else f(mul(-8, f(t - 1), f(t - 1), f(t - 1), f(t - 1)) + 1),
    lambda t: mul(t, t, t, t, t),
    lambda t: f(mul(f(t - 1), f(t - 1), f(t - 1), f(t - 1), f(t - 1)) + 1),
    lambda t: mul(16, t, t, t, t, t) if t < 0.5 else f(mul(0.5, *([f(2 * t - 2)] * 5)) + 1),
    lambda t: t if t == 0 else exp2(mul(10, f(t - 1))),
    lambda t: t if t == 1 else f(1 - exp2(mul(-10, t))),
    in_out_expo,
    lambda t: f(1 - sqrt(f(1 - mul(t, t)))),
    lambda t: sqrt(mul(f(2 - t), t)),
    lambda t: (mul(0.5, f(1 - sqrt(f(1 - mul(4, t, t))))) if t < 0.5
               else mul(0.5, f(sqrt(-mul(f(2 * t - 3), f(2 * t - 1))) + 1))),
    back,
    lambda t: f(1 - back(f(1 - t))),
    in_out_back,
    lambda t: mul(sin(mul(W, t)), exp2(mul(10, f(t - 1)))),
    lambda t: f(mul(sin(mul(-W, f(t + 1))), exp2(mul(-10, t))) + 1),
    in_out_elastic,
    lambda t: f(1 - out_bounce(f(1 - t))),
    out_bounce,
    lambda t: (mul(0.5, f(1 - out_bounce(f(1 - f(2 * t))))) if t < 0.5
               else f(mul(0.5, out_bounce(f(f(2 * t) - 1))) + 0.5)),
]

# Every twentieth, the bounce breakpoints and points close around them.
POINTS = sorted({f(i / 40) for i in range(41)} |
                {f(x) for x in (4 / 11, 8 / 11, 0.9, 2 / 11, 4 / 11 - 1e-4, 8 / 11 + 1e-4,
                                0.9 - 1e-4, 0.45, 0.55, 0.499, 0.501, 0.01, 0.99)})

for index, curve in enumerate(CURVES, start=1):
    for t in POINTS:
        print('%d %.9g %.9g' % (index, t, curve(t)))
