// Filter trees as a journal holds them (flt elements with their inputs and
// props), read, bound to the video context, loaded, and installed by the
// makers into an image output: painted at fixed paint times, the pictures
// show what the trees say. The inputs are fed through the context with
// distinct solid colours or the orientation picture; expected pictures come
// from the trees' own values and the pure geometry of the filters.
#include "fuzz/vmixer_flt_tree.h"
#include "overlay_test_images.h"
#include "vcompo_geometry.h"
#include "vgl_matrix.h"
#include "vfilter_compositions.h"
#include "vfilter_overlays.h"
#include "vfilter_transitions.h"
#include "vmaker_def.h"
#include "voverlay_geometry.h"
#include "vrender_install.h"
#include "vrender_test_util.h"
#include "vsource.h"
#include "vtransition_geometry.h"

#include "cwutil_coding.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

using namespace vrender_test;

namespace {

constexpr int W = 320, H = 180;
constexpr float ASPECT = 16.0f / 9.0f;
constexpr int32_t T0 = 1000; // paint time of the first programme (ms)

// The pictures fed into inputs 0 to 5.
const rgba INPUT_COLOURS[] = {{200, 40, 40, 255},  {30, 70, 210, 255}, {40, 170, 90, 255},
                              {230, 200, 20, 255}, {90, 90, 90, 255},  {10, 220, 230, 255}};
constexpr int FED_INPUTS = int(std::size(INPUT_COLOURS));
const rgba BLACK = {0, 0, 0, 255};
// The logo (40 x 20) and the generator's still image (32 x 18) files.
const rgba LOGO = {250, 130, 0, 255}, STILL = {120, 0, 160, 255};
constexpr float LOGO_DISPLAY_ASPECT = 2.0f;

// a (1 - p) + b p per channel, rounded: the cross-fade's blend.
rgba mix(rgba a, rgba b, float p) {
    auto m = [p](uint8_t x, uint8_t y) { return uint8_t(std::lround(x * (1 - p) + y * p)); };
    return {m(a.r, b.r), m(a.g, b.g), m(a.b, b.b), 255};
}

// A journal fixture of the template side: under KV_SOURCE_DIR when the test
// driver sets it, else in the source folder this program was built from, so
// that it also runs by itself from any folder. A missing file fails the test.
std::string fixture(const char *name) {
    const char *root = getenv("KV_SOURCE_DIR");
    const std::string path =
        (root ? std::string(root) + "/mtech/vmixer/tests/data" : std::string(KV_VMIXER_TEST_DATA)) +
        "/" + name;
    std::ifstream in(path, std::ios::binary);
    if (!in) ADD_FAILURE() << "cannot read the fixture " << path;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Trees of the journal fixtures by their place in the document.
enum {
    KINDS_INPUT_0 = 0,
    KINDS_INPUT_3 = 1,
    KINDS_GEN = 2,
    KINDS_CUT = 3,
    KINDS_CROSSFADE = 4, // 2.5 s
    KINDS_WIPE = 5,      // 0.5 s, direction 90
    KINDS_PINP = 11,     // inputs 0 and 1, pos_x -0.5, scale 0.25
    KINDS_IMAGE = 12,    // a still image of a media URL
    KINDS_LOGO = 13,     // over input 2: x 0.1, y -0.2, height 0.3, image res:logo.png
    NESTED_CUT_OF_INPUT_5 = 1,
};
constexpr float KINDS_CROSSFADE_DURATION = 2.5f;

// True when xmllint reads the document as well-formed XML.
bool xmllint_accepts(const std::string &xml) {
    const std::string dir = gl_test_tmpdir("journal-graph");
    if (dir.empty()) return false;
    const std::string path = dir + "/trees.xml";
    bool ok = bool(std::ofstream(path, std::ios::binary) << xml);
    if (ok) {
        const char *argv[] = {"xmllint", "--noout", path.c_str(), nullptr};
        pid_t pid = 0;
        int status = 0;
        ok = posix_spawnp(&pid, "xmllint", nullptr, nullptr, const_cast<char *const *>(argv),
                          environ) == 0 &&
             waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    remove(path.c_str());
    rmdir(dir.c_str());
    return ok;
}

// A journal-shaped document of one tree written here, checked by xmllint.
std::string document(const std::string &flt) {
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<trees>\n" + flt + "\n</trees>\n";
    EXPECT_TRUE(xmllint_accepts(xml)) << xml;
    return xml;
}

std::string input_flt(int channel) {
    return "<flt name=\"input\" channel=\"" + std::to_string(channel) + "\"/>";
}

// A props blob of 32-bit values by filter property id, little-endian, as
// the journal writes it.
std::string pblob(std::initializer_list<std::pair<int32_t, uint32_t>> values) {
    std::vector<uint8_t> bytes;
    auto put = [&bytes](uint32_t v) {
        for (int k = 0; k < 4; k++)
            bytes.push_back(uint8_t(v >> (8 * k)));
    };
    for (const auto &[id, bits] : values) {
        put(uint32_t(id));
        put(4);
        put(bits);
    }
    std::string hex(bytes.size() * 2 + 1, '\0');
    EXPECT_GT(cwu_hex_encode(bytes.data(), int(bytes.size()), hex.data(), int(hex.size())), 0);
    hex.resize(bytes.size() * 2);
    return "<props><pblob>" + hex + "</pblob></props>";
}

uint32_t bits(float f) {
    uint32_t u;
    memcpy(&u, &f, sizeof u);
    return u;
}

std::string gen_flt(int32_t bg) {
    return "<flt name=\"gen\">" + pblob({{VFILTER_P_BG_COLOR, uint32_t(bg)}}) + "</flt>";
}

// A picture in picture over two trees given as flt elements.
std::string pinp_of(const std::string &background, const std::string &inset,
                    const std::string &props) {
    return "<flt name=\"pinp\"><inputs>" + background + inset + "</inputs>" + props + "</flt>";
}

std::string pinp_flt(int background, int inset, const std::string &props) {
    return pinp_of(input_flt(background), input_flt(inset), props);
}

// The project's logo over an input, with the keyed values given.
std::string logo_flt(int input, const std::string &keys) {
    return "<flt name=\"logo\"><inputs>" + input_flt(input) + "</inputs><props>" + keys +
           "<key>image</key><image src=\"res:logo.png\"/></props></flt>";
}

// One tree of a document, bound to the test context and loaded; unbound and
// destroyed at the end.
class tree {
  public:
    explicit tree(const std::string &xml, size_t k = 0) {
        std::vector<vmaker_node_def *> all = vmix_flt::parse_document(xml.data(), xml.size());
        if (k < all.size()) {
            m_root = all[k];
            all.erase(all.begin() + std::ptrdiff_t(k));
        }
        vmix_flt::destroy_all(all);
        if (!m_root) return;
        vmaker_node_def_bind_context(m_root, gl_test_context());
        vmaker_node_def_load(m_root);
    }
    ~tree() {
        if (!m_root) return;
        vmaker_node_def_unbind_context(m_root);
        vmaker_node_def_destroy(m_root);
    }
    tree(const tree &) = delete;
    tree &operator=(const tree &) = delete;

    vmaker_node_def *get() const { return m_root; }
    vmaker *maker() const { return m_root->vmaker; }
    // Captures the values, as a tree that was on air is kept to compare the
    // next one with.
    void freeze() { vmaker_node_def_freeze(m_root); }

  private:
    vmaker_node_def *m_root = nullptr;
};

// Reads a props element into a live maker (its changed properties marked)
// and commits them to the filter linked to it; false when the element is
// not read.
bool change_and_commit(vmaker *m, const std::string &props) {
    xmlTextReaderPtr r = cwu_libxml2_open_memory(props.data(), props.size(), "props.xml");
    if (!r) return false;
    int rc = 0;
    while ((rc = cwu_libxml2_read(r)) == 1 && xmlTextReaderNodeType(r) != CWU_XML_NODE_ELEMENT) {
    }
    const bool read = rc == 1 && m->xml_read_props(m, r) == 1;
    xmlFreeTextReader(r);
    if (read) m->commit_props(m);
    return read;
}

float maker_float(const vmaker *m, const char *name) {
    const int32_t i = vmaker_find_prop(m, name);
    EXPECT_GE(i, 0) << name;
    return i >= 0 ? *static_cast<const float *>(vmaker_prop_value(m, i)) : NAN;
}

// The graph from a filter down: class names depth first, an input's number
// with it, the channels in brackets ("-" for an empty one).
std::string shape_of(const vfilter *f) {
    if (!f) return "-";
    std::string s = f->z.clazz->name;
    if (f->z.clazz == &vinput_class)
        s += "#" + std::to_string(reinterpret_cast<const vinput *>(f)->z.link.input_index);
    int32_t n = f->channel_count; // up to the last channel in use
    while (n > 0 && !f->inputs[n - 1])
        n--;
    if (n > 0) {
        s += "(";
        for (int32_t c = 0; c < n; c++)
            s += (c ? "," : "") + shape_of(f->inputs[c]);
        s += ")";
    }
    return s;
}

// Filters of the graph whose clock runs or is asked to start.
int clocks_running(const vfilter *f) {
    if (!f) return 0;
    int n = f->running || f->start_requested;
    for (int32_t c = 0; c < f->channel_count; c++)
        n += clocks_running(f->inputs[c]);
    return n;
}

// A frame position (frame units: -aspect..aspect, -1..1) through a matrix
// of the output's projection, in pixels from the top left.
struct point {
    float x, y;
};

point pixel_of_clip(const float m[16], float x, float y) {
    float c[4];
    vgl_m4_apply(m, x, y, 0, c);
    return {(c[0] / c[3] + 1) * W / 2, (1 - c[1] / c[3]) * H / 2};
}

void projection(float m[16]) {
    vgl_m4_identity(m);
    vgl_m4_scale(m, 1 / ASPECT, 1, 1);
}

bool well_inside_frame(point p, float margin = 3) {
    return p.x >= margin && p.x < W - margin && p.y >= margin && p.y < H - margin;
}

// A sample point and the colour the tree puts there.
struct sample {
    point at;
    rgba want;
    const char *what;
};

// The place of a picture in picture maker's inset at a progress of its
// flight, and its matrix through the output's projection.
struct pinp_view {
    vcompo_pinp_place q;
    float m[16];
};

pinp_view pinp_view_at(const vmaker *pinp, float progress) {
    vcompo_pinp_params p;
    p.border_thickness = maker_float(pinp, "border_thickness");
    p.corner_radius = maker_float(pinp, "corner_radius");
    p.pos_x = maker_float(pinp, "pos_x");
    p.pos_y = maker_float(pinp, "pos_y");
    p.scale = maker_float(pinp, "scale");
    p.yaw = maker_float(pinp, "yaw");
    p.pitch = maker_float(pinp, "pitch");
    p.roll = maker_float(pinp, "roll");
    p.crop_h = maker_float(pinp, "frame_crop_h");
    p.crop_v = maker_float(pinp, "frame_crop_v");
    pinp_view view;
    vcompo_pinp_place_at(&p, ASPECT, progress, false, &view.q);
    float mvp[16];
    projection(mvp);
    vcompo_pinp_matrix(mvp, &view.q, view.m);
    return view;
}

// The pixel box bounding the inset with its border.
struct pixel_box {
    point lo, hi;
    bool holds(point p, float margin) const {
        return p.x >= lo.x - margin && p.x <= hi.x + margin && p.y >= lo.y - margin &&
               p.y <= hi.y + margin;
    }
};

pixel_box inset_box(const pinp_view &view) {
    const float bw = view.q.hw + view.q.b, bh = view.q.hh + view.q.b;
    pixel_box box = {{float(W), float(H)}, {0, 0}};
    for (float u : {-1.0f, 1.0f})
        for (float v : {-1.0f, 1.0f}) {
            const point c = pixel_of_clip(view.m, u * bw, v * bh);
            box.lo = {std::min(box.lo.x, c.x), std::min(box.lo.y, c.y)};
            box.hi = {std::max(box.hi.x, c.x), std::max(box.hi.y, c.y)};
        }
    return box;
}

// Sample points of a picture in picture at a progress of its inset's flight
// (1: in place): the inset's picture well inside it, the background well
// outside its border, the border's colour in the middle of a border that is
// wide enough to hit. Inset points of an inset flying outside the frame lie
// outside it too.
std::vector<sample> pinp_samples(const vmaker *pinp, rgba background, rgba inset,
                                 float progress = 1.0f) {
    const pinp_view view = pinp_view_at(pinp, progress);
    const vcompo_pinp_place &q = view.q;
    const float *m = view.m;
    std::vector<sample> out;
    for (float u : {-0.6f, 0.0f, 0.6f})
        for (float v : {-0.6f, 0.0f, 0.6f})
            out.push_back({pixel_of_clip(m, u * q.hw, v * q.hh), inset, "inset"});
    // The ring beyond the border, and the frame's corners beyond the
    // border's bounding box.
    const float bw = q.hw + q.b, bh = q.hh + q.b;
    const pixel_box box = inset_box(view);
    for (float u : {-1.5f, 0.0f, 1.5f})
        for (float v : {-1.5f, 0.0f, 1.5f}) {
            if (u == 0 && v == 0) continue;
            const point s = pixel_of_clip(m, u * bw, v * bh);
            if (well_inside_frame(s)) out.push_back({s, background, "around the inset"});
        }
    for (point c : {point{4, 4}, point{W - 5.0f, 4}, point{4, H - 5.0f}, point{W - 5.0f, H - 5.0f}})
        if (!box.holds(c, 3)) out.push_back({c, background, "frame corner"});
    // The border, when it is at least 4 px wide.
    const point in = pixel_of_clip(m, q.hw, 0), outer = pixel_of_clip(m, bw, 0);
    if (outer.x - in.x >= 4) {
        const int32_t border = *static_cast<const int32_t *>(
            vmaker_prop_value(pinp, vmaker_find_prop(pinp, "border_color")));
        out.push_back({pixel_of_clip(m, (q.hw + bw) / 2, 0), rgba_of(border), "border"});
    }
    return out;
}

// Pixels off the sample points' colours (by more than 1 LSB), each reported
// unless `quiet`.
int count_off_samples(const picture &p, const std::vector<sample> &samples, bool quiet = false) {
    int n = 0;
    for (const sample &s : samples) {
        const rgba got = p.at(int(s.at.x), int(s.at.y));
        if (diff(got, s.want) > 1) {
            if (!quiet)
                ADD_FAILURE() << s.what << " at " << s.at.x << "," << s.at.y << ": " << got
                              << " want " << s.want;
            n++;
        }
    }
    return n;
}

// Sample points of a picture in picture whose background is another one:
// the outer inset's picture and border where they lie in the frame at the
// outer inset's progress, and the inner picture in picture's points well
// away from the outer inset.
std::vector<sample> nested_pinp_samples(const vmaker *outer, const vmaker *inner, rgba outer_inset,
                                        rgba background, rgba inner_inset, float progress) {
    std::vector<sample> out;
    for (sample s : pinp_samples(outer, BLACK, outer_inset, progress)) {
        const bool inset = !strcmp(s.what, "inset"), border = !strcmp(s.what, "border");
        if (!(inset || border) || !well_inside_frame(s.at)) continue;
        s.what = inset ? "outer inset" : "outer border";
        out.push_back(s);
    }
    const pixel_box box = inset_box(pinp_view_at(outer, progress));
    for (const sample &s : pinp_samples(inner, background, inner_inset))
        if (!box.holds(s.at, 3)) out.push_back(s);
    return out;
}

int count_outer(const std::vector<sample> &samples) {
    return int(std::count_if(samples.begin(), samples.end(),
                             [](const sample &s) { return !strncmp(s.what, "outer", 5); }));
}

// Boxes of the frame (disjoint) and the colour painted in each.
struct box {
    voverlay_rect rect;
    rgba inside;
};

// Pixels off the colour of the box they lie in, or off `outside` beyond
// every box; pixels whose centre lies within 1 px of an edge are not judged.
// Without `alpha` only the colour channels count: an image blended by its
// alpha leaves a not fully opaque alpha where it is translucent.
int count_off_boxes(const picture &p, const std::vector<box> &boxes, rgba outside,
                    bool alpha = true) {
    float mvp[16];
    projection(mvp);
    struct span {
        point a, b;
        rgba inside;
    };
    std::vector<span> spans;
    for (const box &k : boxes)
        spans.push_back({pixel_of_clip(mvp, k.rect.cx - k.rect.hw, k.rect.cy + k.rect.hh),
                         pixel_of_clip(mvp, k.rect.cx + k.rect.hw, k.rect.cy - k.rect.hh),
                         k.inside});
    int n = 0;
    for (int y = 0; y < p.height; y++)
        for (int x = 0; x < p.width; x++) {
            const float cx = x + 0.5f, cy = y + 0.5f;
            rgba want = outside;
            bool edge = false;
            for (const span &s : spans) {
                const bool in_x = (cx > s.a.x) && (cx < s.b.x);
                const bool in_y = (cy > s.a.y) && (cy < s.b.y);
                const bool near_x = std::fabs(cx - s.a.x) < 1 || std::fabs(cx - s.b.x) < 1;
                const bool near_y = std::fabs(cy - s.a.y) < 1 || std::fabs(cy - s.b.y) < 1;
                edge = edge || (near_x && (in_y || near_y)) || (near_y && in_x);
                if (in_x && in_y) want = s.inside;
            }
            if (edge) continue;
            rgba got = p.at(x, y);
            if (!alpha) got.a = want.a;
            n += diff(got, want) > 1;
        }
    return n;
}

// The rectangle of a logo maker's image.
voverlay_rect logo_rect(const vmaker *logo) {
    return voverlay_item_rect(maker_float(logo, "x"), maker_float(logo, "y"),
                              maker_float(logo, "height"), ASPECT, LOGO_DISPLAY_ASPECT);
}

// A tree of a document, and the inputs it shows (-1: none named).
struct tree_case {
    const char *name;
    std::string xml;
    size_t k;
    int input = -1; // the input shown, or a composition's background
    int inset = -1; // a picture in picture's inset
};

class JournalGraph : public testing::Test {
  protected:
    void SetUp() override {
        ctx = gl_test_context();
        ASSERT_NE(ctx, nullptr);
        ASSERT_TRUE(o.ok());
        ASSERT_TRUE(files.ok());
        vrender_install();
        for (int i = 0; i < FED_INPUTS; i++)
            ASSERT_EQ(feed(i, INPUT_COLOURS[i]), 0) << i;
        logo_url = png("logo.png", 40, 20, LOGO);
        still_url = png("still.png", 32, 18, STILL);
        ASSERT_FALSE(logo_url.empty());
        ASSERT_FALSE(still_url.empty());
        vcontext_set_url_resolver(ctx, resolve, this);
    }
    void TearDown() override {
        o.clear_source();
        if (!ctx) return;
        vcontext_set_url_resolver(ctx, nullptr, nullptr);
        vcontext_loader_barrier(ctx);
    }

    // A solid picture into an input, 32 x 18 unless told.
    [[nodiscard]] int32_t feed(int input, rgba c, int32_t width = 32, int32_t height = 18) {
        std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
        for (size_t i = 0; i < rgb.size(); i += 3) {
            rgb[i] = c.r;
            rgb[i + 1] = c.g;
            rgb[i + 2] = c.b;
        }
        const vcontext_frame_desc desc = {VCONTEXT_BUFFER_RGB, width, height, 0};
        const vcontext_frame_params params = {height, width, 1.0f};
        const void *planes[] = {rgb.data()};
        return vcontext_provide_frame(ctx, input, &desc, &params, planes);
    }

    std::string png(const char *name, int w, int h, rgba c) {
        const uint8_t px[4] = {c.r, c.g, c.b, c.a};
        return files.solid_png(name, w, h, px);
    }

    // The media project's resource and media URLs lead to the files written
    // here.
    static char *resolve(void *user, const char *url) {
        const JournalGraph *me = static_cast<const JournalGraph *>(user);
        if (!strcmp(url, "res:logo.png")) return strdup(me->logo_url.c_str());
        if (!strncmp(url, "mid:", 4)) return strdup(me->still_url.c_str());
        return strdup(url);
    }

    // Installs the tree as the programme (linked, as a journal on air is),
    // after the old one with the transition; answers the duration.
    float install(const tree &now, const tree *old = nullptr, const tree *transition = nullptr) {
        return vmaker_node_def_install(o.out(), 0, true, old ? old->get() : nullptr, now.get(),
                                       transition ? transition->get() : nullptr);
    }
    vfilter *top() const { return o.out()->input; }

    vcontext *ctx = nullptr;
    output o{W, H};
    overlay_test_files files;
    std::string logo_url, still_url;
};

} // namespace

TEST_F(JournalGraph, ASingleInputTreeShowsThatInputFullFrame) {
    const tree_case cases[] = {
        {"input 0", fixture("maker_kinds.xml"), KINDS_INPUT_0, 0},
        {"input 3 filling the frame", fixture("maker_kinds.xml"), KINDS_INPUT_3, 3},
        {"a cut over input 5 passes it through", fixture("nested.xml"), NESTED_CUT_OF_INPUT_5, 5},
    };
    std::vector<uint8_t> want(W * H * 3);
    vcontext_test_frame_pixels(want.data());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(vcontext_provide_test_frame(ctx, c.input), 0);
        tree t(c.xml, c.k);
        ASSERT_NE(t.get(), nullptr);
        EXPECT_FLOAT_EQ(install(t), 0.0f);
        EXPECT_EQ(shape_of(top()), "vinput#" + std::to_string(c.input));
        const picture p = o.paint_and_read(T0);
        int wrong = 0;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                const uint8_t *w = &want[((size_t)y * W + x) * 3];
                wrong += diff(p.at(x, y), {w[0], w[1], w[2], 255}) > 1;
            }
        EXPECT_EQ(wrong, 0);
        o.clear_source();
        ASSERT_EQ(feed(c.input, INPUT_COLOURS[c.input]), 0);
    }
}

