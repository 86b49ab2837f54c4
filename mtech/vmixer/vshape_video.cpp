// Video window shapes.
#include "vshape_video.h"

#include "cwutil_misc.h"
#include "vdim.h"

#include <cstring>

const cwu_class vshape_video_class = {"vshape_video", &vshape_class};

// Null and unknown words give FIT, so a misspelt value is not reported. The comparison is
// case-sensitive: "Fill" also gives FIT.
static int32_t _reframing_of(const char *text) {
    if (!text) return VSHAPE_REFRAMING_FIT;
    if (!strcmp(text, "fill")) return VSHAPE_REFRAMING_FILL;
    if (!strcmp(text, "stretch")) return VSHAPE_REFRAMING_STRETCH;
    return VSHAPE_REFRAMING_FIT;
}

// Returns 1 for width, height, reframing and channel, even when the text is null or not
// understood; other names get the base's answer.
static int _video_set_prop(vshape *shape, const char *attr, const char *text) {
    vshape_video *me = reinterpret_cast<vshape_video *>(shape);
    CWU_ASSERT(me->z.is_mutable);
    if (attr) {
        if (!strcmp(attr, "width") || !strcmp(attr, "height")) {
            // After the test above the first letter is enough to tell the two names apart. Null
            // text is passed on as it is.
            _vshape_set_dim(shape, attr[0] == 'w' ? &me->width : &me->height, text,
                            VDIM_KIND_LENGTH, 0.0f);
            return 1;
        }
        if (!strcmp(attr, "reframing")) {
            me->reframing = _reframing_of(text);
            return 1;
        }
        if (!strcmp(attr, "channel")) {
            cwu_sr sr;
            // Null text is read as an empty string, so the reader gets a valid pointer.
            cwu_sr_init(&sr, text ? text : "");
            me->channel = cwu_sr_read_i32(&sr, 10);
            return 1;
        }
    }
    return vshape_base_set_prop(shape, attr, text);
}

// Null is reported as not handled and changes nothing, whereas _video_set_prop accepts null text
// and resets reframing to FIT.
static int _video_set_prop_g(vshape *shape, const char *attr, cwu_string *value) {
    if (!value) return 0;
    return _video_set_prop(shape, attr, value->str);
}

// Passes the addresses of both size fields, so the shared helper can point out_index at a field of
// this shape. _video_attr_name gives it the same two fields to go from an index to a name.
static int _video_get_attr(vshape *shape, const char *attr, int32_t **out_index, int *out_kind) {
    vshape_video *me = reinterpret_cast<vshape_video *>(shape);
    return _vshape_size_get_attr(shape, &me->width, &me->height, attr, out_index, out_kind);
}

static const char *_video_attr_name(vshape *shape, int32_t index) {
    vshape_video *me = reinterpret_cast<vshape_video *>(shape);
    return _vshape_size_attr_name(shape, &me->width, &me->height, index);
}

static vshape *_video_copy(vshape *shape) {
    vshape_video *copy = vshape_video_create();
    // vshape_video_create has set the function pointers, so the state alone remains to be copied.
    vshape_video_set(copy, reinterpret_cast<vshape_video *>(shape));
    return &copy->z;
}

void vshape_video_init(vshape_video *me) {
    // Must come first: the assignments below override what the base sets up, and super_dealloc
    // keeps the dealloc found after it.
    vshape_init(&me->z);
    me->z.z.clazz = &vshape_video_class;
    me->super_dealloc = me->z.z.dealloc;
    me->width = me->height = 0;
    me->reframing = VSHAPE_REFRAMING_FIT;
    me->channel = 0;
    me->z.copy = _video_copy;
    me->z.get_attr = _video_get_attr;
    me->z.attr_name = _video_attr_name;
    me->z.set_prop = _video_set_prop;
    me->z.set_prop_g = _video_set_prop_g;
}

vshape_video *vshape_video_create(void) {
    vshape_video *me = static_cast<vshape_video *>(
        cwu_obj_alloc(sizeof(vshape_video), "cannot alloc vshape_video object"));
    vshape_video_init(me);
    return me;
}

// Needs an initialised me: super_dealloc is not copied and stays as vshape_video_init set it.
void vshape_video_set(vshape_video *me, const vshape_video *other) {
    vshape_set(&me->z, &other->z);
    me->width = other->width;
    me->height = other->height;
    me->reframing = other->reframing;
    me->channel = other->channel;
}
