// Resource requests and loaded resources of the video context. A request
// (vres_image, vres_shader) is one user's claim on a resource; the context
// answers it with a shared loaded object (vcontext_image, vcontext_shader)
// that it keeps in its resource list with a use count. Dropping the request
// gives the claim back.
#pragma once

#include "vcontext_tex.h"
#include "vres_shader_def.h"

#include <atomic>
#include <cstdint>

struct vcontext;
struct vcontext_res;

struct vres {
    cwu_obj z;
    vres_def *def;             // retained
    std::atomic<int32_t> index; // entry's index in the context's list; -1 until stored
    cwu_obj_dealloc_fn super_dealloc;
    vcontext *context;                  // retained
    std::atomic<vcontext_res *> entry;  // not retained; null for a text that rendered to nothing
};

struct vres_image {
    vres z;
    float target[2]; // render target {width, height}
};

struct vres_shader {
    vres z;
};

extern const cwu_class vres_class;
extern const cwu_class vres_image_class;
extern const cwu_class vres_shader_class;

void vres_init(vres *me);
vres_image *vres_image_create(vres_def *def);
vres_shader *vres_shader_create(vres_def *def);

typedef void (*vcontext_res_release_gl_fn)(vcontext_res *res);

struct vcontext_res {
    cwu_obj z;
    vres_def *def; // retained
    int32_t use_count;
    int32_t age;
    vcontext_res_release_gl_fn release_gl; // may be null
    cwu_obj_dealloc_fn super_dealloc;
};

enum {
    VCONTEXT_IMAGE_ALPHA = 1,
    VCONTEXT_IMAGE_PREMULTIPLIED = 2,
};

struct vcontext_image {
    vcontext_res z;
    vcontext_tex tex;
    _CWU_GL_M3 tex_matrix;
    float width, height, pixel_aspect;
    int32_t flags;
    float target[2];
    float text_width, text_height, text_ascender;
    cwu_obj_dealloc_fn super_dealloc;
};

struct vcontext_shader {
    vcontext_res z;
    int32_t reserved;
    int32_t program; // 0 when the build failed
    struct {
        int32_t *items;
        int32_t count;
        int32_t max;
    } locations;
    cwu_obj_dealloc_fn super_dealloc;
};

extern const cwu_class vcontext_res_class;
extern const cwu_class vcontext_image_class;
extern const cwu_class vcontext_shader_class;

void vcontext_res_init(vcontext_res *me, vres_def *def);
// True when the object's class is cls or derives from it.
bool vcontext_is_kind(const void *obj, const cwu_class *cls);
vcontext_image *vcontext_image_create(vres_def *def);
vcontext_shader *vcontext_shader_create(vres_def *def);
// Location of a uniform slot, -1 when the program's layout names none.
int32_t vcontext_shader_location(const vcontext_shader *s, int32_t slot);
// Grows the table to slot + 1 and stores the location; slots below 0 are
// ignored.
void vcontext_shader_set_location(vcontext_shader *s, int32_t slot, int32_t location);

// Binds the picture's planes on units 2, 1, 0 (by type), sets the sampler and
// mode uniforms of the bound program, and leaves unit 0 active.
void vcontext_shader_bind_textures(const vcontext_shader *program, const vcontext_tex *tex);

// Shader layouts: attribute locations and uniform slots by name.
struct vres_shader_binding {
    int32_t slot;
    const char *name;
};

struct vres_shader_layout {
    const vres_shader_binding *attributes;
    int32_t attribute_count;
    const vres_shader_binding *uniforms;
    int32_t uniform_count;
};

// Uniform slots shared by every program.
enum {
    VRES_U_TEX_SAMPLER = 0,
    VRES_U_TEX_SAMPLER_AUX1 = 1,
    VRES_U_TEX_SAMPLER_AUX2 = 2,
    VRES_U_TEX_MODE = 3,
    VRES_U_TEX_MATRIX = 4,
    VRES_U_TEX_MODULATION = 5,
    VRES_U_TEX_ALPHA = 5,
    VRES_U_MVP_MATRIX = 6,
    VRES_U_COLOR = 7,
    VRES_U_MODE = 8,
    VRES_U_ALPHA_MODE = 9,
};

// Attribute locations shared by every program.
enum {
    VRES_A_VERTEX = 0,
    VRES_A_COLOR = 1,
    VRES_A_TEX_COORD = 2,
    VRES_A_TEX_MODULATION = 4,
};

// Values of u_mode in "color" and "tex_color".
enum {
    VRES_COLOR_MODE_UNIFORM = 0, // u_color
    VRES_COLOR_MODE_VERTEX = 1,  // a_color
    // "tex_color" only: the picture's alpha times the first component of
    // a_tex_modulation (one float a vertex), for fading reflections.
    VRES_TEX_COLOR_MODE_FADE = 2,
};

// Values of u_alpha_mode in "image": how u_tex_alpha meets the picture.
enum {
    VRES_ALPHA_OPAQUE = 0,        // picture alpha ignored; output alpha u_tex_alpha
    VRES_ALPHA_STRAIGHT = 1,      // output (rgb, a x u_tex_alpha)
    VRES_ALPHA_PREMULTIPLIED = 2, // picture rgb divided by its alpha first
};

// The built-in shader definitions (process-wide, made on first use).
vres_shader_def *vcontext_shader_def_tex(void);
vres_shader_def *vcontext_shader_def_color(void);
vres_shader_def *vcontext_shader_def_tex_color(void);
vres_shader_def *vcontext_shader_def_fb_copy(void);
vres_shader_def *vcontext_shader_def_image(void);

// Path of NAME.vsh (vertex) or NAME.fsh (fragment) in the shader folder
// (KV_VMIXER_SHADER_DIR in the environment, else the renderer's own
// folder); a new string for free(), or null for another type or a missing
// file.
char *vcontext_shader_file_path(const char *name, uint32_t gl_type);
// Compiles one shader of the file (after "#version 150 core" and the
// platform define); 0 on failure with the log written.
uint32_t vcontext_compile_shader(uint32_t gl_type, const char *path);
// Writes the program's info log (after a link or a validation), after the
// heading, when there is one.
void vcontext_log_program_info(uint32_t program, const char *heading);
// Validates the program against the current GL state (glValidateProgram),
// writes its validate log when there is one, and answers the validate
// status. A program that failed to build (name 0) is not valid.
bool vcontext_validate_program(uint32_t program);
