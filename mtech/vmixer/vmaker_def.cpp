/*
 * Builds trees of maker nodes and turns a new tree, weighed against the old one, into a graph of
 * render filters put on one output channel. vmaker_node_def_install is the outer step: it matches
 * overlays from the top down, then passes what lies beneath to vmaker_node_def_create_filter,
 * which calls itself down the children. Both rely on _node_is_equal, so the old tree must be
 * frozen and the new one live when they meet. Linked filters are recorded in the nodes, and a
 * generic maker must get its own back, by freeze, unlink or destroy, before it can link another.
 */
#include "vmaker_def.h"

#include "cwutil_err.h"
#include "vmaker_input.h"

#include <cstdlib>

// The node and its child slots share one block, so the slots cannot grow later. The caller fills
// in the maker, the ownership flag and the children; n of 0 gives a leaf and a negative n gives
// null.
vmaker_node_def *vmaker_node_def_create(int32_t n) {
    if (n < 0) return nullptr;
    size_t size = sizeof(vmaker_node_def) + size_t(n) * sizeof(vmaker_node_def *);
    vmaker_node_def *node = static_cast<vmaker_node_def *>(calloc(1, size));
    if (node) node->child_count = n;
    return node;
}

// The maker has to outlive the node's snapshot and linked filter, since it takes both back, so an
// owned maker is released last. A null maker is accepted provided the node holds neither of them.
void vmaker_node_def_destroy(vmaker_node_def *node) {
    if (!node) return;
    for (int32_t i = 0; i < node->child_count; i++)
        vmaker_node_def_destroy(node->children[i]);
    vmaker *m = node->vmaker;
    if (node->snapshot) {
        m->destroy_snapshot(m, node->snapshot);
        node->snapshot = nullptr;
    }
    if (node->linked_filter) {
        if (m->unlink_filter) m->unlink_filter(m, node->linked_filter);
        node->linked_filter = nullptr;
    }
    if (node->owns && m) cwu_obj_release(m);
    free(node);
}

static void _unlink_filter(vmaker_node_def *node) {
    vmaker *m = node->vmaker;
    if (m->unlink_filter) m->unlink_filter(m, node->linked_filter);
    // Cleared even when the maker has no unlink hook, so a second pass over the tree does nothing.
    node->linked_filter = nullptr;
}

void vmaker_node_def_unlink(vmaker_node_def *node) {
    if (!node) return;
    if (node->linked_filter) _unlink_filter(node);
    for (int32_t i = 0; i < node->child_count; i++)
        vmaker_node_def_unlink(node->children[i]);
}

void vmaker_node_def_freeze(vmaker_node_def *node) {
    if (!node) return;
    CWU_ASSERT(!node->snapshot);
    // Once the values are captured the filter can go: the node then serves as the old side of a
    // switch while its maker is free to link a filter for the new tree.
    node->snapshot = node->vmaker->create_snapshot(node->vmaker);
    if (node->linked_filter) _unlink_filter(node);
    for (int32_t i = 0; i < node->child_count; i++)
        vmaker_node_def_freeze(node->children[i]);
}

void vmaker_node_def_bind_context(vmaker_node_def *node, vcontext *context) {
    if (!node) return;
    if (node->vmaker->bind_context) node->vmaker->bind_context(node->vmaker, context);
    for (int32_t i = 0; i < node->child_count; i++)
        vmaker_node_def_bind_context(node->children[i], context);
}

void vmaker_node_def_unbind_context(vmaker_node_def *node) {
    if (!node) return;
    if (node->vmaker->unbind_context) node->vmaker->unbind_context(node->vmaker);
    for (int32_t i = 0; i < node->child_count; i++)
        vmaker_node_def_unbind_context(node->children[i]);
}

void vmaker_node_def_load(vmaker_node_def *node) {
    if (!node) return;
    // _vmaker_load_sync does nothing without a bound context, so for a maker that uses it the tree
    // has to be bound first.
    if (node->vmaker->load_sync) node->vmaker->load_sync(node->vmaker);
    for (int32_t i = 0; i < node->child_count; i++)
        vmaker_node_def_load(node->children[i]);
}

