// The export's picture of one session: the journal's tracks, the media assets
// they and the compositions refer to, the programme's timeline of elements
// (one element tree per composition span), the merged logo overlays and, per
// track, the pieces of audio that were live.
//
// A project is built in steps on the export queue: create, load the journal,
// resolve the assets' URLs and probe them, then process the timeline and sort
// the tracks. Times are microseconds; timeline times count from the project
// start (0 is the journal's reference start in global time).
#pragma once

#include <atomic>
#include <cstdint>

#include "cwutil_obj.h"
#include "cwutil_obj_list.h"
#include "media_project.h"
#include "pdispatch.h"
#include "url_holder.h"
#include "url_resolver.h"

// Asset kinds.
enum {
    XPRJ_KIND_NONE = 0,
    XPRJ_KIND_MOVIE = 1,
    XPRJ_KIND_JPEG = 2,
    XPRJ_KIND_PNG = 3,
    XPRJ_KIND_CAF = 4,
};

// Reframing modes of the mixer's "reframing_mode" property; any other value
// is placed as a fit.
enum {
    XPRJ_REFRAME_FIT = 0,
    XPRJ_REFRAME_FILL = 1,
    XPRJ_REFRAME_STRETCH = 2,
};

typedef void (*xprj_done_fn)(void *context);

struct xprj_asset {
    cwu_obj z;
    int32_t index; // position in the project's assets
    int32_t kind;
    char *mid;          // owned
    url_holder *holder; // owned, set by the resolution, or null
    bool has_audio;
    bool has_video;
    int64_t audio_frames;
    int32_t audio_sample_rate;
    int32_t width;
    int32_t height;
    float natural_width;
    float natural_height;
    int32_t rotation; // 0, 90, 180 or 270
    float display_width;
    float display_height;
    int64_t duration;
    cwu_obj_dealloc_fn super_dealloc;
};

struct xprj_track {
    cwu_obj z;
    int32_t index;              // the track's index in the media project
    media_track *journal_track; // owned reference
    xprj_asset *asset;          // owned reference, shared by the tracks of one mid
    int32_t channel;
    bool audio;
    bool video;
    bool live;
    bool audio_ref;
    int64_t in_point; // media offset (global time) at which the track's use begins
    int64_t start;    // timeline time of the first media sample
    int64_t duration;
    double speed_ratio;
    cwu_obj_list *audio_pieces; // of xprj_clip
    cwu_obj_dealloc_fn super_dealloc;
};

struct xprj_element {
    cwu_obj z;
    int64_t start;
    int64_t duration;
    xprj_element *next_overlay; // owned, head of the overlays drawn above, or null
    cwu_obj_dealloc_fn super_dealloc;
};

struct xprj_solid {
    xprj_element z;
    cwu_obj_dealloc_fn super_dealloc;
};

struct xprj_camera {
    xprj_element z;
    xprj_asset *asset; // owned
    int32_t channel;
    int64_t in_point;
    bool audio;
    bool video;
    int32_t reframing_mode;
    int32_t outer_fill_color;
    cwu_obj_dealloc_fn super_dealloc;
};

struct xprj_clip {
    xprj_element z;
    xprj_asset *asset; // owned
    int64_t in_point;
    bool audio;
    bool video;
    int32_t reframing_mode;
    int32_t outer_fill_color;
    cwu_obj_dealloc_fn super_dealloc;
};

struct xprj_image {
    xprj_element z;
    xprj_asset *asset; // owned
    int32_t reframing_mode;
    int32_t outer_fill_color;
    cwu_obj_dealloc_fn super_dealloc;
};

struct xprj_logo {
    xprj_element z;
    xprj_asset *asset; // owned
    float x;
    float y;
    float height;
    cwu_obj_dealloc_fn super_dealloc;
};

struct xprj_multiview {
    xprj_element z;
    cwu_obj_list *children; // of elements
    cwu_obj_dealloc_fn super_dealloc;
};

struct xprj {
    cwu_obj z;
    cwu_obj_list *tracks;   // of xprj_track, journal order until sorted
    cwu_obj_list *assets;   // of xprj_asset, distinct mids
    cwu_obj_list *elements; // one element tree per composition span, in time order
    cwu_obj_list *logos;    // of xprj_logo, merged
    mprj *media_project;    // owned
    int64_t start;          // global time of the journal's reference start
    int64_t duration;
    cwu_obj_dealloc_fn super_dealloc;
    std::atomic<int32_t> _pending; // outstanding URL resolutions plus the start unit
    void *done_context;
    xprj_done_fn done_fn;
};

extern const cwu_class xprj_class;
extern const cwu_class xprj_track_class;
extern const cwu_class xprj_asset_class;
extern const cwu_class xprj_element_class;
extern const cwu_class xprj_solid_class;
extern const cwu_class xprj_camera_class;
extern const cwu_class xprj_clip_class;
extern const cwu_class xprj_image_class;
extern const cwu_class xprj_logo_class;
extern const cwu_class xprj_multiview_class;

// Each returns a zeroed object with one reference; out of memory is fatal.
xprj *xprj_create(void);
xprj_track *xprj_track_create(void);
xprj_asset *xprj_asset_create(void);
xprj_element *xprj_element_create(void);
xprj_solid *xprj_solid_create(void);
xprj_camera *xprj_camera_create(void);
xprj_clip *xprj_clip_create(void);
xprj_image *xprj_image_create(void);
xprj_logo *xprj_logo_create(void);
xprj_multiview *xprj_multiview_create(void);

// The asset an element shows (camera, clip, image, logo), or null.
xprj_asset *xprj_element_asset(const xprj_element *element);

// Loads the journal: one track per journal track, one asset per distinct mid
// of the tracks, then one per "mid:" image source not among them. 0 or a
// negative error code.
[[nodiscard]] int xprj_load_journal(xprj *me, const char *path);

// Timeline edits (no export step uses them).
void xprj_element_crop(xprj_element *element, int64_t from, int64_t length);
void xprj_crop(xprj *me, int64_t from, int64_t length);
void xprj_shift(xprj *me, int64_t offset);

// Resolves every asset's "mid:" URL through the resolver (the default one for
// null); done(context) runs once on the queue when every resolution has
// finished, never before this call has returned.
void xprj_resolve_asset_urls(xprj *me, url_resolver *resolver, pdispatch_queue *queue,
                             void *done_context, xprj_done_fn done);
// The completion of one resolution (and of the start unit); context is the
// project.
void xprj_asset_url_resolved(void *project);
// Opens every resolved asset's file and fills its kind, tracks, sizes and
// duration; synchronous.
void xprj_probe_assets(xprj *me);

// Track times, project start and duration, speed ratios, elements, logos and
// audio pieces, from the probed assets and the journal's switches.
void xprj_process_asset_metadata(xprj *me);
// A new element (one reference) for a composition tree over a span.
xprj_element *xprj_element_from_composition(xprj *me, const vmaker_node_def *node, int64_t start,
                                            int64_t duration);
// Orders the tracks by start (tracks of equal starts keep their order).
void xprj_sort_tracks(xprj *me);
