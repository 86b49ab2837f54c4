// Shape compositions: copy-on-write, the readers of `shapes` and
// `animations`, and the evaluation of dimensions and animations.
#include "vshape_compo.h"

#include "vshape.h"
#include "vshape_animation.h"
#include "vshape_rect.h"
#include "vshape_text.h"
#include "vshape_video.h"

#include "cwutil_err.h"
#include "cwutil_libxml2.h"
#include "vshape_xml.h"

#include <cstdlib>
#include <cstring>
#include <memory>

// Builds shape compositions from XML, changes them by copy-on-write and computes their numeric
// values for a moment of the transition. Shapes and animations refer to numbers by index into one
// dimension table, which is why copying that table entry for entry lets a copy share the shapes.
// Shapes must be loaded before animations, because an animation finds its target by shape name and
// attribute. For drawing, vshape_compo_resolve_dims first fills a value buffer from the table,
// then vshape_compo_apply_animations overwrites the animated entries in that buffer, leaving the
// composition itself unchanged.
const cwu_class vshape_compo_class = {"vshape_compo", &cwu_obj_class};

static void _vshape_compo_dealloc(void *obj) {
    vshape_compo *me = static_cast<vshape_compo *>(obj);
    vshape_dim_table_free(&me->dimensions);
    if (me->shapes) cwu_obj_release(me->shapes);
    if (me->in_animations) cwu_obj_release(me->in_animations);
    if (me->out_animations) cwu_obj_release(me->out_animations);
    me->shapes = me->in_animations = me->out_animations = nullptr;
    me->super_dealloc(obj);
}

static void _vshape_compo_init(vshape_compo *me) {
    cwu_obj_init(me);
    me->z.clazz = &vshape_compo_class;
    me->super_dealloc = me->z.dealloc;
    me->z.dealloc = _vshape_compo_dealloc;
    me->dimensions = vshape_dim_table{nullptr, 0, 0};
    // Takes index 0 before any attribute can, so a stored attribute value has an index of 1 or
    // more.
    vshape_dim_table_append(&me->dimensions, vshape_dim{VDIM_UNIT_NONE, 0.0f});
    me->shapes = cwu_obj_list_create();
    me->in_animations = me->out_animations = nullptr;
    me->resource_count = 0;
    me->is_mutable = true;
}

vshape_compo *vshape_compo_create(void) {
    vshape_compo *me = static_cast<vshape_compo *>(
        cwu_obj_alloc(sizeof(vshape_compo), "cannot alloc vshape_compo object"));
    _vshape_compo_init(me);
    return me;
}

vshape_compo *vshape_compo_create_mutable_copy(const vshape_compo *other) {
    vshape_compo *ret = vshape_compo_create();
    int32_t count = other->dimensions.count;
    // Drops the placeholder the new composition starts with; the copied table brings its own entry
    // 0, and all indexes stay equal to those in the source.
    ret->dimensions.count = 0;
    vshape_dim_table_reserve(&ret->dimensions, count);
    CWU_ASSERT(ret->dimensions.max >= count);
    memcpy(ret->dimensions.items, other->dimensions.items, size_t(count) * sizeof(vshape_dim));
    ret->dimensions.count = count;
    // The list is new but its shapes are shared, so replacing a shape here leaves the other
    // composition's list as it was.
    for (int32_t i = 0; i < other->shapes->count; i++)
        cwu_obj_list_add(ret->shapes, other->shapes->items[i]);
    if (other->in_animations) {
        cwu_obj_retain(other->in_animations);
        ret->in_animations = other->in_animations;
    }
    if (other->out_animations) {
        cwu_obj_retain(other->out_animations);
        ret->out_animations = other->out_animations;
    }
    ret->resource_count = other->resource_count;
    return ret;
}

// Freezing reaches the shapes through their own make_immutable, so each class can report its
// changed resources. From then on vshape_compo_set_prop_g asserts on this composition.
void vshape_compo_make_immutable(vshape_compo *me, vprop_mask *resource_mask) {
    for (int32_t i = 0; i < me->shapes->count; i++) {
        vshape *shape = static_cast<vshape *>(me->shapes->items[i]);
        shape->make_immutable(shape, resource_mask);
    }
    me->is_mutable = false;
}

vshape *vshape_compo_find_shape(const vshape_compo *me, const char *name) {
    if (!name) return nullptr;
    for (int32_t i = 0; i < me->shapes->count; i++) {
        vshape *shape = static_cast<vshape *>(me->shapes->items[i]);
        if (shape->name && !strcmp(shape->name, name)) return shape;
    }
    return nullptr;
}

