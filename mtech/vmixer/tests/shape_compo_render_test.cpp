// The shape-composition maker's render side over the fake renderer: loads of
// changed texts and images into the resource table, filters with the frozen
// composition, commits and resource lists.
#include "vmaker_shape_compo.h"

#include "fake_render.h"
#include "vfilter_type.h"
#include "vmixer_test_util.h"
#include "vshape_image.h"
#include "vshape_raster.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using fake_render::lines;
using fake_render::log;

// A named array is needed because a string literal cannot be used as a template argument.
constexpr char n_shape_compo[] = "shape-composition";

// Records the most recent set_content call. The pointers are stored without a reference, so they
// serve for identity checks while the object is known to be alive.
struct content_log {
    vshape_compo *composition = nullptr;
    vshape_resources *resources = nullptr;
    int calls = 0;
};
// The hook below is a lambda without captures that becomes a plain function pointer, so it can
// reach the record only through static storage.
content_log &last_content() {
    static content_log c;
    return c;
}

class ShapeCompoRender : public fake_render::with_renderer {
  protected:
    vmaker_shape_compo *m = vmaker_shape_compo_create();
    vcontext *context = fake_render::make_context();
    voutput *output = fake_render::make_output();

    void SetUp() override {
        with_renderer::SetUp();
        vfilter_type_shape_compo.create = fake_render::create_type<n_shape_compo>;
        // The record outlives each test, so it is reset before the hook can be called.
        last_content() = content_log{};
        vmaker_shape_compo_filter.set_content = [](vfilter *, vshape_compo *c, vshape_resources *r) {
            last_content().composition = c;
            last_content().resources = r;
            last_content().calls++;
        };
    }
    void TearDown() override {
        // Only some tests bind a context, and those leave the unbinding to this place. It has to
        // happen while both the maker and the context still exist.
        if (m->z._vcontext) m->z.unbind_context(&m->z);
        cwu_obj_release(m);
        cwu_obj_release(context);
        cwu_obj_release(output);
        // The type and the filter operations are global tables. They are emptied so that other
        // tests in the same program do not call these fakes.
        vfilter_type_shape_compo.create = nullptr;
        vmaker_shape_compo_filter = vmaker_shape_compo_filter_ops{};
        with_renderer::TearDown();
    }
    // There is no search for the element here, so the template has to be the root of the text.
    int read(const std::string &xml) {
        vmix_test::reader r(xml);
        return m->z.read_template(&m->z, r);
    }
};

// The rectangle between the two texts needs no resource, so the texts take entries 0 and 1 of the
// resource table. Only the second text is bound to a property, which lets a test change one and
// leave the other alone.
const char *const kTemplate =
    "<template id='t'><shapes>"
    "<text id='a'>first</text><rect id='r'/><text id='b'>second</text>"
    "</shapes><propdefs><propdef name='name' type='string'/></propdefs>"
    "<bindings><binding shape='b' attr='content'><getprop name='name'/></binding></bindings>"
    "</template>";

TEST_F(ShapeCompoRender, LoadsTheChangedTextsIntoTheResourceTable) {
    ASSERT_EQ(read(kTemplate), 1);
    m->z.bind_context(&m->z, context);
    m->z.load_sync(&m->z);
    EXPECT_EQ(lines("load sync").size(), 2u);
    ASSERT_NE(m->resources, nullptr);
    ASSERT_EQ(m->resources->count, 2);
    EXPECT_NE(m->resources->items[0].resource, nullptr);
    EXPECT_EQ(m->resources->items[1].width, 320.0f);
    // Loading freezes the composition, which is why the property change further down has to work
    // on a copy.
    EXPECT_FALSE(m->composition->is_mutable);
    // The load clears the marks of the definitions it handled; the second load depends on this to
    // find nothing to do.
    EXPECT_FALSE(vprop_mask_any(&m->resource_mask));

    // Nothing changed: nothing to load.
    log().clear();
    m->z.load_sync(&m->z);
    EXPECT_TRUE(lines("load").empty());

    // A property change reruns the binding on a copy; only the changed text
    // loads again, into a copy of the frozen table.
    vshape_resources *frozen_table = m->resources;
    vshape_resources_make_immutable(frozen_table);
    // The maker drops its reference when it moves on to the copied table, and the old entries are
    // still compared afterwards.
    cwu_obj_retain(frozen_table);
    vmix_test::reader props("<props><key>name</key><string>third</string></props>");
    ASSERT_EQ(m->z.xml_read_props(&m->z, props), 1);
    m->z.load_sync(&m->z);
    EXPECT_EQ(lines("load sync").size(), 1u);
    EXPECT_NE(m->resources, frozen_table);
    // Entry 1 belongs to the changed text and was loaded anew, while entry 0 is carried over from
    // the old table.
    EXPECT_NE(frozen_table->items[1].resource, m->resources->items[1].resource);
    EXPECT_EQ(frozen_table->items[0].resource, m->resources->items[0].resource);
    cwu_obj_release(frozen_table);
}

