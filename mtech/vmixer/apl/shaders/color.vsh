in vec2 a_vertex;
in vec4 a_color;
uniform mat4 u_mvp_matrix;
out vec4 v_color;

void main() {
    gl_Position = u_mvp_matrix * vec4(a_vertex, 0.0, 1.0);
    v_color = a_color;
}