void vshape_compo_set_prop_g(vshape_compo *me, const char *shape_name, const char *attr,
                             cwu_string *value) {
    CWU_ASSERT(me->is_mutable);
    vshape *shape = vshape_compo_find_shape(me, shape_name);
    if (!shape) return;
    if (!shape->is_mutable) {
        int32_t at = cwu_obj_list_index_of(me->shapes, shape);
        vshape *copy = shape->copy(shape);
        // A frozen shape has no parent any more, so the copy needs one before the attribute is
        // set: new dimensions go into this composition's table. The indexes it took over are valid
        // there, as the table was copied in the same order.
        copy->parent = me;
        cwu_obj_list_set(me->shapes, at, copy); // releases the frozen shape's reference
        // The list's reference keeps the copy alive for the call below.
        cwu_obj_release(copy);
        shape = copy;
    }
    (void)shape->set_prop_g(shape, attr, value);
}

// Passes every attribute of the element the reader stands on to the shape.
static int _set_attributes(vshape *shape, xmlTextReaderPtr reader) {
    int rc;
    // Starting from the element, the first call moves to its first attribute; 0 means there are no
    // more.
    while ((rc = xmlTextReaderMoveToNextAttribute(reader)) == 1) {
        const char *name = reinterpret_cast<const char *>(xmlTextReaderConstName(reader));
        const char *value = reinterpret_cast<const char *>(xmlTextReaderConstValue(reader));
        (void)shape->set_prop(shape, name, value);
    }
    if (rc < 0) return CWU_ERR(CWU_ERR_BAD_FORMAT, "cannot read shape attributes");
    // The reader has to stand on the element again, because the caller goes on to skip it or read
    // its text.
    if (xmlTextReaderMoveToElement(reader) < 0)
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "cannot return to the shape element");
    return 1;
}

typedef vshape *(*_shape_create_fn)(void);

static vshape *_create_rect(void) { return &vshape_rect_create()->z; }
static vshape *_create_text(void) { return &vshape_text_create()->z.z; }
static vshape *_create_video(void) { return &vshape_video_create()->z; }

static const struct {
    const char *element;
    _shape_create_fn create;
} _shape_elements[] = {{"rect", _create_rect}, {"text", _create_text}, {"video", _create_video}};

static int _load_shape(vshape_compo *me, xmlTextReaderPtr reader, _shape_create_fn create,
                       bool is_text) {
    vshape *shape = create();
    // Set before the attributes are read, since numeric ones are stored in the parent's dimension
    // table.
    shape->parent = me;
    // The shape joins the list before its attributes are read, so element order becomes drawing
    // order and a reader error leaves a partly set shape in the composition.
    cwu_obj_list_add(me->shapes, shape);
    cwu_obj_release(shape);
    int rc = _set_attributes(shape, reader);
    if (rc != 1) return rc;
    if (!is_text) return cwu_libxml2_skip_element(reader);
    char *text = nullptr;
    rc = cwu_libxml2_read_element_text(reader, &text);
    // The element's text is passed on after all attributes, as an attribute named "content".
    if (rc == 1) (void)shape->set_prop(shape, "content", text);
    free(text);
    return rc;
}

int vshape_compo_load_shapes(vshape_compo *me, xmlTextReaderPtr reader) {
    CWU_ASSERT(!strcmp((const char *)xmlTextReaderConstName(reader), "shapes"));
    return vshape_xml_walk_children(reader, [&]() -> int {
        for (const auto &e : _shape_elements)
            if (vshape_xml_name_is(reader, e.element))
                return _load_shape(me, reader, e.create, e.create == _create_text);
        return 1; // other elements, images included, are walked through
    });
}

// The attribute's dimension, zero when it does not parse.
static vshape_dim _dim_attr(const char *text, int kind) {
    vshape_dim d{VDIM_UNIT_NONE, 0.0f};
    vshape_dim parsed;
    if (vdim_parse(text, kind, &parsed)) d = parsed;
    return d;
}

