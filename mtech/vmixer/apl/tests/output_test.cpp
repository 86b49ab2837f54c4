// Outputs: the image output's paint and read-back, the framebuffer stack,
// the post-paint list, and the memory output's frames.
#include "vrender_test_util.h"

#include <gtest/gtest.h>

using namespace vrender_test;

TEST(ImageOutput, PaintsItsSourceIntoEveryPixel) {
    output o(160, 90);
    ASSERT_TRUE(o.ok());
    solid *s = solid_create(o.out(), color(255, 0, 0));
    o.set_source(&s->z);
    cwu_obj_release(s);
    picture p = o.paint_and_read(0);
    EXPECT_EQ(p.count_off(0, 0, 160, 90, {255, 0, 0, 255}, 0), 0);
}
