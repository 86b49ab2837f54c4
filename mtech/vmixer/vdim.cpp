// Dimension values: parsing of number-and-unit texts and resolution against a
// render target.
#include "vdim.h"
#include "vmixer_items.h"

#include "cwutil_err.h"
#include "cwutil_locale.h"
#include "cwutil_obj_list.h"
#include "cwutil_str.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Angle and fraction factors. The product with the value is formed in
// double precision and rounded to single precision once: with both in single
// precision, "90deg" and "80%" came out one unit in the last place off.
static constexpr double _DEG_TO_RAD = 0.017453292;
static constexpr double _TURN_TO_RAD = 6.2831855;
static constexpr double _PERCENT = 0.01;

// A unit, its stored unit, the factor applied to the value, and the kinds that
// accept it (bit k for kind k).
struct _unit_row {
    const char *name;
    uint8_t unit;
    double factor; // 1: the value is kept as read
    unsigned kinds;
};

static constexpr unsigned _K(int kind) { return 1u << kind; }

static const _unit_row _units[] = {
    {"", VDIM_UNIT_NONE, 1.0,
     _K(VDIM_KIND_ANY) | _K(VDIM_KIND_ANGLE) | _K(VDIM_KIND_FACTOR) | _K(VDIM_KIND_ANCHOR)},
    {"px", VDIM_UNIT_PX, 1.0, _K(VDIM_KIND_ANY) | _K(VDIM_KIND_LENGTH) | _K(VDIM_KIND_ANCHOR)},
    {"vw", VDIM_UNIT_VW, 1.0, _K(VDIM_KIND_ANY) | _K(VDIM_KIND_LENGTH) | _K(VDIM_KIND_ANCHOR)},
    {"vh", VDIM_UNIT_VH, 1.0, _K(VDIM_KIND_ANY) | _K(VDIM_KIND_LENGTH) | _K(VDIM_KIND_ANCHOR)},
    {"deg", VDIM_UNIT_NONE, _DEG_TO_RAD, _K(VDIM_KIND_ANY) | _K(VDIM_KIND_ANGLE)},
    {"turn", VDIM_UNIT_NONE, _TURN_TO_RAD, _K(VDIM_KIND_ANY) | _K(VDIM_KIND_ANGLE)},
    {"%", VDIM_UNIT_NONE, _PERCENT, _K(VDIM_KIND_ANY) | _K(VDIM_KIND_FACTOR) | _K(VDIM_KIND_ANCHOR)},
};

// Compares the unit text [begin, end) with a lower-case name, folding ASCII
// upper case.
static bool _unit_is(const char *begin, const char *end, const char *name) {
    size_t n = strlen(name);
    if (size_t(end - begin) != n) return false;
    for (size_t i = 0; i < n; i++) {
        char c = begin[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != name[i]) return false;
    }
    return true;
}

bool vdim_parse(const char *text, int kind, vshape_dim *out) {
    if (!text || kind < VDIM_KIND_ANY || kind > VDIM_KIND_ANCHOR) return false;
    char *stop = nullptr;
    const double value = strtod_l(text, &stop, cwu_c_locale());
    if (stop == text) return false;
    const char *begin = stop;
    const char *end = stop + strlen(stop);
    cwu_str_trim_range(&begin, &end);
    for (const _unit_row &row : _units) {
        if (!_unit_is(begin, end, row.name)) continue;
        if (!(row.kinds & _K(kind))) return false;
        // strtod reads "nan" and "inf", and a huge value may overflow single
        // precision once converted; neither is a usable dimension.
        const double product = value * row.factor;
        if (!(std::fabs(product) <= double(FLT_MAX))) return false;
        // Without a factor the number is read straight to single precision
        // (a detour through double could round it twice).
        const float v =
            row.factor == 1.0 ? strtof_l(text, nullptr, cwu_c_locale()) : float(product);
        if (!std::isfinite(v)) return false;
        out->unit = row.unit;
        out->value = v;
        return true;
    }
    return false;
}

vdim_factors vdim_factors_of(vdim_render_target target) {
    return vdim_factors{target.width / target.height, 1.0f, 2.0f / target.height};
}

float vdim_resolve(vshape_dim dim, vdim_render_target target) {
    vdim_factors f = vdim_factors_of(target);
    switch (dim.unit) {
    case VDIM_UNIT_VW:
        return dim.value * f.vw;
    case VDIM_UNIT_PX:
        return dim.value * f.px;
    default:
        return dim.value;
    }
}

int32_t vshape_dim_table_append(vshape_dim_table *table, vshape_dim value) {
    if (table->count >= table->max)
        table->items =
            static_cast<vshape_dim *>(cwu_grow_items(table->items, &table->max, sizeof(vshape_dim)));
    table->items[table->count] = value;
    return table->count++;
}

void vshape_dim_table_reserve(vshape_dim_table *table, int32_t count) {
    if (count < 0) CWU_FATAL(CWU_ERR_ILLEGAL_ARGUMENT, "invalid negative count");
    if (count <= table->max) return;
    table->items =
        static_cast<vshape_dim *>(vmixer_resize_items(table->items, count, sizeof(vshape_dim)));
    table->max = count;
}

void vshape_dim_table_put(vshape_dim_table *table, int32_t index, vshape_dim value) {
    CWU_ASSERT(index >= 0);
    if (index >= table->count) {
        if (index == INT32_MAX) CWU_FATAL(CWU_ERR_OVERFLOW, "cannot resize array memory");
        vshape_dim_table_reserve(table, index + 1);
        for (int32_t i = table->count; i <= index; i++)
            table->items[i] = vshape_dim{VDIM_UNIT_NONE, 0.0f};
        table->count = index + 1;
    }
    table->items[index] = value;
}

void vshape_dim_table_free(vshape_dim_table *table) {
    free(table->items);
    table->items = nullptr;
    table->count = table->max = 0;
}