// Two nulls are equal, a single null is not. The frozen state is checked before the class, and
// again for each pair of children a deep comparison reaches, so a partly frozen tree can stop
// here.
static bool _node_is_equal(const vmaker_node_def *node1, const vmaker_node_def *node2, bool deep) {
    if (!node1 || !node2) return !node1 && !node2;
    if (node1->snapshot && node2->snapshot) CWU_FATAL(CWU_ERR_ILLEGAL_STATE, "cannot compare two frozen vmaker_node");
    if (!node1->snapshot && !node2->snapshot)
        CWU_FATAL(CWU_ERR_ILLEGAL_STATE, "cannot compare two unfrozen vmaker_node");
    CWU_ASSERT(node1->vmaker);
    CWU_ASSERT(node2->vmaker);
    if (node1->vmaker->z.clazz != node2->vmaker->z.clazz) return false;
    // The input number is a field of the maker and not one of its properties, so it is compared on
    // its own; otherwise two inputs with equal values could pass for the same node.
    if (node1->vmaker->z.clazz == &vmaker_input_class &&
        vmaker_input_get_index(node1->vmaker) != vmaker_input_get_index(node2->vmaker))
        return false;
    // The comparison is a method of the live maker and takes the other node's snapshot, so the two
    // nodes are sorted out here and may be passed in either order.
    const vmaker_node_def *live = node1->snapshot ? node2 : node1;
    const vmaker_node_def *frozen = node1->snapshot ? node1 : node2;
    if (!live->vmaker->snapshot_equals(live->vmaker, frozen->snapshot)) return false;
    if (!deep) return true;
    if (node1->child_count != node2->child_count) return false;
    for (int32_t i = 0; i < node1->child_count; i++)
        if (!_node_is_equal(node1->children[i], node2->children[i], true)) return false;
    return true;
}

bool vmaker_node_def_is_equal(const vmaker_node_def *a, const vmaker_node_def *b, bool deep) {
    return _node_is_equal(a, b, deep);
}

// Duplicates resolve to the lowest index: among inputs 4, 7, 7 a search for input 7 gives 1.
int32_t vmaker_node_def_find_child(const vmaker_node_def *node, const vmaker_node_def *other) {
    for (int32_t i = 0; i < node->child_count; i++)
        if (_node_is_equal(node->children[i], other, true)) return i;
    return -1;
}

// The renderer's operations, each skipped when the renderer did not fill it.
namespace {
void put_input(vfilter *f, int32_t channel, vfilter *input) {
    // A child that yielded no graph arrives as null and leaves the channel as it was.
    if (f && input && vmaker_render.put_input) vmaker_render.put_input(f, channel, input);
}
float duration_of(vfilter *f) { return vmaker_render.get_duration ? vmaker_render.get_duration(f) : 0.0f; }
void run_forward(vfilter *f) {
    if (vmaker_render.run_forward) vmaker_render.run_forward(f);
}
void run_backward(vfilter *f) {
    if (vmaker_render.run_backward) vmaker_render.run_backward(f);
}
void auto_detach(vfilter *f) {
    if (vmaker_render.set_auto_detach) vmaker_render.set_auto_detach(f, true);
}
void outside_channel(vfilter *f, int32_t c) {
    if (vmaker_render.set_outside_channel) vmaker_render.set_outside_channel(f, c);
}
// Drops a creation reference.
void drop(vfilter *f) {
    if (f) cwu_obj_release(f);
}
float max_of(float a, float b) { return a > b ? a : b; }

// The filter of a node's maker, recorded in the node when linked.
vfilter *node_filter(voutput *owner, bool linked, vmaker_node_def *node) {
    vmaker *m = node->vmaker;
    vfilter *f = m->create_filter ? m->create_filter(m, owner, node->snapshot, linked) : nullptr;
    // The node keeps a bare pointer. The generic maker holds its own reference until unlink, so
    // the creation reference can be dropped once the filter sits in the graph.
    if (linked) node->linked_filter = f;
    return f;
}
} // namespace

