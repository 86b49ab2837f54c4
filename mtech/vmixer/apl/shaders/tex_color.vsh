// Positions of two (z 0) or three floats.
in vec3 a_vertex;
in vec2 a_tex_coord;
in vec4 a_tex_modulation;
uniform mat4 u_mvp_matrix;
uniform mat3 u_tex_matrix;
out vec2 v_tex_coord;
out vec4 v_tex_modulation;

void main() {
    gl_Position = u_mvp_matrix * vec4(a_vertex, 1.0);
    v_tex_coord = (u_tex_matrix * vec3(a_tex_coord, 1.0)).xy;
    v_tex_modulation = a_tex_modulation;
}
