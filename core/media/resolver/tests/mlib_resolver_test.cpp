// The "mid:" resolver against a real media library over a temporary media
// folder: mids to file URLs, links followed within the hop limit (chains,
// cycles, self links), resolution that waits for files in processing, and
// the table kept in step with the library.
#include "resolver_support.h"

#include <cstdio>
#include <string>
#include <vector>

#include "mlib_link.h"
#include "url_holder.h"

using namespace rtest;

namespace {

using MidResolver = LibraryTest;

// Checks the synchronous and the waiting path against the same expected URL, since both must agree
// once the folder has been read.
TEST_F(MidResolver, MidResolvesToTheFileUrlOfItsMedium) {
    write_medium("movie1");
    start();
    EXPECT_EQ(resolve("mid:movie1"), medium_url("movie1"));
    EXPECT_EQ(resolve_async("mid:movie1"), medium_url("movie1"));
}

// A movie whose mid comes from its metadata, and a link to it made the way
// the library makes links; the file URL is checked against Python's.
TEST_F(MidResolver, LinkMadeByTheLibraryLeadsToTheMovieOfItsTarget) {
    // The space and the "#" in the name must both be percent-encoded in a file URL, which is why
    // the expected text comes from an independent implementation.
    std::string movie = media_dir() + "/take #1.mov";
    ASSERT_TRUE(fixture::make(movie, "movie", {"key.com.ambervox.media-id=cam-a"}));
    std::string want = fixture::run("python3 -c 'import pathlib,sys; "
                                    "print(pathlib.Path(sys.argv[1]).as_uri())' " +
                                    fixture::quote(movie));
    // Stops here if Python gave no file URL; otherwise the comparisons below would be made against
    // an error text or nothing.
    ASSERT_EQ(want.rfind("file:///", 0), 0u) << want;
    start();
    EXPECT_EQ(resolve("mid:cam-a"), want);
    std::string link_mid = take(mlib_create_link(lib, "mid:cam-a"));
    ASSERT_NE(link_mid, "(none)");
    // The new link has to be read by the library and reach the resolver's table before it can be
    // looked up.
    ASSERT_TRUE(settle());
    std::string link_url = "mid:" + link_mid;
    EXPECT_EQ(resolve(link_url), want);
    url_holder *holder = root()->prepare(root(), link_url.c_str());
    EXPECT_EQ(wait_resolved(holder), want);
    // One hop: the link's mid leads to mid:cam-a, and that mid names the movie itself, so only one
    // link was followed.
    EXPECT_EQ(reinterpret_cast<url_holder_recursive *>(holder)->_iterations, 1);
    cwu_obj_release(holder);
}

// A medium and a link share one mid here. The medium's file URL must come back, not the link's
// target, on both paths.
TEST_F(MidResolver, MediumWinsOverALinkOfTheSameMid) {
    write_medium("same");
    write_link("same", "file:///elsewhere/x.mov");
    start();
    EXPECT_EQ(resolve("mid:same"), medium_url("same"));
    EXPECT_EQ(resolve_async("mid:same"), medium_url("same"));
}

TEST_F(MidResolver, PercentEncodedMidIsDecodedBeforeTheLookup) {
    write_medium("cam 1");
    start();
    // Written out by hand because medium_url encodes only the "#" and would leave the space in the
    // mid as it is.
    EXPECT_EQ(resolve("mid:cam%201"), "file://" + media_dir() + "/%23cam%201.dat");
}

TEST_F(MidResolver, UnknownMidResolvesToNone) {
    write_medium("movie1");
    start();
    EXPECT_EQ(resolve("mid:nobody"), "(none)");
    EXPECT_EQ(resolve_async("mid:nobody"), "(none)");
    // An empty mid is treated like an unknown one: the answer is none, and the waiting path still
    // finishes.
    EXPECT_EQ(resolve("mid:"), "(none)");
    EXPECT_EQ(resolve_async("mid:"), "(none)");
}

TEST_F(MidResolver, SchemeIsMatchedWithoutRegardToCase) {
    write_medium("m1");
    // The link's target has an upper-case scheme as well, so the match is also checked when a link
    // is followed, not just on the URL the caller passes.
    write_link("up", "MID:m1");
    start();
    for (const char *url : {"MID:m1", "Mid:m1", "mid:m1"}) {
        EXPECT_TRUE(root()->can_resolve(root(), url)) << url;
        EXPECT_TRUE(root()->must_be_prepared(root(), url)) << url;
        EXPECT_EQ(resolve(url), medium_url("m1")) << url;
        EXPECT_EQ(resolve_async(url), medium_url("m1")) << url;
    }
    EXPECT_EQ(resolve("mid:up"), medium_url("m1"));
    EXPECT_EQ(resolve_async("mid:up"), medium_url("m1"));
    EXPECT_FALSE(root()->must_be_prepared(root(), "file:///x"));
    EXPECT_FALSE(root()->must_be_prepared(root(), nullptr));
}

TEST_F(MidResolver, UrlWithoutMidResolvesToItselfAndItsHolderAtOnce) {
    start();
    EXPECT_EQ(resolve("file:///some/where.mov"), "file:///some/where.mov");
    // A null URL gives a null text, which take turns into "(none)".
    EXPECT_EQ(take(root()->resolve(root(), nullptr)), "(none)");
    url_holder *holder = root()->prepare(root(), "phid:cam%201");
    // Checked without pumping the main queue: a URL that no child resolver handles must be
    // resolved as soon as prepare returns.
    EXPECT_TRUE(url_holder_is_resolved(holder));
    EXPECT_EQ(take(url_holder_resolved_url(holder)), "phid:cam%201");
    cwu_obj_release(holder);
}

// A chain of links L1 -> L2 -> ... -> Ln -> the medium: n hops.
struct ChainCase {
    int links;
    bool resolves;
};

// GoogleTest finds this function by its name and argument types and uses it to print the parameter
// in failure messages.
void PrintTo(const ChainCase &c, std::ostream *os) {
    *os << c.links << " links";
}

class LinkChain : public LibraryTest, public ::testing::WithParamInterface<ChainCase> {};

// With 5 links, L1 to L5 are followed and the medium is reached after 5 hops, with 6 sub-holders:
// one for the first URL and one for each hop. With 6 links the count also stops at 5 hops and 6
// sub-holders, but the medium has not been reached and the answer is none.
TEST_P(LinkChain, FollowsAtMostFiveLinks) {
    const ChainCase c = GetParam();
    write_medium("target");
    for (int i = 1; i <= c.links; i++) {
        // The last link points at the medium and the others at their successor: for 2 links, L1
        // leads to mid:L2 and L2 to mid:target.
        std::string next = i == c.links ? "mid:target" : "mid:L" + std::to_string(i + 1);
        write_link("L" + std::to_string(i), next);
    }
    start();
    std::string want = c.resolves ? medium_url("target") : "(none)";
    EXPECT_EQ(resolve("mid:L1"), want);
    url_holder *holder = root()->prepare(root(), "mid:L1");
    EXPECT_EQ(wait_resolved(holder), want);
    auto *rec = reinterpret_cast<url_holder_recursive *>(holder);
    // Asserted before any field is read through the cast, because the fields below exist only in
    // the recursive holder.
    ASSERT_EQ(holder->z.clazz, &url_holder_recursive_class);
    EXPECT_EQ(rec->_iterations, std::min(c.links, int(URL_HOLDER_MAX_HOPS)));
    EXPECT_EQ(rec->_sub_holder_list->count, rec->_iterations + 1);
    cwu_obj_release(holder);
}

INSTANTIATE_TEST_SUITE_P(Hops, LinkChain,
                         ::testing::Values(ChainCase{1, true}, ChainCase{2, true},
                                           ChainCase{5, true}, ChainCase{6, false},
                                           ChainCase{9, false}),
                         [](const auto &info) {
                             // Gives test names such as "5Links". GoogleTest requires these to be
                             // unique, so no two cases may have the same number of links.
                             return std::to_string(info.param.links) + "Links";
                         });

TEST_F(MidResolver, CycleOfTwoLinksEndsWithoutUrlAfterTheHopLimit) {
    write_link("A", "mid:B");
    write_link("B", "mid:A");
    start();
    EXPECT_EQ(resolve("mid:A"), "(none)");
    // Several at once: each ends after the limit, holding no more than the
    // limit's sub-holders.
    std::vector<url_holder *> holders;
    // All eight are prepared before the first is awaited, alternating between the two ends of the
    // cycle, starting with B.
    for (int i = 0; i < 8; i++)
        holders.push_back(root()->prepare(root(), i % 2 ? "mid:A" : "mid:B"));
    for (url_holder *holder : holders) {
        EXPECT_EQ(wait_resolved(holder), "(none)");
        auto *rec = reinterpret_cast<url_holder_recursive *>(holder);
        EXPECT_EQ(rec->_iterations, URL_HOLDER_MAX_HOPS);
        EXPECT_EQ(rec->_sub_holder_list->count, URL_HOLDER_MAX_HOPS + 1);
        // Each sub-holder is a plain step of its own, not a holder that
        // follows links by itself.
        for (int32_t i = 0; i < rec->_sub_holder_list->count; i++) {
            auto *sub = static_cast<url_holder *>(cwu_obj_list_get(rec->_sub_holder_list, i));
            EXPECT_EQ(sub->z.clazz, &url_holder_base_class);
        }
        cwu_obj_release(holder);
    }
}

// A link whose target is its own URL is not treated like the two-link cycle: instead of none, the
// answer is that same URL.
TEST_F(MidResolver, LinkToItselfResolvesToItsOwnUrl) {
    write_link("self", "mid:self");
    start();
    EXPECT_EQ(resolve("mid:self"), "mid:self");
    EXPECT_EQ(resolve_async("mid:self"), "mid:self");
}

// No resolver here handles "phid:", so the target is the final answer and comes back unchanged,
// with its %20 still encoded.
TEST_F(MidResolver, LinkToAUrlNoResolverHandlesResolvesToThatUrl) {
    write_link("ext", "phid:cam%201");
    start();
    EXPECT_EQ(resolve("mid:ext"), "phid:cam%201");
    EXPECT_EQ(resolve_async("mid:ext"), "phid:cam%201");
}

// Unlike a target that no resolver handles, this one has the "mid:" scheme, so a failed lookup
// gives none and not the target's text.
TEST_F(MidResolver, LinkToAnUnknownMidResolvesToNone) {
    write_link("dangling", "mid:gone");
    start();
    EXPECT_EQ(resolve("mid:dangling"), "(none)");
    EXPECT_EQ(resolve_async("mid:dangling"), "(none)");
}

TEST_F(MidResolver, PrepareTurnsDetectionOnAndWaitsForTheFolderToBeRead) {
    write_medium("early");
    // Without the scan the library has not read the folder, so the file exists on disk but the
    // resolver's table does not know it.
    start(false);
    EXPECT_FALSE(mlib_is_auto_detection_enabled(lib));
    EXPECT_EQ(resolve("mid:early"), "(none)"); // nothing read yet
    EXPECT_EQ(resolve_async("mid:early"), medium_url("early"));
    EXPECT_TRUE(mlib_is_auto_detection_enabled(lib));
}

TEST_F(MidResolver, PrepareWhileFilesAreInProcessingAnswersAfterTheyAreRead) {
    start();
    // Detection is switched on and settled first, so that the preparations below wait for the five
    // new files and not for the first reading of the folder.
    mlib_set_auto_detection_enabled(lib, true);
    ASSERT_TRUE(settle());
    // Several files handed to the library at once, as uploads are; the
    // preparation is made while they are still being read.
    for (int i = 0; i < 5; i++) {
        std::string mid = "new" + std::to_string(i);
        mlib_notify_added_file(lib, write_medium(mid).c_str());
    }
    // Guards the point of the test: had the library finished already, the preparations would have
    // nothing to wait for and would prove nothing.
    ASSERT_TRUE(mlib_is_processing(lib));
    std::vector<url_holder *> holders;
    for (int i = 0; i < 5; i++)
        holders.push_back(root()->prepare(root(), ("mid:new" + std::to_string(i)).c_str()));
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(wait_resolved(holders[i]), medium_url("new" + std::to_string(i)));
        cwu_obj_release(holders[i]);
    }
}

