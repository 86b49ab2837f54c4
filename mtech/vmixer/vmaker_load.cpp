// The loading queue of makers: resource loads and calls, run synchronously or
// asynchronously through the renderer's loaders.
#include "vmaker.h"

#include "cwutil_err.h"

#include <cstdlib>
#include <cstring>

static vmaker_load_entry *_entry_create(int32_t kind, vmaker *owner) {
    vmaker_load_entry *e = static_cast<vmaker_load_entry *>(calloc(1, sizeof(vmaker_load_entry)));
    if (!e) CWU_FATAL(CWU_ERR_SYSTEM, "out of memory");
    e->kind = kind;
    // The entry keeps its owner alive until it has run, even if the owner's last outside reference
    // goes while a load is under way.
    cwu_obj_retain(owner);
    e->owner = owner;
    e->no_size = true;
    e->prop_index = -1;
    return e;
}

static void _loading_queue_add(vmaker_loading_queue *queue, vmaker_load_entry *entry) {
    // first and last are both null or both set; appending at the end makes entries run in the
    // order they were queued.
    if (!queue->last) {
        CWU_ASSERT(!queue->first);
        queue->first = entry;
    } else {
        queue->last->next = entry;
    }
    queue->last = entry;
}

void vmaker_enqueue_call(vmaker_loading_queue *queue, vmaker *owner, vmaker_call_fn fn, void *arg) {
    if (!fn) return;
    vmaker_load_entry *e = _entry_create(VMAKER_LOAD_CALL, owner);
    e->fn = fn;
    e->arg = arg;
    _loading_queue_add(queue, e);
}

void vmaker_enqueue_load(vmaker_loading_queue *queue, vmaker *owner, vres_def *def,
                         const float *requested_size, void *arg, vmaker_load_callback_fn callback) {
    vmaker_load_entry *e = _entry_create(VMAKER_LOAD_CALLBACK, owner);
    cwu_obj_retain(def);
    e->def = def;
    e->arg = arg;
    e->callback = callback;
    if (requested_size) {
        // The size is copied, so the caller's array need not outlive the call. Without one, the
        // loader is given a null size.
        e->no_size = false;
        e->requested_width = requested_size[0];
        e->requested_height = requested_size[1];
    }
    _loading_queue_add(queue, e);
}

void vmaker_enqueue_prop_load(vmaker_loading_queue *queue, vmaker *owner, vres_def *def,
                              int32_t prop_index) {
    vmaker_load_entry *e = _entry_create(VMAKER_LOAD_PROP, owner);
    cwu_obj_retain(def);
    e->def = def;
    e->prop_index = prop_index;
    _loading_queue_add(queue, e);
}

void _vmaker_enqueue_loads(vmaker *me, vmaker_loading_queue *queue) {
    // Defaults are queued once in a maker's life, so a later enqueue does not load them over
    // values set since.
    if (me->loads_enqueued) return;
    for (int32_t i = 0; i < me->prop_count; i++) {
        const vprop_def *d = me->_prop_lst[i].def;
        if (!d->default_res_factory) continue;
        vres_def *def = d->default_res_factory();
        if (!def) continue;
        vmaker_enqueue_prop_load(queue, me, def, i);
        cwu_obj_release(def); // the entry holds its own reference
    }
    me->loads_enqueued = true;
}

// Ends a load entry: stores or hands over its resource and drops what it held.
static void _finish_entry(vmaker_load_entry *e) {
    if (e->kind == VMAKER_LOAD_PROP) {
        cwu_obj_release(e->def);
        // Cleared so that _free_entry does not release the definition a second time.
        e->def = nullptr;
        vmaker *owner = e->owner;
        if (e->prop_index >= 0 && e->prop_index < owner->prop_count) {
            // The entry gives up its resource below, so the property needs a reference of its own
            // by then. The changed mark lets a later commit send the new value to the filter.
            vprop_store_object(vmaker_prop_value(owner, e->prop_index), e->resource);
            vprop_mask_set(&owner->changed_mask, e->prop_index);
        }
    } else if (e->kind == VMAKER_LOAD_CALLBACK) {
        cwu_obj_release(e->def);
        e->def = nullptr;
        // The resource is on loan during the callback, which must keep its own reference to
        // anything it wants afterwards. It is null when nothing was loaded.
        if (e->callback) e->callback(e->result_width, e->result_height, e->arg, e->owner, e->resource);
    }
    if (e->resource) cwu_obj_release(e->resource);
    e->resource = nullptr;
}