TEST_F(JournalGraph, ASwitchBetweenInputsFollowsItsTransition) {
    const std::string kinds = fixture("maker_kinds.xml");
    struct {
        const char *name;
        std::string xml; // empty: no transition node
        size_t k;
        float duration;
        bool transition_filter;
    } cases[] = {
        {"crossfade", kinds, KINDS_CROSSFADE, KINDS_CROSSFADE_DURATION, true},
        {"crossfade of no duration",
         document("<flt name=\"crossfade\">" + pblob({{VFILTER_P_DURATION, bits(0.0f)}}) +
                  "</flt>"),
         0, 0.0f, true},
        {"cut", kinds, KINDS_CUT, 0.0f, false},
        {"no transition", "", 0, 0.0f, false},
    };
    const rgba c0 = INPUT_COLOURS[0], c1 = INPUT_COLOURS[1];
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tree from(document(input_flt(0))), to(document(input_flt(1)));
        ASSERT_NE(from.get(), nullptr);
        ASSERT_NE(to.get(), nullptr);
        std::unique_ptr<tree> transition;
        if (!c.xml.empty()) {
            transition = std::make_unique<tree>(c.xml, c.k);
            ASSERT_NE(transition->get(), nullptr);
        }
        install(from);
        EXPECT_EQ(o.paint_and_read(T0).count_off(0, 0, W, H, c0), 0);
        from.freeze();

        EXPECT_FLOAT_EQ(install(to, &from, transition.get()), c.duration);
        ASSERT_NE(top(), nullptr);
        if (c.transition_filter) {
            EXPECT_EQ(top()->z.clazz, &vfilter_cross_fade_class);
            EXPECT_TRUE(top()->auto_detach);
            EXPECT_EQ(shape_of(top()), "vfilter_cross_fade(vinput#0,vinput#1)");
        } else {
            EXPECT_EQ(shape_of(top()), "vinput#1");
        }
        // The paint times over the crossfade from the journal, from its start.
        const int32_t t1 = T0 + 40;
        const int32_t span = int32_t(KINDS_CROSSFADE_DURATION * 1000);
        for (float f : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
            const float progress =
                c.duration > 0 ? std::min(1.0f, f * span / (c.duration * 1000)) : 1.0f;
            const rgba want = mix(c0, c1, progress);
            const picture p = o.paint_and_read(t1 + int32_t(f * span));
            EXPECT_EQ(p.count_off(0, 0, W, H, want), 0)
                << "at " << f << " of the span: " << p.at(W / 2, H / 2) << " want " << want;
        }
        // The finished transition left the graph: the new tree's input is
        // the programme, and the old input was let go.
        EXPECT_EQ(top(), to.get()->linked_filter);
        EXPECT_EQ(shape_of(top()), "vinput#1");
        EXPECT_FALSE(vcontext_input_is_connected(ctx, 0));
        EXPECT_EQ(o.paint_and_read(t1 + span + 40).count_off(0, 0, W, H, c1), 0);
        o.clear_source();
    }
}

