/*
 * Implements the reference-counted requests (vres) and the shared entries (vcontext_res) they
 * claim, along with shader compilation and the built-in shader definitions. Types derive by
 * embedding their base as first member, with a class pointer for kind tests and a saved
 * super_dealloc for chained destruction. A request that dies hands its claim back to the context,
 * while an entry only drops its definition and memory. The GL functions need a current context,
 * which the caller provides.
 */
#include "vcontext_res.h"

#include "cwutil_err.h"
#include "cwutil_file.h"
#include "cwutil_holders.h"
#include "pbase_log.h"
#include "vcontext.h"
#include "vgl.h"
#include "vres_shader_def.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#ifndef KV_VMIXER_SHADER_DIR
#define KV_VMIXER_SHADER_DIR "shaders"
#endif

const cwu_class vres_class = {"vres", &cwu_obj_class};
const cwu_class vres_image_class = {"vres_image", &vres_class};
const cwu_class vres_shader_class = {"vres_shader", &vres_class};
const cwu_class vcontext_res_class = {"vcontext_res", &cwu_obj_class};
const cwu_class vcontext_image_class = {"vcontext_image", &vcontext_res_class};
const cwu_class vcontext_shader_class = {"vcontext_shader", &vcontext_res_class};

// Walks up the class chain, so an object also matches its base classes: a vres_image is a vres
// too. obj must not be null.
bool vcontext_is_kind(const void *obj, const cwu_class *cls) {
    for (const cwu_class *c = static_cast<const cwu_obj *>(obj)->clazz; c; c = c->super_class)
        if (c == cls)
            return true;
    return false;
}

// Gives the claim back before anything else is dropped, because the release needs both the
// request's index and a live context. A request with a context must have been loaded by then:
// _vcontext_release_res asserts that the index is no longer -1.
static void _vres_dealloc(void *obj) {
    auto *me = static_cast<vres *>(obj);
    if (me->context) {
        vcontext *ctx = me->context;
        _vcontext_release_res(ctx, me);
        // This may be the last reference on the context, so nothing below may use it.
        cwu_obj_release(ctx);
    }
    if (me->def)
        cwu_obj_release(me->def);
    me->super_dealloc(me);
}

void vres_init(vres *me) {
    cwu_obj_init(me);
    me->z.clazz = &vres_class;
    me->def = nullptr;
    me->index.store(-1);
    me->context = nullptr;
    me->entry.store(nullptr);
    // Saves the base dealloc before replacing it, and _vres_dealloc ends by calling it. Turning
    // these two lines round would make the dealloc call itself.
    me->super_dealloc = me->z.dealloc;
    me->z.dealloc = _vres_dealloc;
}

// Shared constructor of the request types. T must start with a vres named z, and everything beyond
// the base starts out as zero bytes.
template <typename T> static T *_vres_create(vres_def *def, const cwu_class *cls, const char *msg) {
    auto *me = static_cast<T *>(cwu_obj_alloc(sizeof(T), msg));
    memset(static_cast<void *>(me), 0, sizeof(T));
    vres_init(&me->z);
    // vres_init has just set the base class, so the real class must be written after it.
    me->z.z.clazz = cls;
    if (def) {
        cwu_obj_retain(def);
        me->z.def = def;
    }
    return me;
}

vres_image *vres_image_create(vres_def *def) {
    return _vres_create<vres_image>(def, &vres_image_class, "cannot alloc vres_image object");
}

vres_shader *vres_shader_create(vres_def *def) {
    return _vres_create<vres_shader>(def, &vres_shader_class, "cannot alloc vres_shader object");
}

static void _vcontext_res_dealloc(void *obj) {
    auto *me = static_cast<vcontext_res *>(obj);
    if (me->def)
        cwu_obj_release(me->def);
    me->super_dealloc(me);
}

// Sets up the base part of an entry with its own reference on the definition. use_count starts at
// 0; the loader raises it to 1 for the first request.
void vcontext_res_init(vcontext_res *me, vres_def *def) {
    cwu_obj_init(me);
    me->z.clazz = &vcontext_res_class;
    me->def = def;
    if (def)
        cwu_obj_retain(def);
    me->use_count = 0;
    me->age = 0;
    me->release_gl = nullptr;
    me->super_dealloc = me->z.dealloc;
    me->z.dealloc = _vcontext_res_dealloc;
}