static void _free_entry(vmaker_load_entry *e) {
    if (e->def) cwu_obj_release(e->def);
    cwu_obj_release(e->owner);
    free(e);
}

// A queue that runs asynchronously lives on the heap until its last entry.
struct _async_run {
    vmaker_loading_queue queue;
};

static void _loading_queue_exec(vmaker_loading_queue *queue, _async_run *async);

static void _async_done(void *arg, void *resource, float width, float height) {
    _async_run *run = static_cast<_async_run *>(arg);
    // A started entry stays at the head of the queue until its loader answers, so the result
    // belongs to the first one.
    vmaker_load_entry *e = run->queue.first;
    CWU_ASSERT(e && e->started);
    e->resource = resource;
    e->result_width = width;
    e->result_height = height;
    _finish_entry(e);
    run->queue.first = e->next;
    if (!run->queue.first) run->queue.last = nullptr;
    _free_entry(e);
    // Resumes with the next entry. This may free the run, so nothing may touch it afterwards.
    _loading_queue_exec(&run->queue, run);
}

// Runs entries from the head until the queue is empty or an asynchronous load takes over. A null
// async means a synchronous run on the caller's own queue.
static void _loading_queue_exec(vmaker_loading_queue *queue, _async_run *async) {
    while (vmaker_load_entry *e = queue->first) {
        switch (e->kind) {
        case VMAKER_LOAD_CALL:
            e->fn(e->arg);
            break;
        case VMAKER_LOAD_CALLBACK:
        case VMAKER_LOAD_PROP: {
            vcontext *context = e->owner->_vcontext;
            float size[2] = {e->requested_width, e->requested_height};
            const float *requested = e->no_size ? nullptr : size;
            if (context && async && vmaker_render.load_async) {
                // The loader calls back on the main queue, which resumes the run.
                e->started = true;
                vmaker_render.load_async(context, e->def, requested, _async_done, async);
                return;
            }
            // With no context or no matching loader, the entry is still finished, with a null
            // resource, so the entries behind it are not held up.
            if (context && !async && vmaker_render.load_sync)
                e->resource =
                    vmaker_render.load_sync(context, e->def, requested, &e->result_width, &e->result_height);
            _finish_entry(e);
            break;
        }
        default:
            CWU_ASSERT_FAIL("false");
        }
        // The next pointer is read before the entry is freed.
        queue->first = e->next;
        if (!queue->first) queue->last = nullptr;
        _free_entry(e);
    }
    // Ends an asynchronous run together with its queue; for a synchronous one the pointer is null
    // and this does nothing.
    free(async);
}

void _vmaker_load_sync(vmaker *me) {
    if (!me->_vcontext || !me->enqueue_loads) return;
    // The queue can live on the stack because a synchronous run empties it before returning.
    vmaker_loading_queue queue = {nullptr, nullptr};
    me->enqueue_loads(me, &queue);
    _loading_queue_exec(&queue, nullptr);
}

bool _vmaker_load_async(vmaker *me, vmaker_call_fn completion, void *arg) {
    if (!me->_vcontext || !me->enqueue_loads) return false;
    vmaker_loading_queue queue = {nullptr, nullptr};
    me->enqueue_loads(me, &queue);
    // False means that nothing was queued and the completion will not be called, so the caller has
    // to carry on by itself.
    if (!queue.first) return false;
    // Queued last, so it runs after the loads: with two of them the order is load, load,
    // completion. Where the renderer has no asynchronous loader, it runs before this function
    // returns.
    if (completion) vmaker_enqueue_call(&queue, me, completion, arg);
    _async_run *run = static_cast<_async_run *>(malloc(sizeof(_async_run)));
    if (!run) CWU_FATAL(CWU_ERR_SYSTEM, "cannot allocate vmaker load queue");
    // The entries move to the heap copy, which outlives this call while loads are pending. The run
    // may already be freed when _loading_queue_exec returns.
    run->queue = queue;
    _loading_queue_exec(&run->queue, run);
    return true;
}