TEST_F(JournalGraph, AWipeBringsTheNewInputInAlongTheDirectionItsTreeSays) {
    const tree_case cases[] = {
        {"upwards, from the journal", fixture("maker_kinds.xml"), KINDS_WIPE},
        {"diagonal",
         document("<flt name=\"wipe\">" +
                  pblob({{VFILTER_P_DURATION, bits(1.0f)}, {VFILTER_P_DIRECTION, bits(30.0f)}}) +
                  "</flt>"),
         0},
    };
    const rgba c0 = INPUT_COLOURS[0], c1 = INPUT_COLOURS[1];
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tree from(document(input_flt(0))), to(document(input_flt(1))), wipe(c.xml, c.k);
        ASSERT_NE(wipe.get(), nullptr);
        install(from);
        o.paint(T0);
        from.freeze();
        const float d = maker_float(wipe.maker(), "duration");
        EXPECT_FLOAT_EQ(install(to, &from, &wipe), d);
        EXPECT_EQ(shape_of(top()), "vfilter_wipe(vinput#0,vinput#1)");
        // The incoming picture lies in the moving rectangle (no soft edge);
        // pixels within 1.5 px of its edge are not judged.
        vtransition_wipe_rect w;
        vtransition_wipe_rect_make(&w, ASPECT, maker_float(wipe.maker(), "direction"), 0);
        const int32_t t1 = T0 + 40;
        o.paint(t1);
        for (float p : {0.25f, 0.5f, 0.75f}) {
            float off[2];
            vtransition_wipe_offset(&w, p, off);
            const picture pic = o.paint_and_read(t1 + int32_t(p * d * 1000));
            int wrong = 0, incoming = 0;
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++) {
                    const float fx = ((x + 0.5f) / W * 2 - 1) * ASPECT - off[0];
                    const float fy = (1 - (y + 0.5f) / H * 2) - off[1];
                    const float along = w.half_length - std::fabs(fx * w.cos + fy * w.sin);
                    const float across = w.half_width - std::fabs(-fx * w.sin + fy * w.cos);
                    const float inside = std::min(along, across) * H / 2; // pixels
                    if (std::fabs(inside) < 1.5f) continue;
                    incoming += inside > 0;
                    wrong += diff(pic.at(x, y), inside > 0 ? c1 : c0) > 1;
                }
            EXPECT_EQ(wrong, 0) << "at progress " << p;
            EXPECT_GT(incoming, W * H / 8) << "at progress " << p;
            EXPECT_LT(incoming, W * H * 7 / 8) << "at progress " << p;
        }
        EXPECT_EQ(o.paint_and_read(t1 + int32_t(d * 1000)).count_off(0, 0, W, H, c1), 0);
        EXPECT_EQ(shape_of(top()), "vinput#1");
        o.clear_source();
    }
}