// The image keeps the inherited dealloc, which touches no GL object. Textures must go through
// release_gl before the last reference is dropped.
vcontext_image *vcontext_image_create(vres_def *def) {
    auto *me = static_cast<vcontext_image *>(
        cwu_obj_alloc(sizeof(vcontext_image), "cannot alloc vcontext_image object"));
    memset(static_cast<void *>(me), 0, sizeof(*me));
    vcontext_res_init(&me->z, def);
    me->z.z.clazz = &vcontext_image_class;
    me->super_dealloc = me->z.z.dealloc;
    return me;
}

static void _vcontext_shader_dealloc(void *obj) {
    auto *me = static_cast<vcontext_shader *>(obj);
    free(me->locations.items);
    me->super_dealloc(me);
}

// Starts with room for 10 uniform slots but a count of 0, so each lookup gives -1 until a location
// is set. program stays 0 until a build succeeds.
vcontext_shader *vcontext_shader_create(vres_def *def) {
    auto *me = static_cast<vcontext_shader *>(
        cwu_obj_alloc(sizeof(vcontext_shader), "cannot alloc vcontext_shader object"));
    memset(static_cast<void *>(me), 0, sizeof(*me));
    vcontext_res_init(&me->z, def);
    me->z.z.clazz = &vcontext_shader_class;
    me->locations.max = 10;
    me->locations.items = static_cast<int32_t *>(calloc(10, sizeof(int32_t)));
    if (!me->locations.items)
        CWU_FATAL(CWU_ERR_NO_SPACE, "cannot resize array memory");
    me->super_dealloc = me->z.z.dealloc;
    me->z.z.dealloc = _vcontext_shader_dealloc;
    return me;
}

// Slots outside the recorded range give -1, so callers may pass the result straight to glUniform,
// which ignores it.
int32_t vcontext_shader_location(const vcontext_shader *s, int32_t slot) {
    if (slot < 0 || slot >= s->locations.count)
        return -1;
    return s->locations.items[slot];
}

void vcontext_shader_set_location(vcontext_shader *s, int32_t slot, int32_t location) {
    if (slot < 0)
        return;
    // cwu_grow_items updates max through the pointer; the loop repeats until the slot fits.
    while (slot >= s->locations.max)
        s->locations.items = static_cast<int32_t *>(
            cwu_grow_items(s->locations.items, &s->locations.max, sizeof(int32_t)));
    // Slots between the old end and this one are not named by the layout:
    // -1 makes a glUniform on them a no-op.
    for (int32_t i = s->locations.count; i < slot; i++)
        s->locations.items[i] = -1;
    // Setting slot 3 on an empty table fills 0 to 2 with -1 and makes the count 4; setting slot 1
    // afterwards only overwrites that item.
    if (slot >= s->locations.count)
        s->locations.count = slot + 1;
    s->locations.items[slot] = location;
}

// Binds the planes of a picture to texture units and points the samplers at them: three for
// YUV420, two for TWO_PLANES and one for the other types up to YUV422. The program must already be
// in use, because glUniform acts on the current one.
void vcontext_shader_bind_textures(const vcontext_shader *program, const vcontext_tex *tex) {
    if (!tex || !program)
        return;
    glUniform1i(vcontext_shader_location(program, VRES_U_TEX_MODE), tex->type);
    // Types above YUV422 have no plane to bind, yet the shader is still told the mode. The test
    // relies on the order of the type values.
    if (tex->type > VCONTEXT_TEX_YUV422)
        return;
    if (tex->type == VCONTEXT_TEX_YUV420) {
        glActiveTexture(GL_TEXTURE2);
        glBindTexture((GLenum)tex->target[2], (GLuint)tex->name[2]);
        glUniform1i(vcontext_shader_location(program, VRES_U_TEX_SAMPLER_AUX2), 2);
    }
    if (tex->type == VCONTEXT_TEX_YUV420 || tex->type == VCONTEXT_TEX_TWO_PLANES) {
        glActiveTexture(GL_TEXTURE1);
        glBindTexture((GLenum)tex->target[1], (GLuint)tex->name[1]);
        glUniform1i(vcontext_shader_location(program, VRES_U_TEX_SAMPLER_AUX1), 1);
    }
    // Plane 0 comes last, so unit 0 is the active one when the function returns.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture((GLenum)tex->target[0], (GLuint)tex->name[0]);
    glUniform1i(vcontext_shader_location(program, VRES_U_TEX_SAMPLER), 0);
    GL_CHECK_ERROR();
}

