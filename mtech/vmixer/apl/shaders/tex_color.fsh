// The picture by u_tex_mode: 0 RGB(A); 1 luma and interleaved chroma;
// 2 luma and two half-size chroma planes; 3 packed U Y0 V Y1 in RGBA texels
// of half width. Video is BT.709 with limited range (16-235, 16-240).
uniform sampler2D u_tex_sampler;
uniform sampler2D u_tex_sampler_aux1;
uniform sampler2D u_tex_sampler_aux2;
uniform int u_tex_mode;

vec3 yuv_to_rgb(float y, float u, float v) {
    float ys = 1.164384 * (y * 255.0 - 16.0) / 255.0;
    float us = (u * 255.0 - 128.0) / 255.0;
    float vs = (v * 255.0 - 128.0) / 255.0;
    return clamp(vec3(ys + 1.792741 * vs, ys - 0.213249 * us - 0.532909 * vs, ys + 2.112402 * us),
                 0.0, 1.0);
}

vec4 sample_picture(vec2 tc) {
    if (u_tex_mode == 2) {
        return vec4(yuv_to_rgb(texture(u_tex_sampler, tc).r, texture(u_tex_sampler_aux1, tc).r,
                               texture(u_tex_sampler_aux2, tc).r), 1.0);
    }
    if (u_tex_mode == 1) {
        vec2 uv = texture(u_tex_sampler_aux1, tc).rg;
        return vec4(yuv_to_rgb(texture(u_tex_sampler, tc).r, uv.x, uv.y), 1.0);
    }
    if (u_tex_mode == 3) {
        ivec2 size = textureSize(u_tex_sampler, 0);
        int x = clamp(int(floor(tc.x * float(size.x * 2))), 0, size.x * 2 - 1);
        int y = clamp(int(floor(tc.y * float(size.y))), 0, size.y - 1);
        vec4 m = texelFetch(u_tex_sampler, ivec2(x / 2, y), 0);
        return vec4(yuv_to_rgb((x % 2) == 0 ? m.g : m.a, m.r, m.b), 1.0);
    }
    return texture(u_tex_sampler, tc);
}

// The picture times the modulation: u_mode 0 the uniform, 1 the vertex
// attribute; 2 the picture with its alpha times the attribute's first
// component (a fading reflection fed one float a vertex).
uniform vec4 u_tex_modulation;
uniform int u_mode;
in vec2 v_tex_coord;
in vec4 v_tex_modulation;
out vec4 frag_color;

void main() {
    vec4 picture = sample_picture(v_tex_coord);
    if (u_mode == 2)
        frag_color = vec4(picture.rgb, picture.a * v_tex_modulation.x);
    else
        frag_color = picture * (u_mode == 1 ? v_tex_modulation : u_tex_modulation);
}