// Puts the graph of each child of node, built alone, as input i of f.
static float _put_children(voutput *owner, bool linked, vmaker_node_def *node, vfilter *f) {
    float d = 0;
    for (int32_t i = 0; i < node->child_count; i++) {
        float dc = 0;
        vfilter *child = vmaker_node_def_create_filter(owner, linked, nullptr, node->children[i], nullptr, &dc);
        d = max_of(d, dc);
        put_input(f, i, child);
        drop(child);
    }
    return d;
}

// Makes the new node's own filter, then picks a case by how the old node relates to it: a child of
// the new multiview, a multiview holding the new node, the same node, or one replaced through a
// transition. When none applies, the new children are simply put under the filter. The caller owns
// one reference to the result.
vfilter *vmaker_node_def_create_filter(voutput *owner, bool linked, vmaker_node_def *old_node,
                                       vmaker_node_def *new_node, vmaker_node_def *transition,
                                       float *duration) {
    float d = 0;
    if (duration) *duration = 0;
    if (!new_node) return nullptr;
    vfilter *f = node_filter(owner, linked, new_node);
    if (!f) {
        // Passed through: the node's first input stands in for it.
        if (new_node->child_count == 0) return nullptr;
        // The old node is handed on unchanged, so the comparison moves one level down on the new
        // side alone. Further children of the new node are not built.
        return vmaker_node_def_create_filter(owner, linked, old_node, new_node->children[0], transition, duration);
    }
    vfilter *x = nullptr;
    if (old_node) {
        int32_t index;
        if (new_node->vmaker->kind == VMAKER_KIND_MULTIVIEW &&
            (index = vmaker_node_def_find_child(new_node, old_node)) >= 0) {
            // Zoom in: the multiview grows out of its child.
            run_forward(f);
            // With old input 2 and a new multiview of inputs 1 and 2, index is 1. The children
            // themselves are put in near the end of the function.
            outside_channel(f, index);
            d = duration_of(f);
        } else if (old_node->vmaker->kind == VMAKER_KIND_MULTIVIEW &&
                   (index = vmaker_node_def_find_child(old_node, new_node)) >= 0) {
            // Zoom out: the old multiview shrinks back into the child. The
            // new node's own graph (its maker's filter over its children)
            // takes the child's channel, so that what stays on air once the
            // multiview has left is the new tree, live, and the multiview's
            // other channels keep the old tree's pictures while it shrinks.
            vfilter *old_f = vmaker_node_def_create_filter(owner, false, nullptr, old_node, nullptr, nullptr);
            // The old graph is built unlinked because its values come from snapshots. If it yields
            // nothing, f is completed below as a plain switch.
            if (old_f) {
                d = _put_children(owner, linked, new_node, f);
                // Building old_f already put the old child at this channel; f now takes its place.
                put_input(old_f, index, f);
                drop(f);
                outside_channel(old_f, index);
                run_backward(old_f);
                auto_detach(old_f);
                d = max_of(d, duration_of(old_f));
                if (duration) *duration = d;
                return old_f;
            }
        } else if (_node_is_equal(old_node, new_node, false) && old_node->child_count == new_node->child_count) {
            // The same node: reuse the structure, child by child.
            for (int32_t i = 0; i < new_node->child_count; i++) {
                // The transition sinks to the level where the trees differ. For multiviews of
                // inputs 1, 2 and then 1, 3, channel 0 matches again and gets no transition, while
                // channel 1 gets one.
                float dc = 0;
                vfilter *child = vmaker_node_def_create_filter(owner, linked, old_node->children[i],
                                                               new_node->children[i], transition, &dc);
                d = max_of(d, dc);
                put_input(f, i, child);
                drop(child);
            }
            if (duration) *duration = d;
            return f;
        } else if (transition) {
            vmaker *tm = transition->vmaker;
            // Made unlinked, so one transition maker can serve several changed channels of the
            // same build. If it gives no filter, x stays null and f is returned alone, which is a
            // cut.
            x = tm->create_filter ? tm->create_filter(tm, owner, transition->snapshot, false) : nullptr;
            if (x) {
                run_forward(x);
                auto_detach(x);
                d = duration_of(x);
                vfilter *old_f = vmaker_node_def_create_filter(owner, false, nullptr, old_node, nullptr, nullptr);
                // Input 0 is the outgoing picture and input 1 the incoming one. f can be connected
                // before it has its children, which are added to the same filter below.
                put_input(x, 0, old_f);
                drop(old_f);
                put_input(x, 1, f);
            }
        }
    }
    d = max_of(d, _put_children(owner, linked, new_node, f));
    if (duration) *duration = d;
    if (x) {
        drop(f); // held as the transition's input
        return x;
    }
    return f;
}