TEST_F(JournalGraph, AGeneratorTreeShowsItsColourOrItsImage) {
    const std::string kinds = fixture("maker_kinds.xml");
    struct {
        const char *name;
        std::string xml;
        size_t k;
        rgba want;
    } cases[] = {
        {"teal background", document(gen_flt(color(10, 200, 180))), 0, {10, 200, 180, 255}},
        {"white background", document(gen_flt(color(255, 255, 255))), 0, {255, 255, 255, 255}},
        {"the default background", kinds, KINDS_GEN, BLACK},
        {"a still image of the media", kinds, KINDS_IMAGE, STILL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tree t(c.xml, c.k);
        ASSERT_NE(t.get(), nullptr);
        install(t);
        ASSERT_NE(top(), nullptr);
        EXPECT_EQ(top()->z.clazz, &vgen_class);
        const picture p = o.paint_and_read(T0);
        EXPECT_EQ(p.count_off(0, 0, W, H, c.want), 0) << p.at(W / 2, H / 2) << " want " << c.want;
        o.clear_source();
    }
}

TEST_F(JournalGraph, APictureInPictureShowsTheInsetWhereItsGeometryPutsIt) {
    struct {
        tree_case what;
        bool border_hit; // the border is wide enough for a sample point
    } cases[] = {
        {{"from the journal", fixture("maker_kinds.xml"), KINDS_PINP, 0, 1}, false},
        {{"top right with a wide border",
          document(pinp_flt(2, 3,
                            pblob({{VFILTER_P_BORDER_COLOR, uint32_t(color(255, 0, 255))},
                                   {VFILTER_P_BORDER_THICKNESS, bits(0.1f)},
                                   {VFILTER_P_CORNER_RADIUS, bits(0.3f)},
                                   {VFILTER_P_POS_X, bits(0.45f)},
                                   {VFILTER_P_POS_Y, bits(0.4f)},
                                   {VFILTER_P_SCALE, bits(0.5f)}}))),
          0, 2, 3},
         true},
    };
    for (const auto &[c, border_hit] : cases) {
        SCOPED_TRACE(c.name);
        tree t(c.xml, c.k);
        ASSERT_NE(t.get(), nullptr);
        install(t);
        ASSERT_NE(top(), nullptr);
        EXPECT_EQ(shape_of(top()), "vfilter_pinp(vinput#" + std::to_string(c.input) + ",vinput#" +
                                       std::to_string(c.inset) + ")");
        EXPECT_FLOAT_EQ(top()->progress, 1.0f);
        const std::vector<sample> samples =
            pinp_samples(t.maker(), INPUT_COLOURS[c.input], INPUT_COLOURS[c.inset]);
        ASSERT_GE(samples.size(), 12u);
        EXPECT_EQ(std::count_if(samples.begin(), samples.end(),
                                [](const sample &x) { return !strcmp(x.what, "border"); }),
                  border_hit ? 1 : 0);
        EXPECT_EQ(count_off_samples(o.paint_and_read(T0), samples), 0);
        o.clear_source();
    }
}

TEST_F(JournalGraph, ZoomingIntoAPictureInPictureAndOutToItsInset) {
    const std::string kinds = fixture("maker_kinds.xml");
    const rgba c0 = INPUT_COLOURS[0], c1 = INPUT_COLOURS[1];
    tree camera(document(input_flt(0)));
    ASSERT_NE(camera.get(), nullptr);
    install(camera);
    EXPECT_EQ(o.paint_and_read(T0).count_off(0, 0, W, H, c0), 0);
    camera.freeze();

    // In: the multiview grows around its child 0, the programme before; its
    // inset flies in from outside the frame.
    tree pinp(kinds, KINDS_PINP);
    ASSERT_NE(pinp.get(), nullptr);
    const float d = maker_float(pinp.maker(), "duration");
    EXPECT_FLOAT_EQ(install(pinp, &camera), d);
    ASSERT_NE(top(), nullptr);
    EXPECT_EQ(top(), pinp.get()->linked_filter);
    EXPECT_EQ(top()->outside_channel, 0);
    const int32_t t1 = T0 + 40, t2 = t1 + int32_t(d * 1000);
    EXPECT_EQ(o.paint_and_read(t1).count_off(0, 0, W, H, c0), 0) << "the inset is still outside";
    const std::vector<sample> in_place = pinp_samples(pinp.maker(), c0, c1);
    EXPECT_EQ(count_off_samples(o.paint_and_read(t2), in_place), 0);
    EXPECT_EQ(clocks_running(top()), 0);
    pinp.freeze();

    // Out: the old multiview shrinks back into its child 1, then leaves.
    tree inset(document(input_flt(1)));
    ASSERT_NE(inset.get(), nullptr);
    EXPECT_FLOAT_EQ(install(inset, &pinp), d);
    ASSERT_NE(top(), nullptr);
    EXPECT_EQ(top()->z.clazz, &vfilter_pinp_class);
    EXPECT_EQ(top()->outside_channel, 1);
    EXPECT_TRUE(top()->auto_detach);
    const int32_t t3 = t2 + 40, t4 = t3 + int32_t(d * 1000);
    EXPECT_EQ(count_off_samples(o.paint_and_read(t3), in_place), 0);
    EXPECT_EQ(o.paint_and_read(t4).count_off(0, 0, W, H, c1), 0);
    EXPECT_EQ(shape_of(top()), "vinput#1");
    EXPECT_FALSE(vcontext_input_is_connected(ctx, 0));
    EXPECT_EQ(o.paint_and_read(t4 + 40).count_off(0, 0, W, H, c1), 0);
}

TEST_F(JournalGraph, ZoomingOutOfANestedPictureInPictureShowsTheInnerOneWhole) {
    const rgba c0 = INPUT_COLOURS[0], c1 = INPUT_COLOURS[1], c2 = INPUT_COLOURS[2];
    // A composition in a channel is painted through a texture of its own
    // format, its background's: input 0 comes at the frame's size, so that
    // the inner picture in picture is not enlarged from a small one.
    ASSERT_EQ(feed(0, c0, W, H), 0);
    // The inner picture in picture's inset at the bottom left, the outer
    // one's at the top right, clear of each other.
    const std::string inner =
        pinp_flt(0, 1, pblob({{VFILTER_P_POS_X, bits(-0.5f)}, {VFILTER_P_SCALE, bits(0.25f)}}));
    tree nested(document(pinp_of(inner, input_flt(2),
                                 pblob({{VFILTER_P_POS_X, bits(0.55f)},
                                        {VFILTER_P_POS_Y, bits(0.5f)},
                                        {VFILTER_P_SCALE, bits(0.3f)}}))));
    ASSERT_NE(nested.get(), nullptr);
    ASSERT_EQ(nested.get()->child_count, 2);
    const vmaker *outer_maker = nested.maker(), *inner_maker = nested.get()->children[0]->vmaker;
    install(nested);
    EXPECT_EQ(shape_of(top()), "vfilter_pinp(vfilter_pinp(vinput#0,vinput#1),vinput#2)");
    const std::vector<sample> on_air =
        nested_pinp_samples(outer_maker, inner_maker, c2, c0, c1, 1.0f);
    ASSERT_GE(count_outer(on_air), 9);
    ASSERT_GE(on_air.size() - size_t(count_outer(on_air)), 12u);
    EXPECT_EQ(count_off_samples(o.paint_and_read(T0), on_air), 0);
    nested.freeze();

    // Out to the inner one: the outer multiview shrinks back into it, its
    // inset (input 2) flying out over the new tree's own graph.
    tree now(document(inner));
    ASSERT_NE(now.get(), nullptr);
    const float d = maker_float(outer_maker, "duration");
    ASSERT_GT(d, 0.0f);
    EXPECT_FLOAT_EQ(install(now, &nested), d);
    ASSERT_NE(top(), nullptr);
    EXPECT_EQ(top()->z.clazz, &vfilter_pinp_class);
    EXPECT_EQ(top()->outside_channel, 0);
    EXPECT_TRUE(top()->auto_detach);
    ASSERT_GE(top()->channel_count, 1);
    EXPECT_EQ(top()->inputs[0], now.get()->linked_filter) << "the new tree is the background";
    EXPECT_EQ(shape_of(top()), "vfilter_pinp(vfilter_pinp(vinput#0,vinput#1),vinput#2)");
    const int32_t t1 = T0 + 40, t2 = t1 + int32_t(d * 1000);
    for (float f : {0.0f, 0.5f}) {
        SCOPED_TRACE(testing::Message() << "at " << f << " of the zoom");
        const std::vector<sample> zooming =
            nested_pinp_samples(outer_maker, now.maker(), c2, c0, c1, 1 - f);
        ASSERT_GE(count_outer(zooming), 3);
        EXPECT_EQ(count_off_samples(o.paint_and_read(t1 + int32_t(f * d * 1000)), zooming), 0);
    }

    // Once the multiview has left: the inner picture in picture, live.
    const std::vector<sample> inner_alone = pinp_samples(now.maker(), c0, c1);
    ASSERT_GE(inner_alone.size(), 12u);
    EXPECT_EQ(count_off_samples(o.paint_and_read(t2), inner_alone), 0);
    EXPECT_EQ(top(), now.get()->linked_filter);
    EXPECT_EQ(shape_of(top()), "vfilter_pinp(vinput#0,vinput#1)");
    EXPECT_FALSE(vcontext_input_is_connected(ctx, 2));
    EXPECT_EQ(count_off_samples(o.paint_and_read(t2 + 40), inner_alone), 0);
}

TEST_F(JournalGraph, AfterZoomingOutToTheInsetAChangeToItsInputShows) {
    const rgba c0 = INPUT_COLOURS[0], c1 = INPUT_COLOURS[1];
    // A 4:3 picture on input 1 shows with bands beside it, in the input's
    // fill colour; pixels within 1 px of a band's edge are not judged.
    ASSERT_EQ(feed(1, c1, 24), 0);
    const int band = (W - H * 4 / 3) / 2;
    auto count_off_pillarbox = [band, c1](const picture &p, rgba bands) {
        return p.count_off(0, 0, band - 1, H, bands) +
               p.count_off(band + 1, 0, W - band - 1, H, c1) +
               p.count_off(W - band + 1, 0, W, H, bands);
    };
    tree pinp(fixture("maker_kinds.xml"), KINDS_PINP);
    ASSERT_NE(pinp.get(), nullptr);
    install(pinp);
    EXPECT_EQ(count_off_samples(o.paint_and_read(T0), pinp_samples(pinp.maker(), c0, c1)), 0);
    pinp.freeze();

    // Out to the inset; then the multiview leaves.
    tree inset(document(input_flt(1)));
    ASSERT_NE(inset.get(), nullptr);
    const float d = maker_float(pinp.maker(), "duration");
    EXPECT_FLOAT_EQ(install(inset, &pinp), d);
    const int32_t t1 = T0 + 40, t2 = t1 + int32_t(d * 1000);
    o.paint(t1);
    EXPECT_EQ(count_off_pillarbox(o.paint_and_read(t2), BLACK), 0);
    EXPECT_EQ(shape_of(top()), "vinput#1");
    EXPECT_EQ(top(), inset.get()->linked_filter);

    // A change of the fill colour committed to the input's maker, as a
    // journal's change on air is.
    const int32_t fill = color(250, 250, 0);
    ASSERT_TRUE(
        change_and_commit(inset.maker(), pblob({{VFILTER_P_OUTER_FILL_COLOR, uint32_t(fill)}})));
    EXPECT_EQ(count_off_pillarbox(o.paint_and_read(t2 + 40), rgba_of(fill)), 0);
}

TEST_F(JournalGraph, ALogoOverAnInputShowsItsImageWhereItsRectSays) {
    const tree_case cases[] = {
        {"from the journal", fixture("maker_kinds.xml"), KINDS_LOGO, 2},
        {"top left, larger",
         document(logo_flt(4, "<key>x</key><real>-0.55</real><key>y</key><real>0.5</real>"
                              "<key>height</key><real>0.35</real>")),
         0, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tree t(c.xml, c.k);
        ASSERT_NE(t.get(), nullptr);
        install(t);
        ASSERT_NE(top(), nullptr);
        EXPECT_EQ(shape_of(top()), "vfilter_overlay(vinput#" + std::to_string(c.input) + ")");
        EXPECT_EQ(count_off_boxes(o.paint_and_read(T0), {{logo_rect(t.maker()), LOGO}},
                                  INPUT_COLOURS[c.input]),
                  0);
        o.clear_source();
    }
}

TEST_F(JournalGraph, InputNumbersNoProviderHasShowBlackAndTheNextTreeStillPaints) {
    const rgba c0 = INPUT_COLOURS[0], c1 = INPUT_COLOURS[1];
    struct {
        const char *name;
        std::string flt;
        std::function<int(const tree &, const picture &)> count_off;
    } cases[] = {
        {"input 11", input_flt(11),
         [](const tree &, const picture &p) { return p.count_off(0, 0, W, H, BLACK); }},
        {"input 20", input_flt(20),
         [](const tree &, const picture &p) { return p.count_off(0, 0, W, H, BLACK); }},
        {"input 1000", input_flt(1000),
         [](const tree &, const picture &p) { return p.count_off(0, 0, W, H, BLACK); }},
        {"the inset of a picture in picture", pinp_flt(0, 42, ""),
         [c0](const tree &t, const picture &p) {
             return count_off_samples(p, pinp_samples(t.maker(), c0, BLACK));
         }},
    };
    int32_t t = T0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tree bad(document(c.flt));
        ASSERT_NE(bad.get(), nullptr);
        install(bad);
        ASSERT_NE(top(), nullptr);
        EXPECT_EQ(c.count_off(bad, o.paint_and_read(t)), 0);
        bad.freeze();
        // The next programme comes as usual.
        tree good(document(input_flt(1)));
        ASSERT_NE(good.get(), nullptr);
        EXPECT_FLOAT_EQ(install(good, &bad), 0.0f);
        EXPECT_EQ(o.paint_and_read(t + 40).count_off(0, 0, W, H, c1), 0);
        o.clear_source();
        t += 1000;
    }
}

TEST_F(JournalGraph, ReinstallingTheSameTreeReusesTheGraph) {
    const std::string kinds = fixture("maker_kinds.xml");
    const tree_case cases[] = {
        {"an input", document(input_flt(3)), 0},
        {"a picture in picture", kinds, KINDS_PINP},
        {"a logo over an input", kinds, KINDS_LOGO},
    };
    const tree transition(kinds, KINDS_CROSSFADE);
    ASSERT_NE(transition.get(), nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tree first(c.xml, c.k);
        ASSERT_NE(first.get(), nullptr);
        install(first);
        const std::string shape = shape_of(top());
        const picture before = o.paint_and_read(T0);
        first.freeze();

        // The same tree read again from the journal, with a transition.
        tree again(c.xml, c.k);
        ASSERT_NE(again.get(), nullptr);
        EXPECT_FLOAT_EQ(install(again, &first, &transition), 0.0f) << "no transition is run";
        EXPECT_EQ(shape_of(top()), shape) << "no filter beyond the tree's own";
        EXPECT_EQ(clocks_running(top()), 0) << "nothing fades in or out";
        for (int32_t t : {T0 + 40, T0 + 40 + int32_t(KINDS_CROSSFADE_DURATION * 1000)}) {
            const picture p = o.paint_and_read(t);
            int changed = 0;
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++)
                    changed += diff(p.at(x, y), before.at(x, y)) > 1;
            EXPECT_EQ(changed, 0) << "at " << t;
        }
        EXPECT_EQ(shape_of(top()), shape);
        o.clear_source();
    }
}

