// The shape-composition maker: reading and writing its template, and running
// its bindings.
#include "vmaker_shape_compo.h"

#include "vshape_binding.h"
#include "vshape_compo.h"

#include "cwutil_apl.h"
#include "cwutil_err.h"
#include "cwutil_libxml2.h"
#include "vshape_xml.h"
#include "cwutil_str.h"

#include <cstdlib>
#include <cstring>
#include <memory>

const cwu_class vmaker_shape_compo_class = {"vmaker_shape_compo", nullptr};

static void _release_bindings(vmaker_shape_compo *me) {
    if (me->bindings) cwu_obj_release(me->bindings);
    me->bindings = nullptr;
}

// Destroys the definitions but keeps the array and its capacity, so that a later reading can fill
// it again. Only dealloc frees the array.
static void _destroy_prop_defs(vmaker_shape_compo *me) {
    for (int32_t i = 0; i < me->prop_def_count; i++)
        vprop_def_destroy(me->prop_defs[i]);
    me->prop_def_count = 0;
}

// Releases the values and the property list, then the definitions they were
// laid out from. Bindings read properties by index, so they go too, and so
// does an editor description whose items name the old indexes.
static void _drop_properties(vmaker_shape_compo *me) {
    _release_bindings(me);
    if (me->z.editor_def) cwu_obj_release(me->z.editor_def);
    me->z.editor_def = nullptr;
    vmaker_free_prop_lst(&me->z);
    // The bits are property indexes and mean nothing once the list is gone.
    vprop_mask_clear(&me->z.changed_mask);
    _destroy_prop_defs(me);
}

static void _vmaker_shape_compo_dealloc(void *obj) {
    vmaker_shape_compo *me = static_cast<vmaker_shape_compo *>(obj);
    if (me->_vfilter) cwu_obj_release(me->_vfilter);
    me->_vfilter = nullptr;
    if (me->composition) cwu_obj_release(me->composition);
    me->composition = nullptr;
    if (me->resources) cwu_obj_release(me->resources);
    me->resources = nullptr;
    _release_bindings(me);
    // The property list points into the definitions, so it is freed before them.
    vmaker_free_prop_lst(&me->z);
    _destroy_prop_defs(me);
    free(me->prop_defs);
    me->prop_defs = nullptr;
    vshape_template_lines_free(&me->lines);
    vprop_mask_free(&me->resource_mask);
    // Comes last because the base dealloc ends the object; no field may be touched after it.
    me->super_dealloc(obj);
}

void vmaker_shape_compo_set_shape_prop(vmaker_shape_compo *me, const char *shape_name,
                                       const char *attr, cwu_string *value) {
    if (!me->composition) return;
    // A frozen composition may be shared with a filter, so it is replaced by a private copy before
    // the change and the maker's reference to the old one is dropped. Later changes find the copy
    // mutable and write to it directly.
    if (!me->composition->is_mutable) {
        vshape_compo *copy = vshape_compo_create_mutable_copy(me->composition);
        cwu_obj_release(me->composition);
        me->composition = copy;
    }
    vshape_compo_set_prop_g(me->composition, shape_name, attr, value);
}

// Evaluates a binding against the current property values and writes the result to its shape
// attribute. When the evaluation gives no result the shape keeps what it had; a null value with
// success is passed on.
static void _run_binding(vmaker_shape_compo *me, vshape_binding *binding) {
    cwu_string *value = nullptr;
    if (!vshape_binding_exec(binding, &me->z, &value)) return;
    vmaker_shape_compo_set_shape_prop(me, binding->shape_name, binding->attr_name, value);
    if (value) cwu_obj_release(value);
}

