// The geometry of the transitions as pure functions (no GL): the wipe
// rectangle and its offset, the two cube faces, and the twist mesh with its
// strip ranges and index list. The filters stream or draw what these
// compute; the tests check them without a GL context.
//
// Matrices are column-major (element (row r, column c) at c x n + r).
#pragma once

#include <cstdint>

// The wipe rectangle: half length F along the direction d = (cos, sin) and
// half width G across it, so that the rectangle centred at the origin just
// covers a frame of half extents (aspect, 1). The corners form a triangle
// strip: F d + G n, -F d + G n, F d - G n, -F d - G n with n = (-sin, cos).
struct vtransition_wipe_rect {
    float aspect; // 0 until made
    float sin, cos;
    float half_length; // F
    float half_width;  // G
    float edge_width;  // added to F for the offset
    float corners[8];
};

// direction in degrees.
void vtransition_wipe_rect_make(vtransition_wipe_rect *w, float aspect, float direction,
                                float edge_width);
// Offset of the rectangle at progress p: -2 (F + edge width)(1 - p) d.
void vtransition_wipe_offset(const vtransition_wipe_rect *w, float p, float out[2]);
// Texture matrix of the moving rectangle: texbuf matrix x T', T' mapping a
// corner (x, y) to ((x + o.x) 0.5/a + 0.5, (y + o.y) 0.5 + 0.5), so that the
// incoming picture stays fixed on screen while the rectangle moves.
void vtransition_wipe_tex_matrix(const float *texbuf_matrix, float aspect, const float o[2],
                                 float out[9]);

// The two faces of the cube at progress p, with the perspective step applied
// (eye distance 8, depth flattened), and which face is drawn first (the
// farther one: face 1 below progress 0.5, else face 0).
struct vtransition_cube_faces {
    float face[2][16];
    int first;
};

void vtransition_cube_faces_make(const float *mvp, float aspect, float p,
                                 vtransition_cube_faces *out);

enum {
    VTWIST_COLUMNS = 25,
    VTWIST_ROWS = 11,
    VTWIST_VERTICES = VTWIST_COLUMNS * VTWIST_ROWS, // 275
    VTWIST_STRIPS = 24,
    VTWIST_STRIP_INDICES = 24, // 11 pairs and the pair that joins the next strip
    VTWIST_INDICES = VTWIST_STRIPS * VTWIST_STRIP_INDICES, // 576
};

// The twist mesh, vertex 11 i + j for column i and row j. The three arrays
// are contiguous so that one upload streams all of them.
struct vtransition_twist_mesh {
    float modulation[VTWIST_VERTICES];
    float position[VTWIST_VERTICES * 3];
    float tex_coord[VTWIST_VERTICES * 2];
};

// Turn angle of column i at progress p, in -pi..0 (0..pi with turn_down).
float vtransition_twist_angle(int column, float p, bool left_to_right, bool turn_down);
// Fills the mesh for the frame half width `aspect`; answers V, the number of
// columns not yet turned past the edge (cos h of 0 or more).
int vtransition_twist_mesh_make(vtransition_twist_mesh *mesh, float aspect, float p,
                                bool left_to_right, bool turn_down);

// A run of whole strips of the index list.
struct vtransition_twist_range {
    int first_strip;
    int strip_count;
};

// Strips drawn with the outgoing picture (front faces) and with the incoming
// one (back faces) for V visible columns: min(V + 4, 24) from the start and
// min(29 - V, 24) from the end of the list when left_to_right, the other way
// round otherwise.
void vtransition_twist_ranges(int visible, bool left_to_right, vtransition_twist_range *front,
                              vtransition_twist_range *back);

// The process-wide index list (576 entries, built once): for strip s the
// pairs (11s + j, 11s + 11 + j), j = 0 to 10, then (11s + 21, 11s + 11).
const uint16_t *vtransition_twist_indices(void);

// The back-face texture matrix: row 1 replaced by row 2 minus row 1, so
// that v becomes 1 - v.
void vtransition_twist_back_matrix(const float *m, float out[9]);