TEST_F(MidResolver, RemovedMediumNoLongerResolvesAndALinkOfItsMidTakesOver) {
    std::string medium = write_medium("m");
    write_link("m", "phid:backup");
    std::string other = write_medium("other");
    start();
    EXPECT_EQ(resolve("mid:m"), medium_url("m"));
    // The file is deleted before the library is told, so that the library finds it gone when it
    // handles the notice.
    ASSERT_EQ(unlink(medium.c_str()), 0);
    mlib_notify_removed_file(lib, medium.c_str());
    ASSERT_TRUE(settle());
    EXPECT_EQ(resolve("mid:m"), "phid:backup");
    EXPECT_EQ(resolve("mid:other"), medium_url("other"));
    ASSERT_EQ(unlink(other.c_str()), 0);
    mlib_notify_removed_file(lib, other.c_str());
    ASSERT_TRUE(settle());
    EXPECT_EQ(resolve("mid:other"), "(none)");
    // Both media are gone, and what remains in the table is the link for "m", which the medium had
    // hidden until its removal.
    EXPECT_EQ(mid_resolver->_table.count, 1);
    EXPECT_EQ(mid_resolver->_media_count, 0);
}

TEST_F(MidResolver, IgnoredTypesAreLeftOutOfTheTable) {
    write_medium("plain"); // media type 0
    write_link("lnk", "phid:x");
    url_resolver_mlib *r = url_resolver_mlib_create();
    url_resolver_mlib_set_type_ignored(r, 0, true);
    url_resolver_mlib_set_type_ignored(r, 32, false); // out of range: no change
    url_resolver_mlib_set_type_ignored(r, -2, false);
    // Only bit 0 is set, for type 0. The calls with 32 and -2 are outside the accepted range and
    // leave the mask alone.
    EXPECT_EQ(r->_type_ignored.load(), 1u);
    url_resolver_mlib_set_type_ignored(r, -1, true);
    url_resolver_mlib_set_type_ignored(r, 14, false);
    // The value -1 ignores all types at once, and clearing 14 then opens just that bit. Bit 0
    // stays set, which is why "plain" is not found through this resolver below.
    EXPECT_EQ(r->_type_ignored.load(), ~(1u << 14));
    start();
    url_resolver_mlib_attach(r, lib);
    ASSERT_TRUE(drain_main());
    EXPECT_EQ(take(r->z.resolve(&r->z, "mid:plain")), "(none)");
    EXPECT_EQ(take(r->z.resolve(&r->z, "mid:lnk")), "phid:x");
    // The fixture's own resolver watches the same library and still finds the medium: the mask
    // belongs to one resolver, not to the library.
    EXPECT_EQ(resolve("mid:plain"), medium_url("plain"));
    // TearDown detaches only the fixture's resolver, so this second one has to be detached here,
    // before the library is released.
    url_resolver_mlib_detach(r, lib);
    ASSERT_TRUE(drain_main());
    cwu_obj_release(r);
}