TEST_F(JournalGraph, TheGraphHasTheShapeOfTheTree) {
    const std::string kinds = fixture("maker_kinds.xml"), nested = fixture("nested.xml");
    struct {
        const std::string &xml;
        size_t k;
        const char *shape;
    } cases[] = {
        {kinds, KINDS_INPUT_0, "vinput#0"},
        {kinds, KINDS_GEN, "vgen"},
        {kinds, 8, "vfilter_cockpit(vinput#0,vinput#1,vinput#2,vinput#3)"},
        {kinds, 9, "vfilter_flap(vinput#1,vinput#0)"},
        {kinds, 10, "vfilter_slot"},
        {kinds, KINDS_PINP, "vfilter_pinp(vinput#0,vinput#1)"},
        {kinds, KINDS_IMAGE, "vgen"},
        {kinds, KINDS_LOGO, "vfilter_overlay(vinput#2)"},
        {nested, 0,
         "vfilter_overlay(vfilter_overlay(vfilter_slot(vinput#0,vfilter_pinp(vinput#1,"
         "vfilter_flap(vinput#2,vgen)),vgen,vinput#3)))"},
        {nested, NESTED_CUT_OF_INPUT_5, "vinput#5"},
    };
    int32_t t = T0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shape);
        tree tr(c.xml, c.k);
        ASSERT_NE(tr.get(), nullptr);
        install(tr);
        EXPECT_EQ(shape_of(top()), c.shape);
        // The maker of the top filter keeps it; a node that makes no filter
        // passes its first input through.
        const vmaker_node_def *maker_of_top = tr.get();
        while (!maker_of_top->linked_filter && maker_of_top->child_count > 0)
            maker_of_top = maker_of_top->children[0];
        EXPECT_EQ(top(), maker_of_top->linked_filter);
        // Painted once and again later (no GL error on the way).
        o.paint(t);
        o.paint(t + 500);
        EXPECT_EQ(shape_of(top()), c.shape) << "nothing left the graph";
        o.clear_source();
        t += 1000;
    }
}

