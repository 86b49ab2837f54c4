// The mixer's makers and maker node trees behind the journal reader's maker
// operations.
#include "journal_reader.h"

#include "cwutil_libxml2.h"
#include "vmaker.h"
#include "vmaker_def.h"
#include "vmaker_input.h"

static vmaker *_create_by_type(const char *name) { return vmaker_create_by_type(name); }

static vmaker *_input_create(int32_t index) {
    return reinterpret_cast<vmaker *>(vmaker_input_create(index));
}

// A maker without a reader of its own leaves the element unread: it is
// skipped whole.
static int _read_template(vmaker *maker, xmlTextReaderPtr reader) {
    if (!maker->read_template) return cwu_libxml2_skip_element(reader);
    return maker->read_template(maker, reader);
}

static int _read_props(vmaker *maker, xmlTextReaderPtr reader) {
    if (!maker->xml_read_props) return cwu_libxml2_skip_element(reader);
    return maker->xml_read_props(maker, reader);
}

static void _release(vmaker *maker) { cwu_obj_release(maker); }

static vmaker_node_def *_node_create(vmaker *maker, vmaker_node_def *const *children,
                                     int32_t count) {
    vmaker_node_def *node = vmaker_node_def_create(count);
    if (!node) return nullptr;
    node->vmaker = maker;
    node->owns = true;
    for (int32_t i = 0; i < count; i++)
        node->children[i] = children[i];
    return node;
}

static const jr_makers _mixer_makers = {
    _create_by_type, _input_create, _read_template,          _read_props,
    _release,        _node_create,  vmaker_node_def_destroy,
};

const jr_makers *_jr_mixer_makers(void) { return &_mixer_makers; }