TEST_F(MidResolver, DetachedResolverAnswersNoneAndKeepsNoReferences) {
    write_medium("m");
    start();
    url_resolver_mlib *r = url_resolver_mlib_create();
    url_resolver_mlib_attach(r, lib);
    ASSERT_TRUE(drain_main());
    // One reference is the test's own; the other exists while the resolver is attached, and the
    // count returns to 1 after the detach.
    EXPECT_EQ(r->z.z.counter.load(), 2);
    url_resolver_mlib_detach(r, lib);
    ASSERT_TRUE(drain_main());
    EXPECT_EQ(r->z.z.counter.load(), 1);
    EXPECT_EQ(r->_mlib, nullptr);
    url_holder *holder = r->z.prepare(&r->z, "mid:m");
    // A resolver without a library must still answer its holders, with none, rather than leave the
    // caller waiting.
    EXPECT_EQ(wait_resolved(holder), "(none)");
    cwu_obj_release(holder);
    cwu_obj_release(r);
}

TEST_F(MidResolver, CallbackRunsOnTheQueueTheCallerChose) {
    write_medium("m");
    start();
    pdispatch_queue *q = pdispatch_queue_create("resolver-test");
    url_holder *holder = root()->prepare(root(), "mid:m");
    struct Seen {
        pdispatch_queue *q;
        // Atomic because the callback writes them on the chosen queue while the test reads them.
        std::atomic<int> on_queue{0}, calls{0};
    } seen;
    seen.q = q;
    holder->invoke_when_resolved(holder, q, &seen, [](void *c) {
        auto *s = static_cast<Seen *>(c);
        // The queue is noted before the call is counted: the test reads
        // on_queue as soon as it sees the call.
        if (pdispatch_get_current_queue() == s->q) s->on_queue++;
        s->calls++;
    });
    EXPECT_EQ(wait_resolved(holder), medium_url("m"));
    // The wait above has its own callback on the main queue, which may run before the one on q.
    // This second wait also keeps seen, a local variable, alive until its callback has counted the
    // call.
    ASSERT_TRUE(pdispatch_main_run_until([&] { return seen.calls.load() == 1; }, 5000));
    EXPECT_EQ(seen.on_queue.load(), 1);
    cwu_obj_release(holder);
    pdispatch_release(q);
}

TEST(MidResolverDeath, AttachingTwiceIsFatal) {
    // The threadsafe style runs the test binary again for the child process instead of continuing
    // after a plain fork, which is unreliable once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Sets the media folder's environment variable before a library is created.
    media_dir();
    EXPECT_DEATH(
        {
            _mlib *lib = mlib_create();
            url_resolver_mlib *r = url_resolver_mlib_create();
            url_resolver_mlib_attach(r, lib);
            url_resolver_mlib_attach(r, lib);
        },
        "!me->_mlib");
}

// The resolver has never been attached, so the library passed in cannot equal the attached one.
// The text expected is the assertion's own expression and must change along with it.
TEST(MidResolverDeath, DetachingFromAnotherLibraryIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    media_dir();
    EXPECT_DEATH(
        {
            _mlib *lib = mlib_create();
            url_resolver_mlib *r = url_resolver_mlib_create();
            url_resolver_mlib_detach(r, lib);
        },
        "mlib == attached");
}

} // namespace
