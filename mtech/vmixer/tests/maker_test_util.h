// Helpers of the maker tests: a maker reference released at the end of a
// test, typed access to a property's slot by name, and props reading from a
// text.
#pragma once

#include "vmaker.h"
#include "vmixer_test_util.h"

#include <gtest/gtest.h>

#include <string>

namespace vmix_test {

struct maker_ref {
    vmaker *m;
    explicit maker_ref(vmaker *p) : m(p) {}
    explicit maker_ref(const char *type) : m(vmaker_create_by_type(type)) {}
    maker_ref(const maker_ref &) = delete;
    maker_ref &operator=(const maker_ref &) = delete;
    ~maker_ref() {
        if (m) cwu_obj_release(m);
    }
};

template <typename T> T &at(vmaker *m, const char *name) {
    int32_t i = vmaker_find_prop(m, name);
    EXPECT_GE(i, 0) << name;
    return *static_cast<T *>(vmaker_prop_value(m, i < 0 ? 0 : i));
}

inline int read_props(vmaker *m, const std::string &xml) {
    reader r(xml);
    return m->xml_read_props(m, r);
}

} // namespace vmix_test
