// Dimension values: a number with an optional unit as written in templates
// ("120px", "50vw", "45deg", "80%"), parsed for the kind of attribute that
// holds it and resolved against a render target.
//
// The mixer's own length unit is half the height of the picture (a picture
// spans -1..1 vertically and -aspect..aspect horizontally). "vh" is that unit,
// "vw" the same fraction of the width (so 1vw = width / height units), and a
// pixel is 2 / height units, so that one vh spans height / 2 pixels and one vw
// width / 2 pixels, as the text renderer and the shape-composition filter
// count them.
#pragma once

#include <cstdint>

enum {
    VDIM_UNIT_NONE = 0,
    VDIM_UNIT_VW = 1,
    VDIM_UNIT_VH = 2,
    VDIM_UNIT_PX = 3,
};

// What a parse accepts.
enum {
    VDIM_KIND_ANY = 0,
    VDIM_KIND_LENGTH = 1, // px, vw, vh; a bare number is refused
    VDIM_KIND_ANGLE = 2,  // deg, turn, or bare radians
    VDIM_KIND_FACTOR = 3, // %, or a bare number
    VDIM_KIND_ANCHOR = 4, // px, vw, vh, %, or a bare number
};

// One dimension value; 8 bytes in a table.
struct vshape_dim {
    uint8_t unit;
    float value;
};

// The size against which dimensions are resolved.
struct vdim_render_target {
    float width;
    float height;
};

// The unit factors of a render target {vw, vh, px}: what one unit of each is
// in the mixer's own length unit.
struct vdim_factors {
    float vw;
    float vh;
    float px;
};

// Parses the text for the kind. True with *out set, false with *out untouched
// (no number, an unknown unit, a unit the kind does not accept, a kind above 4,
// or a value that is not finite, such as "nan", "infpx" or "1e38turn").
bool vdim_parse(const char *text, int kind, vshape_dim *out);

// The dimension in the mixer's own length unit: vw gives value x width /
// height, px value x 2 / height, vh and none the value unchanged.
float vdim_resolve(vshape_dim dim, vdim_render_target target);

// The factors vdim_resolve applies for a render target.
vdim_factors vdim_factors_of(vdim_render_target target);

// A growable table of dimensions {items, count, max}, the growth rule of every
// growable array. Entry 0 of a composition's table is a zero placeholder.
struct vshape_dim_table {
    vshape_dim *items;
    int32_t count;
    int32_t max;
};

// Appends the value; returns its index.
int32_t vshape_dim_table_append(vshape_dim_table *table, vshape_dim value);
// Stores the value at index (0 or more), first growing the table with zero
// entries to index + 1 when it is shorter.
void vshape_dim_table_put(vshape_dim_table *table, int32_t index, vshape_dim value);
// Makes room for at least count entries, exactly count when it must grow
// (copies size their table exactly).
void vshape_dim_table_reserve(vshape_dim_table *table, int32_t count);
void vshape_dim_table_free(vshape_dim_table *table);
