// Maker node trees: what a journal records for a programme switch. Each node
// holds one maker and the nodes that feed it (an overlay's picture is its
// child 0). A tree can be frozen (every maker's values captured in a
// snapshot), compared with another tree, and turned into a graph of render
// filters installed in an output.
#pragma once

#include "vmaker.h"

#include <cstdint>

struct vmaker_node_def {
    int32_t child_count;
    bool owns; // the node holds a reference to its maker
    struct vmaker *vmaker;
    vmaker_snapshot *snapshot;     // set while frozen
    vfilter *linked_filter;        // the filter made for the node with the linked flag
    vmaker_node_def *children[];   // child_count entries, in input order
};

// A zeroed node with n child slots, or null when memory runs out.
vmaker_node_def *vmaker_node_def_create(int32_t n);
// Destroys the children first, then gives back the snapshot and the linked
// filter through the maker, releases an owned maker and frees the node.
void vmaker_node_def_destroy(vmaker_node_def *node);
// Gives every linked filter of the tree back through its maker. Nodes whose
// maker made no filter (passed through when the graph was built) hold none and
// are passed over.
void vmaker_node_def_unlink(vmaker_node_def *node);
// Snapshots every node (a frozen node stops on an assertion) and unlinks its
// filter.
void vmaker_node_def_freeze(vmaker_node_def *node);
// Depth-first visitors; a null tree does nothing.
void vmaker_node_def_bind_context(vmaker_node_def *node, vcontext *context);
void vmaker_node_def_unbind_context(vmaker_node_def *node);
void vmaker_node_def_load(vmaker_node_def *node);
// Equality between one frozen and one unfrozen node (two frozen or two
// unfrozen nodes are fatal); deep also compares the children.
bool vmaker_node_def_is_equal(const vmaker_node_def *a, const vmaker_node_def *b, bool deep);
// The index of the first child deeply equal to other, or -1.
int32_t vmaker_node_def_find_child(const vmaker_node_def *node, const vmaker_node_def *other);

// Builds the filter graph of the new tree for an owner output, against the
// old tree (zoom in and out of a multiview, unchanged structure reused) with
// an optional transition. *duration receives the largest transition duration
// met. A node whose maker makes no filter is passed through: it yields its
// first child's graph, or nothing without children.
vfilter *vmaker_node_def_create_filter(voutput *owner, bool linked, vmaker_node_def *old_node,
                                       vmaker_node_def *new_node, vmaker_node_def *transition,
                                       float *duration);
// Builds the graph with fading overlays and puts it as the output's input at
// the channel; returns the transition duration.
float vmaker_node_def_install(voutput *output, int32_t channel, bool linked, vmaker_node_def *old_tree,
                              vmaker_node_def *new_tree, vmaker_node_def *transition);
