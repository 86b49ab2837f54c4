// The text lines a shape-composition maker keeps of its template, so that it
// can write the template back as it was read, re-indented.
#pragma once

#include <cstdint>

struct vshape_template_lines {
    char **lines; // owned texts
    int32_t count;
    int32_t max;
};

// Replaces the lines by those of an element's inner XML: cut at line feeds
// and carriage returns, trailing bytes <= 32 removed, empty lines dropped,
// and the smallest indentation (leading bytes <= 32) of the remaining lines
// removed from each.
void vshape_template_lines_set(vshape_template_lines *me, const char *inner_xml);
void vshape_template_lines_free(vshape_template_lines *me);