// Reads one animation; 1 when read, 2 when it names no shape, attribute or
// phase (the reading of the animations stops there), else a reader error.
static int _load_animation(vshape_compo *me, xmlTextReaderPtr reader) {
    vshape_xml_text shape_name = vshape_xml_attr(reader, "shape");
    vshape_xml_text attr = vshape_xml_attr(reader, "attr");
    vshape_xml_text phase = vshape_xml_attr(reader, "phase");
    vshape *shape = vshape_compo_find_shape(me, vshape_xml_str(shape_name));
    int32_t *field = nullptr;
    int kind = 0;
    // On success field points at the shape's own index, so writing through it below changes the
    // shape.
    if (!shape || !attr || !shape->get_attr(shape, vshape_xml_str(attr), &field, &kind)) return 2;
    if (!phase || (strcmp(vshape_xml_str(phase), "in") && strcmp(vshape_xml_str(phase), "out"))) return 2;
    bool in = !strcmp(vshape_xml_str(phase), "in");
    vshape_dim zero{VDIM_UNIT_NONE, 0.0f};
    // Copied by value, so the appends below cannot affect it. An attribute that was never set
    // counts as zero.
    vshape_dim current =
        *field > 0 && *field < me->dimensions.count ? me->dimensions.items[*field] : zero;
    vshape_xml_text from_text = vshape_xml_attr(reader, "from");
    vshape_xml_text to_text = vshape_xml_attr(reader, "to");
    // A missing end is filled in from the resting value: with 0.8 set and neither end given, "in"
    // runs from 0 to 0.8 and "out" from 0.8 to 0.
    vshape_dim from = from_text ? _dim_attr(vshape_xml_str(from_text), kind) : (in ? zero : current);
    vshape_dim to = to_text ? _dim_attr(vshape_xml_str(to_text), kind) : (in ? current : zero);
    // An unset attribute gets an entry of its own holding its resting value, the end of an "in" or
    // the start of an "out". Targeting index 0 instead would move the placeholder that all unset
    // attributes share.
    if (*field == 0) *field = vshape_dim_table_append(&me->dimensions, in ? to : from);

    vshape_animation *anim = vshape_animation_create();
    // Both ends get entries separate from the target, so writing the target never alters them. In
    // a table with only the placeholder, an unset attribute becomes entry 1, from entry 2 and to
    // entry 3.
    anim->from_index = vshape_dim_table_append(&me->dimensions, from);
    anim->to_index = vshape_dim_table_append(&me->dimensions, to);
    anim->target_index = *field;
    cwu_obj_list **list = in ? &me->in_animations : &me->out_animations;
    if (!*list) *list = cwu_obj_list_create();
    cwu_obj_list_add(*list, anim);
    // The list keeps the animation alive while its remaining settings are filled in.
    cwu_obj_release(anim);

    vshape_xml_text easing = vshape_xml_attr(reader, "easing");
    if (easing) {
        int index = easing_index_of(vshape_xml_str(easing));
        // An unknown easing name leaves the animation linear.
        if (index != EASING_UNKNOWN) vshape_animation_set_easing(anim, index);
    }
    vshape_xml_text duration = vshape_xml_attr(reader, "duration");
    // A time that does not parse leaves the default, here a duration of 1 and below a delay of 0.
    if (duration) (void)vshape_animation_parse_time(vshape_xml_str(duration), &anim->duration);
    vshape_xml_text delay = vshape_xml_attr(reader, "delay");
    if (delay) (void)vshape_animation_parse_time(vshape_xml_str(delay), &anim->delay);
    return cwu_libxml2_skip_element(reader);
}

int vshape_compo_load_animations(vshape_compo *me, xmlTextReaderPtr reader) {
    CWU_ASSERT(!strcmp((const char *)xmlTextReaderConstName(reader), "animations"));
    int rc = vshape_xml_walk_children(reader, [&]() -> int {
        if (!vshape_xml_name_is(reader, "animation")) return 1;
        return _load_animation(me, reader);
    });
    // An animation that names no shape, attribute or phase ends the reading,
    // the reader inside the element.
    return rc == 2 ? 1 : rc;
}

void vshape_compo_resolve_dims(const vshape_compo *me, vdim_factors factors, float *values) {
    for (int32_t i = 0; i < me->dimensions.count; i++) {
        const vshape_dim &d = me->dimensions.items[i];
        float f = 1.0f;
        if (d.unit == VDIM_UNIT_VW)
            f = factors.vw;
        else if (d.unit == VDIM_UNIT_VH)
            f = factors.vh;
        else if (d.unit == VDIM_UNIT_PX)
            f = factors.px;
        // A value of 10 in VDIM_UNIT_VW with a vw factor of 12.8 gives 128.
        values[i] = d.value * f;
    }
}

void vshape_compo_apply_animations(const cwu_obj_list *animations, float *values, int32_t count,
                                   float t) {
    if (!animations) return;
    for (int32_t i = 0; i < animations->count; i++) {
        const vshape_animation *a = static_cast<const vshape_animation *>(animations->items[i]);
        if (!a) continue;
        if (a->from_index < 0 || a->from_index >= count || a->to_index < 0 ||
            a->to_index >= count || a->target_index < 0 || a->target_index >= count)
            continue;
        float e = vshape_animation_progress(a, t);
        // From 10 to 30 at progress 0.25 gives 7.5 + 7.5 = 15. The target is overwritten, not
        // added to, so of two animations with the same target the later one in the list decides.
        values[a->target_index] = (1.0f - e) * values[a->from_index] + e * values[a->to_index];
    }
}
