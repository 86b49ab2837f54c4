// u_mode 0: the uniform colour; 1: the vertex colour.
uniform vec4 u_color;
uniform int u_mode;
in vec4 v_color;
out vec4 frag_color;

void main() {
    frag_color = u_mode == 1 ? v_color : u_color;
}