namespace {
// The chain of filters from the output down: each new filter becomes input 0
// of the bottom one.
struct chain {
    // Both are null or both are set. The chain keeps the creation reference of top; add gives back
    // those of the filters under it.
    vfilter *top = nullptr;
    vfilter *bottom = nullptr;
    void add(vfilter *f) {
        if (!f) return;
        if (!top) {
            top = bottom = f;
            return;
        }
        put_input(bottom, 0, f);
        drop(f); // the bottom holds it
        bottom = f;
    }
};

bool is_overlay(const vmaker_node_def *n) { return n && n->vmaker && n->vmaker->is_overlay; }
vmaker_node_def *below(const vmaker_node_def *n) { return n->child_count > 0 ? n->children[0] : nullptr; }

// A fading-out filter of an old overlay.
void fade_out(voutput *owner, vmaker_node_def *old, chain *c) {
    // Unlinked and drawn from the snapshot, because the maker may already hold a linked filter for
    // the new tree.
    vmaker *m = old->vmaker;
    vfilter *f = m->create_filter ? m->create_filter(m, owner, old->snapshot, false) : nullptr;
    if (!f) return;
    run_backward(f);
    auto_detach(f);
    c->add(f);
}
} // namespace

float vmaker_node_def_install(voutput *output, int32_t channel, bool linked, vmaker_node_def *old_tree,
                              vmaker_node_def *new_tree, vmaker_node_def *transition) {
    // Both trees are walked downwards, p in the old and v in the new. Old overlays A, B and new
    // ones B, C over one input give the chain A, B, C: B is found, so A above it fades out and B
    // stays still, while C is not found and runs forward. p does not move back up, so going from
    // A, B to B, A fades the old A out and brings a new A in.
    chain c;
    vmaker_node_def *p = old_tree;
    vmaker_node_def *v = new_tree;
    for (; is_overlay(v); v = below(v)) {
        vmaker_node_def *m = p;
        while (is_overlay(m) && !_node_is_equal(m, v, false))
            m = below(m);
        bool found = is_overlay(m);
        if (found) {
            for (; p != m; p = below(p))
                fade_out(output, p, &c);
            p = below(m);
        }
        vfilter *f = node_filter(output, linked, v);
        // Without an old tree there is nothing to change from, so the overlays appear without
        // running.
        if (f && !found && old_tree) run_forward(f);
        c.add(f); // an overlay that makes no filter is passed through
    }
    // Old overlays left over after the last match fade out beneath the new ones.
    for (; is_overlay(p); p = below(p))
        fade_out(output, p, &c);
    // Measures the graph under the overlays; their fades do not lengthen the returned duration.
    float d = 0;
    c.add(vmaker_node_def_create_filter(output, linked, p, v, transition, &d));
    // The graph is complete by now, so the output is locked just for the swap.
    if (vmaker_render.output_lock) vmaker_render.output_lock(output);
    // No graph (every node passed through) clears the channel.
    if (vmaker_render.output_put_input) vmaker_render.output_put_input(output, channel, c.top);
    if (vmaker_render.output_unlock) vmaker_render.output_unlock(output);
    drop(c.top);
    return d;
}
