// The shape-composition maker (type name "shape-composition"): the maker of
// template-driven graphics such as lower thirds and titles. Its template
// brings shapes, animations, the property definitions it exposes, bindings
// from those properties to shape attributes, an editor description and the
// element type. The maker keeps the template's text lines to write it back,
// and the composition with its loaded resources for the shape-composition
// filter.
#pragma once

#include "vmaker.h"
#include "vprop_mask.h"
#include "vshape_compo.h"
#include "vshape_resources.h"
#include "vshape_template_lines.h"

#include <cstdint>

struct vmaker_shape_compo {
    vmaker z;
    vshape_compo *composition;   // none until a template is read
    vshape_resources *resources; // loaded texts and images by resource index
    vfilter *_vfilter;           // the linked filter (retained), or null
    vprop_def **prop_defs;       // the template's propdefs (owned)
    int32_t prop_def_count;
    int32_t prop_def_max;
    cwu_obj_list *bindings; // of vshape_binding, or null
    vshape_template_lines lines;
    vprop_mask resource_mask; // resources whose definitions changed
    vmaker_enqueue_loads_fn super_enqueue_loads;
    cwu_obj_dealloc_fn super_dealloc;
};

extern const cwu_class vmaker_shape_compo_class;

// The shape-composition filter's own operation, filled by the renderer with
// the filter type's create function: hands a frozen composition and resource
// table (or none) to a filter, which takes its own references.
struct vmaker_shape_compo_filter_ops {
    void (*set_content)(vfilter *filter, vshape_compo *composition, vshape_resources *resources);
};
extern vmaker_shape_compo_filter_ops vmaker_shape_compo_filter;

vmaker_shape_compo *vmaker_shape_compo_create(void);

// Sets an attribute of a shape of the maker's composition (first made mutable
// by copy when frozen); nothing without a composition. Bindings apply their
// results through it.
void vmaker_shape_compo_set_shape_prop(vmaker_shape_compo *me, const char *shape_name,
                                       const char *attr, cwu_string *value);

// Reads an `editor` element into the maker's cached editor description: 1 or
// a reader error (the cached description then stays).
[[nodiscard]] int _vmaker_shape_compo_read_editor(vmaker_shape_compo *me, xmlTextReaderPtr reader);
// The same with the language preference list given ("fr,de,en").
[[nodiscard]] int _vmaker_shape_compo_read_editor_in(vmaker_shape_compo *me, xmlTextReaderPtr reader,
                                                     const char *langs);

// Installs the rendering slots (loads, filters, snapshots, resources, commit).
void _vmaker_shape_compo_init_render(vmaker_shape_compo *me);