// Built-in definitions.
static const vres_shader_binding _tex_attributes[] = {{VRES_A_VERTEX, "a_vertex"},
                                                      {VRES_A_TEX_COORD, "a_tex_coord"}};
// Each row ties a slot number used by the C++ code to the name in the shader source. Both must
// agree with the shader file, as a name that is not found simply gets location -1.
static const vres_shader_binding _tex_uniforms[] = {
    {VRES_U_MVP_MATRIX, "u_mvp_matrix"},  {VRES_U_TEX_MATRIX, "u_tex_matrix"},
    {VRES_U_TEX_SAMPLER, "u_tex_sampler"}, {VRES_U_TEX_SAMPLER_AUX1, "u_tex_sampler_aux1"},
    {VRES_U_TEX_SAMPLER_AUX2, "u_tex_sampler_aux2"}, {VRES_U_TEX_MODE, "u_tex_mode"}};
static const vres_shader_binding _color_attributes[] = {{VRES_A_VERTEX, "a_vertex"},
                                                        {VRES_A_COLOR, "a_color"}};
static const vres_shader_binding _color_uniforms[] = {
    {VRES_U_MVP_MATRIX, "u_mvp_matrix"}, {VRES_U_COLOR, "u_color"}, {VRES_U_MODE, "u_mode"}};
static const vres_shader_binding _tex_color_attributes[] = {
    {VRES_A_VERTEX, "a_vertex"},
    {VRES_A_TEX_COORD, "a_tex_coord"},
    {VRES_A_TEX_MODULATION, "a_tex_modulation"}};
static const vres_shader_binding _tex_color_uniforms[] = {
    {VRES_U_MVP_MATRIX, "u_mvp_matrix"},
    {VRES_U_TEX_MATRIX, "u_tex_matrix"},
    {VRES_U_TEX_SAMPLER, "u_tex_sampler"},
    {VRES_U_TEX_SAMPLER_AUX1, "u_tex_sampler_aux1"},
    {VRES_U_TEX_SAMPLER_AUX2, "u_tex_sampler_aux2"},
    {VRES_U_TEX_MODE, "u_tex_mode"},
    {VRES_U_TEX_MODULATION, "u_tex_modulation"},
    {VRES_U_MODE, "u_mode"}};
// Has no mode or auxiliary samplers, so it reads a single texture. Its layout reuses the
// attributes of "tex".
static const vres_shader_binding _fb_copy_uniforms[] = {{VRES_U_MVP_MATRIX, "u_mvp_matrix"},
                                                        {VRES_U_TEX_MATRIX, "u_tex_matrix"},
                                                        {VRES_U_TEX_SAMPLER, "u_tex_sampler"}};
static const vres_shader_binding _image_uniforms[] = {
    {VRES_U_MVP_MATRIX, "u_mvp_matrix"},  {VRES_U_TEX_MATRIX, "u_tex_matrix"},
    {VRES_U_TEX_SAMPLER, "u_tex_sampler"}, {VRES_U_TEX_MODE, "u_tex_mode"},
    {VRES_U_TEX_ALPHA, "u_tex_alpha"},     {VRES_U_ALPHA_MODE, "u_alpha_mode"}};

// Counts items by sizeof, so both arguments must be real arrays; a pointer would give a wrong
// count.
#define _LAYOUT(a, u) {a, (int32_t)(sizeof(a) / sizeof(a[0])), u, (int32_t)(sizeof(u) / sizeof(u[0]))}
static const vres_shader_layout _tex_layout = _LAYOUT(_tex_attributes, _tex_uniforms);
static const vres_shader_layout _color_layout = _LAYOUT(_color_attributes, _color_uniforms);
static const vres_shader_layout _tex_color_layout =
    _LAYOUT(_tex_color_attributes, _tex_color_uniforms);
static const vres_shader_layout _fb_copy_layout = _LAYOUT(_tex_attributes, _fb_copy_uniforms);
static const vres_shader_layout _image_layout = _LAYOUT(_tex_attributes, _image_uniforms);

// Creates the definition on the first call and returns the same pointer afterwards. The static
// slot keeps the creation reference, so callers borrow the result and must not release it.
static vres_shader_def *_builtin(cwu_once *once, vres_shader_def **slot, const char *name,
                                 const vres_shader_layout *layout) {
    if (cwu_once_enter(once)) {
        *slot = vres_shader_def_create(name, layout);
        cwu_once_done(once);
    }
    return *slot;
}

