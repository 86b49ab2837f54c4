// The seam between the template side and the renderer. Makers and maker
// trees reach filters, outputs and resource loaders only through this record
// of operations. The renderer fills it (and the create functions of the
// filter-type records) when it is built; until then every entry is null and
// the template side links and runs without OpenGL: makers still read, write,
// compare and snapshot their values, and filter creation simply makes no
// filter.
//
// Filters, outputs and loaded resources are objects of the object model
// (their record starts with a cwu_obj header): a function that returns one
// gives the caller a reference, released with cwu_obj_release.
#pragma once

#include "vres_def.h"

#include <cstdint>

struct vfilter;
struct voutput;
struct vcontext;
struct vprop_def;

// Called by the asynchronous loader on the main queue when a load finished:
// the loaded resource (the callee's reference passes to the receiver, null
// when nothing loaded) and its size.
typedef void (*vmaker_load_done_fn)(void *arg, void *resource, float width, float height);

struct vmaker_render_ops {
    // Filter operations.
    void (*set_prop)(vfilter *filter, const vprop_def *def, const void *value);
    void (*lock)(vfilter *filter);
    void (*unlock)(vfilter *filter);
    void (*set_progress)(vfilter *filter, float progress);
    void (*run_forward)(vfilter *filter);
    void (*run_backward)(vfilter *filter);
    void (*set_auto_detach)(vfilter *filter, bool detach);
    void (*set_outside_channel)(vfilter *filter, int32_t channel);
    // Puts input at the channel; the filter takes its own reference.
    void (*put_input)(vfilter *filter, int32_t channel, vfilter *input);
    float (*get_duration)(vfilter *filter);
    // Sources and overlays.
    vfilter *(*input_create)(voutput *owner, int32_t index);
    vfilter *(*overlay_create)(voutput *owner);
    void (*overlay_set_item_rect)(vfilter *filter, int32_t item, float x, float y, float width,
                                  float height);
    void (*overlay_set_item_image)(vfilter *filter, int32_t item, void *image_resource);
    // Outputs.
    void (*output_lock)(voutput *output);
    void (*output_unlock)(voutput *output);
    void (*output_put_input)(voutput *output, int32_t channel, vfilter *input);
    // Loaders: load a definition in a context, at the requested size (null
    // for the context's default target). The synchronous one returns the
    // resource (a reference, or null) and its size.
    void *(*load_sync)(vcontext *context, vres_def *def, const float *requested_size, float *width,
                       float *height);
    void (*load_async)(vcontext *context, vres_def *def, const float *requested_size,
                       vmaker_load_done_fn done, void *arg);
};

// The renderer's operations; all null until the renderer fills them.
extern vmaker_render_ops vmaker_render;