TEST_F(JournalGraph, ALogoFadesInOverTheProgrammeAndOutWhenTheTreeDropsIt) {
    const std::string kinds = fixture("maker_kinds.xml");
    const rgba c2 = INPUT_COLOURS[2];
    const tree transition(kinds, KINDS_CROSSFADE);
    ASSERT_NE(transition.get(), nullptr);
    tree camera(document(input_flt(2)));
    ASSERT_NE(camera.get(), nullptr);
    install(camera);
    EXPECT_EQ(o.paint_and_read(T0).count_off(0, 0, W, H, c2), 0);
    camera.freeze();

    // In: the input under the logo is the programme before, reused.
    tree logo(kinds, KINDS_LOGO);
    ASSERT_NE(logo.get(), nullptr);
    const voverlay_rect r = logo_rect(logo.maker());
    EXPECT_FLOAT_EQ(install(logo, &camera, &transition), 0.0f);
    EXPECT_EQ(shape_of(top()), "vfilter_overlay(vinput#2)");
    EXPECT_EQ(top(), logo.get()->linked_filter);
    const int32_t fade = int32_t(top()->duration.value * 1000);
    ASSERT_GT(fade, 0);
    const int32_t t1 = T0 + 40;
    for (float f : {0.0f, 0.5f, 1.0f})
        EXPECT_EQ(count_off_boxes(o.paint_and_read(t1 + int32_t(f * fade)), {{r, mix(c2, LOGO, f)}},
                                  c2, false),
                  0)
            << "fading in, at " << f;
    EXPECT_EQ(clocks_running(top()), 0);
    logo.freeze();

    // Another logo in its place: the new one fades in above the old one
    // fading out.
    tree other(document(logo_flt(2, "<key>x</key><real>-0.6</real><key>y</key><real>0.6</real>")));
    ASSERT_NE(other.get(), nullptr);
    const voverlay_rect r2 = logo_rect(other.maker());
    EXPECT_FLOAT_EQ(install(other, &logo, &transition), 0.0f);
    EXPECT_EQ(shape_of(top()), "vfilter_overlay(vfilter_overlay(vinput#2))");
    EXPECT_EQ(top(), other.get()->linked_filter);
    const int32_t t2 = t1 + fade + 40;
    for (float f : {0.0f, 0.5f, 1.0f})
        EXPECT_EQ(count_off_boxes(o.paint_and_read(t2 + int32_t(f * fade)),
                                  {{r, mix(c2, LOGO, 1 - f)}, {r2, mix(c2, LOGO, f)}}, c2, false),
                  0)
            << "swapping, at " << f;
    EXPECT_EQ(shape_of(top()), "vfilter_overlay(vinput#2)") << "the old logo left";
    EXPECT_EQ(top(), other.get()->linked_filter);
    other.freeze();

    // Out: the tree without a logo.
    tree bare(document(input_flt(2)));
    ASSERT_NE(bare.get(), nullptr);
    EXPECT_FLOAT_EQ(install(bare, &other, &transition), 0.0f);
    EXPECT_EQ(shape_of(top()), "vfilter_overlay(vinput#2)");
    EXPECT_TRUE(top()->auto_detach);
    const int32_t t3 = t2 + fade + 40;
    for (float f : {0.0f, 0.5f, 1.0f})
        EXPECT_EQ(count_off_boxes(o.paint_and_read(t3 + int32_t(f * fade)),
                                  {{r2, mix(c2, LOGO, 1 - f)}}, c2, false),
                  0)
            << "fading out, at " << f;
    EXPECT_EQ(top(), bare.get()->linked_filter);
    EXPECT_EQ(shape_of(top()), "vinput#2");
}

