// Template lines of shape-composition makers.
#include "vshape_template_lines.h"

#include "cwutil_obj_list.h"
#include "cwutil_str.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// Leaves the struct empty and reusable: with null lines and zero counts, a second call does
// nothing and _append can start afresh.
void vshape_template_lines_free(vshape_template_lines *me) {
    for (int32_t i = 0; i < me->count; i++)
        free(me->lines[i]);
    free(me->lines);
    me->lines = nullptr;
    me->count = me->max = 0;
}

static void _append(vshape_template_lines *me, std::string_view piece) {
    if (me->count >= me->max)
        me->lines = static_cast<char **>(cwu_grow_items(me->lines, &me->max, sizeof(char *)));
    // A piece is a view without a terminating null, so a std::string makes the terminated text to
    // duplicate.
    me->lines[me->count++] = cwu_str_dup(std::string(piece).c_str());
}

void vshape_template_lines_set(vshape_template_lines *me, const char *inner_xml) {
    // The old lines go first, so inner_xml must not point into them.
    vshape_template_lines_free(me);
    if (!inner_xml) return;
    std::vector<std::string_view> pieces;
    std::string_view rest(inner_xml);
    size_t indent = SIZE_MAX;
    while (!rest.empty()) {
        size_t cut = rest.find_first_of("\n\r");
        std::string_view piece = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
        while (!piece.empty() && static_cast<unsigned char>(piece.back()) <= 32)
            piece.remove_suffix(1);
        if (piece.empty()) continue;
        size_t lead = 0;
        // Needs no bound: the trim above left a last byte greater than 32.
        while (static_cast<unsigned char>(piece[lead]) <= 32)
            lead++;
        if (lead < indent) indent = lead;
        pieces.push_back(piece);
    }
    // The smallest indentation is known after the first pass: leads of 2 and 4 bytes become 0 and
    // 2.
    for (std::string_view piece : pieces)
        _append(me, piece.substr(indent));
}