// Each expansion has its own once flag and pointer, both zero at program start, so the definitions
// are created independently and only when asked for.
#define _BUILTIN(fn, name, layout)                                                                 \
    vres_shader_def *fn(void) {                                                                    \
        static cwu_once once;                                                                      \
        static vres_shader_def *def;                                                               \
        return _builtin(&once, &def, name, &layout);                                               \
    }
_BUILTIN(vcontext_shader_def_tex, "tex", _tex_layout)
_BUILTIN(vcontext_shader_def_color, "color", _color_layout)
_BUILTIN(vcontext_shader_def_tex_color, "tex_color", _tex_color_layout)
_BUILTIN(vcontext_shader_def_fb_copy, "fb_copy", _fb_copy_layout)
_BUILTIN(vcontext_shader_def_image, "image", _image_layout)

char *vcontext_shader_file_path(const char *name, uint32_t gl_type) {
    // Types other than vertex and fragment have no extension and give null.
    const char *ext = gl_type == GL_VERTEX_SHADER     ? "vsh"
                      : gl_type == GL_FRAGMENT_SHADER ? "fsh"
                                                      : nullptr;
    // The name is checked before it is joined to the directory.
    if (!ext || !name || !cwu_is_plain_file_name(name))
        return nullptr;
    // An environment variable that is unset or empty falls back to the built-in directory: "tex"
    // as a vertex shader then becomes "shaders/tex.vsh".
    const char *dir = getenv("KV_VMIXER_SHADER_DIR");
    std::string path = dir && *dir ? dir : KV_VMIXER_SHADER_DIR;
    path += "/";
    path += name;
    path += ".";
    path += ext;
    if (!cwu_is_regular_file(path.c_str()))
        return nullptr;
    // The caller owns the copy and must free it; the program build does so through
    // cwu_unique_text.
    return strdup(path.c_str());
}

// Appends the whole file to out. An empty file succeeds, and after a read error out may hold the
// part read so far.
static bool _read_text(const char *path, std::string *out) {
    cwu_unique_file f(fopen(path, "rb"));
    if (!f)
        return false;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f.get())) > 0)
        out->append(buf, n);
    return !ferror(f.get());
}

void vcontext_log_program_info(uint32_t program, const char *heading) {
    GLint log_length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &log_length);
    // The length includes the closing NUL, so 1 already means an empty log.
    if (log_length > 1) {
        std::string log((size_t)log_length, '\0');
        glGetProgramInfoLog(program, log_length, nullptr, log.data());
        pbase_log(PBASE_LOG_WARNING, "vcontext", "%s%s", heading, log.c_str());
    }
}

// Checks whether the program can run in the current GL state, so the answer holds only for the
// state at the time of the call.
bool vcontext_validate_program(uint32_t program) {
    // Name 0 is what a failed build leaves; GL would answer it with an error.
    if (program == 0)
        return false;
    glValidateProgram(program);
    vcontext_log_program_info(program, "Program validate log:\n  ");
    GLint status = GL_FALSE;
    glGetProgramiv(program, GL_VALIDATE_STATUS, &status);
    GL_CHECK_ERROR();
    return status == GL_TRUE;
}

// Compiles one shader file and returns its GL name, or 0 when reading or compiling failed. The
// compile log is written even on success, so warnings show up too.
uint32_t vcontext_compile_shader(uint32_t gl_type, const char *path) {
    std::string text;
    if (!_read_text(path, &text)) {
        pbase_log(PBASE_LOG_ERROR, "vcontext", "shader loading error: %d",
                  cwu_err_from_errno());
        return 0;
    }
    GLuint shader = glCreateShader(gl_type);
    // GL joins the strings in order. The #version line has to come first in a shader, so it lives
    // here and the files must not carry their own.
    const char *sources[] = {"#version 150 core\n#define CWU_LINUX\n", text.c_str()};
    // Null lengths mean that each string ends at its NUL.
    glShaderSource(shader, 2, sources, nullptr);
    glCompileShader(shader);
    GLint log_length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &log_length);
    if (log_length > 1) {
        std::string log((size_t)log_length, '\0');
        glGetShaderInfoLog(shader, log_length, nullptr, log.data());
        pbase_log(PBASE_LOG_WARNING, "vcontext", "Shader compile log:\n%s", log.c_str());
    }
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        // Deleted here because the caller gets only 0 and could not free it.
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}
