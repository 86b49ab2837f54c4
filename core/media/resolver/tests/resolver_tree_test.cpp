// Resolver lists and the "res:" resolver: the first child that can resolve a
// URL answers for it, other URLs resolve to themselves, "res:" names map to
// the program's resources.
#include "url_resolver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "kv_library_fixture.h"

namespace {

// Takes over a heap text and frees it, so a check can pass a result straight in. Null becomes
// "(none)" and can be compared like a text.
std::string take(char *text) {
    std::string out = text ? text : "(none)";
    free(text);
    return out;
}

// A resolver of one scheme that answers with a fixed text.
struct fixed_resolver {
    // Has to stay the first member: the slot functions get a url_resolver pointer and cast it back
    // to fixed_resolver.
    url_resolver z;
    const char *scheme;
    const char *answer;
};

// Keeps both texts as bare pointers, so they must outlive the resolver; the string literals used
// here do.
fixed_resolver *fixed_create(const char *scheme, const char *answer) {
    auto *me = static_cast<fixed_resolver *>(
        cwu_obj_alloc(sizeof(fixed_resolver), "cannot alloc fixed_resolver object"));
    url_resolver_init(&me->z);
    me->scheme = scheme;
    me->answer = answer;
    // rfind at position 0 is a prefix test: for scheme "a:" the URL "a:1" matches and "c:1" does
    // not. Null is ruled out first because a std::string cannot be built from it.
    me->z.can_resolve = [](url_resolver *r, const char *url) {
        auto *f = reinterpret_cast<fixed_resolver *>(r);
        return url && std::string(url).rfind(f->scheme, 0) == 0;
    };
    me->z.resolve = [](url_resolver *r, const char *) {
        return strdup(reinterpret_cast<fixed_resolver *>(r)->answer);
    };
    me->z.must_be_prepared = [](url_resolver *, const char *) { return true; };
    me->z.prepare = [](url_resolver *r, const char *) {
        return _url_holder_create(reinterpret_cast<fixed_resolver *>(r)->answer);
    };
    return me;
}

// Two children share the scheme "a:", so the text "second" would show up if the list did not stop
// at its first match.
TEST(ResolverList, FirstChildThatCanResolveAnswers) {
    url_resolver_list *list = url_resolver_list_create();
    fixed_resolver *a = fixed_create("a:", "first");
    fixed_resolver *a2 = fixed_create("a:", "second");
    fixed_resolver *b = fixed_create("b:", "bee");
    for (auto *r : {a, a2, b}) {
        url_resolver_list_add(list, &r->z);
        EXPECT_EQ(r->z._parent, &list->z);
        EXPECT_EQ(url_resolver_get_root(&r->z), &list->z);
        // The list holds its own reference by now, so the children live on until the list goes.
        cwu_obj_release(r);
    }
    url_resolver *root = &list->z;
    struct Case {
        const char *url;
        bool can;
        const char *resolved;
        bool prepared;
    } cases[] = {
        {"a:1", true, "first", true},
        {"b:1", true, "bee", true},
        {"c:1", false, "c:1", false},
    };
    // No child matches "c:1": the list answers with a copy of the URL itself, and prepare gives a
    // plain holder of it, which is resolved from the start.
    for (const auto &c : cases) {
        EXPECT_EQ(root->can_resolve(root, c.url), c.can) << c.url;
        EXPECT_EQ(take(root->resolve(root, c.url)), c.resolved) << c.url;
        EXPECT_EQ(root->must_be_prepared(root, c.url), c.prepared) << c.url;
        url_holder *holder = root->prepare(root, c.url);
        EXPECT_TRUE(url_holder_is_resolved(holder));
        EXPECT_EQ(take(url_holder_resolved_url(holder)), c.resolved) << c.url;
        cwu_obj_release(holder);
    }
    EXPECT_FALSE(root->can_resolve(root, nullptr));
    EXPECT_EQ(root->resolve(root, nullptr), nullptr);
    EXPECT_FALSE(root->must_be_prepared(root, nullptr));
    cwu_obj_release(list);
}

TEST(ResolverListDeath, ChildWithAParentIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The first add sets the child's _parent, so the second stops at the assertion before the
    // other list is changed. The pattern is the text of that assertion.
    EXPECT_DEATH(
        {
            url_resolver_list *one = url_resolver_list_create();
            url_resolver_list *two = url_resolver_list_create();
            url_resolver_res *child = url_resolver_res_create();
            url_resolver_list_add(one, &child->z);
            url_resolver_list_add(two, &child->z);
        },
        "!r->_parent");
}

class ResResolver : public ::testing::Test {
  protected:
    fixture::TempDir dir;
    url_resolver_res *res = nullptr;
    void SetUp() override {
        // Resources are looked up in the temporary directory, which holds just two of the files
        // named in the resolver's table.
        setenv("KELVORAN_RESOURCE_DIR", dir.path.c_str(), 1);
        std::ofstream(dir / "StayTuned.jpg") << "jpeg";
        std::ofstream(dir / "kelvoran-studio-shadow-1024x1024.png") << "png";
        res = url_resolver_res_create();
    }
    void TearDown() override {
        cwu_obj_release(res);
        unsetenv("KELVORAN_RESOURCE_DIR");
    }
    std::string resolve(const char *url) { return take(res->z.resolve(&res->z, url)); }
};

TEST_F(ResResolver, NamesResolveToTheirResourcesFileUrls) {
    EXPECT_EQ(resolve("res:StayTuned"), "file://" + dir.path + "/StayTuned.jpg");
    EXPECT_EQ(resolve("res:app-icon"),
              "file://" + dir.path + "/kelvoran-studio-shadow-1024x1024.png");
    EXPECT_EQ(resolve("res:BeginShortly"), "(none)"); // in the table, resource missing
    EXPECT_EQ(resolve("res:nothing"), "(none)");      // not in the table
    // The name is compared whole with the table entries, so a path never gets as far as the
    // resource directory.
    EXPECT_EQ(resolve("res:../StayTuned.jpg"), "(none)");
    EXPECT_EQ(resolve("mid:x"), "mid:x");
    EXPECT_EQ(resolve(nullptr), "(none)");
    EXPECT_TRUE(res->z.can_resolve(&res->z, "res:StayTuned"));
    EXPECT_FALSE(res->z.can_resolve(&res->z, "mid:StayTuned"));
    EXPECT_FALSE(res->z.must_be_prepared(&res->z, "res:StayTuned"));
}

// The image is absent at the first question and written before the second, so one holder answers
// none and then a URL. A cached answer would fail here.
TEST_F(ResResolver, HolderIsResolvedAtOnceAndAsksTheResolverEachTime) {
    url_holder *holder = res->z.prepare(&res->z, "res:BroadcastEnded");
    EXPECT_TRUE(url_holder_is_resolved(holder));
    EXPECT_EQ(holder->resolver, &res->z.z);
    EXPECT_EQ(take(url_holder_resolved_url(holder)), "(none)");
    std::ofstream(dir / "BroadcastEnded.jpg") << "jpeg";
    EXPECT_EQ(take(url_holder_resolved_url(holder)), "file://" + dir.path + "/BroadcastEnded.jpg");
    cwu_obj_release(holder);
}

} // namespace
