// The generator: a colour, a test pattern or a still image.
#include "vsource.h"

#include <cmath>

constexpr int32_t VGEN_TURN_MS = 2000; // one turn of the moving squares

static const float VGEN_SQUARE_RADIUS = 0.8f;

float vgen_pattern_angle(int32_t paint_time_ms) {
    int32_t t = paint_time_ms % VGEN_TURN_MS;
    if (t < 0)
        t += VGEN_TURN_MS;
    return (float)(t * 2.0 * M_PI / VGEN_TURN_MS);
}

void vgen_square_matrix(const float mvp[16], int32_t paint_time_ms, int32_t k, float out[16]) {
    const float angle = vgen_pattern_angle(paint_time_ms);
    const float c = std::cos(angle), s = std::sin(angle);
    const float d = k == 0 ? VGEN_SQUARE_RADIUS : -VGEN_SQUARE_RADIUS;
    // Rotation about z times the shift (d, 0, 0), column-major.
    const float rt[16] = {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, c * d, s * d, 0, 1};
    float r[16];
    for (int col = 0; col < 4; col++)
        for (int row = 0; row < 4; row++) {
            float v = 0;
            for (int i = 0; i < 4; i++)
                v += mvp[i * 4 + row] * rt[col * 4 + i];
            r[col * 4 + row] = v;
        }
    for (int i = 0; i < 16; i++)
        out[i] = r[i];
}
