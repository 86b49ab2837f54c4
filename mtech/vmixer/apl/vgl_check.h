// Small GL helpers shared by every file of the renderer: the error and
// framebuffer checks, matrix printing and the perspective step.
#pragma once

// Reads the GL error flag; logs "OpenGL error in FILE (LINE):" and the
// error's name when one is set and answers true.
bool gl_check_error(const char *file, int line);
// Checks the bound framebuffer; logs why it is incomplete and answers true
// when it is.
bool gl_check_framebuffer(const char *file, int line);

#define GL_CHECK_ERROR() gl_check_error(__FILE__, __LINE__)

// Column-major 3 x 3 and 4 x 4 float matrices.
typedef float _CWU_GL_M3[9];
typedef float _CWU_GL_M4[16];

void cwu_gl_m3_print(const float *m);
void cwu_gl_m4_print(const float *m);
void cwu_gl_m4_print_values(const float *m);
// Perspective divide for a model-view matrix: per column, row 3 += (-1/d) x
// row 2, then row 2 x= s.
void cwu_gl_m4_perspective_step(float *m, float d, float s);
