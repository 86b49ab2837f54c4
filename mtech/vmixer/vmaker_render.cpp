/*
 * Defines the shared table of renderer operations, with null entries at start.
 */
#include "vmaker_render.h"

vmaker_render_ops vmaker_render = {};
