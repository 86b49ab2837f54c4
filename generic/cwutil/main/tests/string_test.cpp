#include "cwutil_string.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

TEST(CwuString, CreateCopiesTheTextIntoTheObject) {
    char text[] = "#abc.mov";
    cwu_string *s = cwu_string_create(text);
    text[0] = 'X';
    EXPECT_STREQ(s->str, "#abc.mov");
    EXPECT_EQ(s->z.clazz, &cwu_string_class);
    EXPECT_STREQ(s->z.clazz->name, "cwu_string");
    EXPECT_EQ(s->z.clazz->super_class, &cwu_obj_class);
    // The copy sits in the same heap block, right behind the record.
    EXPECT_EQ(s->str, reinterpret_cast<const char *>(s + 1));
    EXPECT_EQ(s->z.counter.load(), 1);
    cwu_obj_release(s);
}

TEST(CwuString, InlineCapacityStartsEmptyOrNull) {
    cwu_string *s = _cwu_string_create(16);
    EXPECT_STREQ(s->str, "");
    cwu_obj_release(s);
    s = _cwu_string_create(0);
    EXPECT_EQ(s->str, nullptr);
    cwu_obj_release(s);
}

TEST(CwuString, FormattedTextIsComplete) {
    std::string big(10000, 'z');
    cwu_string *s = cwu_string_create_f("%s-%d-%s", "a", -42, big.c_str());
    EXPECT_EQ(std::string(s->str), "a--42-" + big);
    cwu_obj_release(s);
}

// A destroy hook that records the text it sees when the object goes.
int g_freed = 0;
void _counting_free(void *obj) {
    g_freed++;
    cwu_obj_free(obj);
}

TEST(CwuString, NoCopyWithFreeFlagFreesTheTextWithTheLastReference) {
    char *text = strdup("owned");
    cwu_string *s = cwu_string_create_no_copy(text, true);
    EXPECT_EQ(s->str, text);
    cwu_obj_retain(s);
    cwu_obj_release(s);
    EXPECT_STREQ(s->str, "owned");
    // The last release frees both; ASan reports a leak or a double free if not.
    cwu_obj_release(s);
}

TEST(CwuString, NoCopyWithoutFreeFlagLeavesTheTextAlone) {
    char text[] = "kept";
    cwu_string *s = cwu_string_create_no_copy(text, false);
    EXPECT_EQ(s->str, text);
    s->z.dealloc = _counting_free;
    g_freed = 0;
    cwu_obj_release(s);
    EXPECT_EQ(g_freed, 1);
    EXPECT_STREQ(text, "kept");
}

TEST(CwuStringDeathTest, NullContentIsFatal) {
    EXPECT_EXIT(cwu_string_create(nullptr), testing::ExitedWithCode(1),
                "cannot create cwu_string with NULL content");
    EXPECT_EXIT(cwu_string_create_no_copy(nullptr, true), testing::ExitedWithCode(1),
                "cannot create cwu_string with NULL content");
}

} // namespace
