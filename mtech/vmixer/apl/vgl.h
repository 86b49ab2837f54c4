// The OpenGL interface of the renderer: the core-profile header with every
// version above 3.2 marked as already seen, so that a call of a later
// function does not compile. The renderer asks for a 3.2 core context and
// must run on a driver that gives exactly that.
#pragma once

#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#define GL_VERSION_3_3 1
#define GL_VERSION_4_0 1
#define GL_VERSION_4_1 1
#define GL_VERSION_4_2 1
#define GL_VERSION_4_3 1
#define GL_VERSION_4_4 1
#define GL_VERSION_4_5 1
#define GL_VERSION_4_6 1
#include <GL/glcorearb.h>