// Replaces the maker's properties with those of the propdefs element. The old ones are dropped
// first, then the definitions are collected, and the list is laid out once all of them are known.
// That drop also removes bindings and the editor description, so propdefs has to come before those
// elements in a template.
static int _xml_read_prop_defs(vmaker_shape_compo *me, xmlTextReaderPtr reader) {
    _drop_properties(me);
    int rc = vshape_xml_walk_children(reader, [&]() -> int {
        if (!vshape_xml_name_is(reader, "propdef")) return 1;
        vprop_def *def = nullptr;
        int r = vprop_def_xml_read(reader, &def);
        if (r != 1) return r;
        if (!def) return 1; // a kind the maker does not keep
        // The array grows only when full, and cwu_grow_items updates prop_def_max along with it.
        if (me->prop_def_count >= me->prop_def_max)
            me->prop_defs = static_cast<vprop_def **>(
                cwu_grow_items(me->prop_defs, &me->prop_def_max, sizeof(vprop_def *)));
        me->prop_defs[me->prop_def_count++] = def;
        return 1;
    });
    // A failed reading leaves the maker with no properties rather than a part of them.
    if (rc != 1) {
        _destroy_prop_defs(me);
        return rc;
    }
    vmaker_prop_group group = {me->prop_defs, me->prop_def_count};
    _vmaker_init_prop_lst(&me->z, &group, 1);
    return 1;
}

// Loads the bindings against the maker's current properties, then runs them once so that the
// shapes show those values before any change is made.
static int _xml_read_bindings(vmaker_shape_compo *me, xmlTextReaderPtr reader) {
    CWU_ASSERT(!strcmp((const char *)xmlTextReaderConstName(reader), "bindings"));
    int rc = vshape_xml_walk_children(reader, [&]() -> int {
        if (!vshape_xml_name_is(reader, "binding")) return 1;
        vshape_binding *binding = vshape_binding_create();
        int r = vshape_binding_load(binding, &me->z, reader);
        // A result of 2 marks a binding worth keeping. The list holds its own reference, so the
        // one from create is released below in either case.
        if (r == 2) {
            if (!me->bindings) me->bindings = cwu_obj_list_create();
            cwu_obj_list_add(me->bindings, binding);
        }
        cwu_obj_release(binding);
        // Maps the 2 back to 1, the value this walk uses for going on; 0 and negative results stop
        // it.
        return r < 1 ? r : 1;
    });
    // The bindings run only after the whole element was read without an error.
    if (rc != 1) return rc;
    for (int32_t i = 0; me->bindings && i < me->bindings->count; i++)
        _run_binding(me, static_cast<vshape_binding *>(me->bindings->items[i]));
    return 1;
}

static int _xml_read_ftype(vmaker_shape_compo *me, xmlTextReaderPtr reader) {
    vshape_xml_text value = vshape_xml_attr(reader, "value");
    me->z.kind = vmaker_kind_from_name(reinterpret_cast<const char *>(value.get()));
    // Derived from the kind at the same moment, so that the two agree.
    me->z.is_overlay = me->z.kind == VMAKER_KIND_OVERLAY;
    return cwu_libxml2_skip_element(reader);
}

static int _read_child(vmaker_shape_compo *me, xmlTextReaderPtr reader) {
    if (vshape_xml_name_is(reader, "shapes")) return vshape_compo_load_shapes(me->composition, reader);
    if (vshape_xml_name_is(reader, "animations")) return vshape_compo_load_animations(me->composition, reader);
    if (vshape_xml_name_is(reader, "propdefs")) return _xml_read_prop_defs(me, reader);
    if (vshape_xml_name_is(reader, "bindings")) return _xml_read_bindings(me, reader);
    if (vshape_xml_name_is(reader, "editor")) return _vmaker_shape_compo_read_editor(me, reader);
    if (vshape_xml_name_is(reader, "ftype")) return _xml_read_ftype(me, reader);
    return 1; // other children are walked through
}