TEST_F(JournalGraph, ALinkedTreeShowsTheValuesCommittedToItsMakers) {
    const std::string kinds = fixture("maker_kinds.xml");
    const rgba c0 = INPUT_COLOURS[0], c1 = INPUT_COLOURS[1], c2 = INPUT_COLOURS[2];
    struct {
        tree_case what;
        std::string props; // as a journal's change writes them
        // Pixels off what the changed tree says; failures reported unless quiet.
        std::function<int(const tree &, const picture &, bool quiet)> count_off;
    } cases[] = {
        {{"a generator's colour", document(gen_flt(color(10, 200, 180))), 0},
         pblob({{VFILTER_P_BG_COLOR, uint32_t(color(250, 250, 0))}}),
         [](const tree &, const picture &p, bool) {
             return p.count_off(0, 0, W, H, {250, 250, 0, 255});
         }},
        {{"a picture in picture's place", kinds, KINDS_PINP},
         pblob({{VFILTER_P_POS_X, bits(0.5f)},
                {VFILTER_P_POS_Y, bits(0.45f)},
                {VFILTER_P_SCALE, bits(0.4f)}}),
         [c0, c1](const tree &t, const picture &p, bool quiet) {
             return count_off_samples(p, pinp_samples(t.maker(), c0, c1), quiet);
         }},
        {{"a logo's place", kinds, KINDS_LOGO},
         "<props><key>x</key><real>-0.5</real><key>y</key><real>0.6</real></props>",
         [c2](const tree &t, const picture &p, bool) {
             return count_off_boxes(p, {{logo_rect(t.maker()), LOGO}}, c2);
         }},
    };
    int32_t t = T0;
    for (const auto &[c, props, count_off] : cases) {
        SCOPED_TRACE(c.name);
        tree on_air(c.xml, c.k);
        ASSERT_NE(on_air.get(), nullptr);
        install(on_air);
        const picture before = o.paint_and_read(t);
        ASSERT_TRUE(change_and_commit(on_air.maker(), props));
        const picture after = o.paint_and_read(t + 40);
        EXPECT_EQ(count_off(on_air, after, false), 0);
        EXPECT_GT(count_off(on_air, before, true), 0) << "the change shows";
        o.clear_source();
        t += 1000;
    }
}
