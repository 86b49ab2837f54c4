uniform sampler2D u_tex_sampler;
in vec2 v_tex_coord;
out vec4 frag_color;

void main() {
    frag_color = texture(u_tex_sampler, v_tex_coord);
}