// Starts a new composition, settles the template id, keeps the inner text for writing back and
// then hands the child elements to _read_child. The composition must exist before the walk because
// shapes and animations load into it.
static int _read_template(vmaker *maker, xmlTextReaderPtr reader) {
    vmaker_shape_compo *me = reinterpret_cast<vmaker_shape_compo *>(maker);
    if (me->composition) cwu_obj_release(me->composition);
    me->composition = vshape_compo_create();
    // Bindings of an earlier reading name the earlier template's properties.
    _release_bindings(me);

    vshape_xml_text id = vshape_xml_attr(reader, "id");
    free(me->z.template_id);
    // A template without an id gets a fresh UUID, since _has_template needs one for writing.
    me->z.template_id = id ? cwu_str_dup(reinterpret_cast<const char *>(id.get())) : cwu_apl_create_uuid();
    // An element with both id and ref is read as a full template; ref counts only when there is no
    // id.
    if (!id && vshape_xml_attr(reader, "ref")) {
        // A reference to a template written earlier reads as an empty one.
        vshape_template_lines_free(&me->lines);
        return cwu_libxml2_skip_element(reader);
    }

    // The text is taken before the walk, while the reader still stands on the template element;
    // this call does not move it.
    xmlChar *inner = xmlTextReaderReadInnerXml(reader);
    vshape_template_lines_set(&me->lines, reinterpret_cast<const char *>(inner));
    xmlFree(inner);
    return vshape_xml_walk_children(reader, [&]() { return _read_child(me, reader); });
}

// Both are needed: an id with no stored lines, as after reading a reference, writes nothing.
static bool _has_template(vmaker *maker) {
    vmaker_shape_compo *me = reinterpret_cast<vmaker_shape_compo *>(maker);
    return me->z.template_id && me->lines.count > 0;
}

static void _write_template(vmaker *maker, FILE *out, const char *indent) {
    vmaker_shape_compo *me = reinterpret_cast<vmaker_shape_compo *>(maker);
    if (!_has_template(maker)) return;
    const char *pre = indent ? indent : "";
    fprintf(out, "%s<template id=\"", pre);
    // The id lands inside an attribute and is escaped, while the lines below are already XML text
    // and go out as they are.
    vprop_xml_write_escaped(out, me->z.template_id, VPROP_XML_ATTR_ESCAPES);
    fputs("\">\n", out);
    for (int32_t i = 0; i < me->lines.count; i++)
        fprintf(out, "%s\t%s\n", pre, me->lines.lines[i]);
    fprintf(out, "%s</template>\n", pre);
}

// Runs the bindings that depend on a changed property. With property 2 changed, a binding on
// properties 0 and 2 runs and one on property 1 does not.
static void _end_props_change(vmaker *maker) {
    vmaker_shape_compo *me = reinterpret_cast<vmaker_shape_compo *>(maker);
    for (int32_t i = 0; me->bindings && i < me->bindings->count; i++) {
        vshape_binding *b = static_cast<vshape_binding *>(me->bindings->items[i]);
        if (vprop_mask_intersects(&b->mask, &maker->changed_mask)) _run_binding(me, b);
    }
    // Cleared after the loop because the bindings all test the same bits; left set, they would run
    // these bindings again at the next change.
    vprop_mask_clear(&maker->changed_mask);
}

vmaker_shape_compo *vmaker_shape_compo_create(void) {
    vmaker_shape_compo *me = static_cast<vmaker_shape_compo *>(malloc(sizeof(vmaker_shape_compo)));
    if (!me) CWU_FATAL(CWU_ERR_SYSTEM, "cannot allocate a vmaker_shape_compo");
    vmaker_init(&me->z);
    // Zeroes just the fields after the base, which vmaker_init has already set up. It must come
    // before any of those fields is filled, super_dealloc among them.
    memset(reinterpret_cast<uint8_t *>(me) + sizeof(vmaker), 0,
           sizeof(vmaker_shape_compo) - sizeof(vmaker));
    me->z.z.clazz = &vmaker_shape_compo_class;
    me->z.name = "shape-composition";
    me->z.kind = VMAKER_KIND_NONE;
    me->z.has_template = _has_template;
    me->z.write_template = _write_template;
    me->z.read_template = _read_template;
    me->z.end_props_change = _end_props_change;
    _vmaker_shape_compo_init_render(me);
    // The base dealloc is saved before the slot is replaced, since _vmaker_shape_compo_dealloc
    // calls it at the end.
    me->super_dealloc = me->z.z.dealloc;
    me->z.z.dealloc = _vmaker_shape_compo_dealloc;
    return me;
}