TEST_F(ShapeCompoRender, FiltersGetTheFrozenComposition) {
    // Without a template there is nothing to draw.
    EXPECT_EQ(m->z.create_filter(&m->z, output, nullptr, false), nullptr);
    ASSERT_EQ(read(kTemplate), 1);
    // The last argument links the filter: the maker remembers it in _vfilter, and later commits
    // are sent to it.
    vfilter *linked = m->z.create_filter(&m->z, output, nullptr, true);
    ASSERT_NE(linked, nullptr);
    EXPECT_EQ(m->_vfilter, linked);
    EXPECT_EQ(lines("progress").size(), 1u);
    EXPECT_EQ(last_content().composition, m->composition);
    EXPECT_FALSE(m->composition->is_mutable);

    vmaker_snapshot *snap = m->z.create_snapshot(&m->z);
    // Only a borrowed pointer. The snapshot keeps this composition alive after the maker has
    // replaced its own.
    vshape_compo *snapped = m->composition;
    vmix_test::reader props("<props><key>name</key><string>changed</string></props>");
    ASSERT_EQ(m->z.xml_read_props(&m->z, props), 1);
    EXPECT_NE(m->composition, snapped);
    m->z.commit_props(&m->z);
    // The property change alone sent nothing to the filter. The commit passes on the new
    // composition and freezes it first.
    EXPECT_EQ(last_content().composition, m->composition);
    EXPECT_FALSE(m->composition->is_mutable);

    // With a snapshot given, the filter draws the snapshot's composition and not the maker's
    // current one. The final false keeps the earlier filter linked.
    vfilter *from_snap = m->z.create_filter(&m->z, output, snap, false);
    ASSERT_NE(from_snap, nullptr);
    EXPECT_EQ(last_content().composition, snapped);
    cwu_obj_release(from_snap);
    m->z.destroy_snapshot(&m->z, snap);

    // Unlinking clears only the maker's pointer. The test still owns its reference and releases
    // the filter at the end.
    m->z.unlink_filter(&m->z, linked);
    EXPECT_EQ(m->_vfilter, nullptr);
    int calls = last_content().calls;
    m->z.commit_props(&m->z); // no linked filter: nothing
    EXPECT_EQ(last_content().calls, calls);
    cwu_obj_release(linked);
}

TEST_F(ShapeCompoRender, ListsImageDefinitions) {
    ASSERT_EQ(read(kTemplate), 1);
    EXPECT_EQ(m->z.list_resources(&m->z), nullptr); // texts are not listed
    // Image shapes come from bindings and code, not from the shapes element.
    vshape_image *image = vshape_image_create();
    // The parent is set before any attribute, because a shape keeps its dimensions and its
    // resource count in the composition.
    image->z.z.parent = m->composition;
    cwu_obj_list_add(m->composition->shapes, image);
    // The list holds its own reference from here on, so the pointer stays usable while the
    // composition keeps the shape.
    cwu_obj_release(image);
    ASSERT_EQ(image->z.z.set_prop(&image->z.z, "src", "mid:logo"), 1);
    vmaker_res_node *list = m->z.list_resources(&m->z);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->changed);
    EXPECT_EQ(list->next, nullptr);
    // The caller owns the returned list and has to free it.
    vmaker_res_list_free(list);
}

} // namespace
