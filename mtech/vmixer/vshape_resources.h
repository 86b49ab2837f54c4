// The loaded resources of a composition's text and image shapes, by resource
// index, with the size the loader reported. Copy-on-write like the shapes.
#pragma once

#include "cwutil_obj.h"

#include <cstdint>

struct vshape_resource_item {
    cwu_obj *resource; // retained, or null
    float width;
    float height;
};

struct vshape_resources {
    cwu_obj z;
    bool is_mutable;
    vshape_resource_item *items;
    int32_t count;
    int32_t capacity;
    cwu_obj_dealloc_fn super_dealloc;
};

extern const cwu_class vshape_resources_class;

vshape_resources *vshape_resources_create(void);
// A new mutable table with the same items, each resource retained.
vshape_resources *vshape_resources_create_mutable_copy(const vshape_resources *other);
// Copies the items of another table into this empty one, sized exactly.
void vshape_resources_set(vshape_resources *me, const vshape_resources *other);
void vshape_resources_make_immutable(vshape_resources *me);
// Stores {resource (retained), width, height} at index, growing the table to
// index + 1 items (new items empty).
void vshape_resources_set_item(vshape_resources *me, int32_t index, cwu_obj *resource, float width,
                               float height);
