// Block buffers and audio sample buffers over memory owned elsewhere.
#include "pmedia_sample_buffer.h"

#include <cstdlib>
#include <new>

// Matches the block free callback's signature for memory that came from calloc; the context and
// the length are not needed.
static void _free_owned(void *, void *memory, size_t) {
    free(memory);
}

// The chain never grows: capacity is fixed here, from 0 to 1024, and the caller receives the first
// reference. Capacity 0 allocates no array, because calloc of nothing may return null and would
// look like a failure.
pmedia_block_buffer *pmedia_block_buffer_create_empty(int32_t capacity) {
    if (capacity < 0 || capacity > 1024) return nullptr;
    pmedia_block_buffer *b = new (std::nothrow) pmedia_block_buffer;
    if (!b) return nullptr;
    b->blocks = capacity ? static_cast<pmedia_block *>(
                               calloc(static_cast<size_t>(capacity), sizeof(pmedia_block)))
                         : nullptr;
    if (capacity && !b->blocks) {
        delete b;
        return nullptr;
    }
    b->refs.store(1);
    b->count = 0;
    b->capacity = capacity;
    b->data_length = 0;
    return b;
}

// A size of 0 still allocates one byte, so the block has a real address while its recorded length
// stays 0.
pmedia_block_buffer *pmedia_block_buffer_create_zeroed(size_t size) {
    pmedia_block_buffer *b = pmedia_block_buffer_create_empty(1);
    if (!b) return nullptr;
    void *memory = calloc(size ? size : 1, 1);
    // A refused append does not take the memory over, so it is freed here; the chain then holds no
    // blocks and its release cannot free it twice.
    if (!memory ||
        pmedia_block_buffer_append_memory(b, memory, size, 0, size, _free_owned, nullptr) < 0) {
        free(memory);
        pmedia_block_buffer_release(b);
        return nullptr;
    }
    return b;
}

void pmedia_block_buffer_retain(pmedia_block_buffer *buffer) {
    buffer->refs.fetch_add(1);
}

// fetch_sub returns the count before the decrement, so 1 marks the last reference. Releasing a
// target may in turn free that buffer and its own targets.
void pmedia_block_buffer_release(pmedia_block_buffer *buffer) {
    if (buffer->refs.fetch_sub(1) != 1) return;
    for (int32_t i = 0; i < buffer->count; i++) {
        pmedia_block *k = &buffer->blocks[i];
        if (k->target) pmedia_block_buffer_release(k->target);
        if (k->free_block) k->free_block(k->refcon, k->memory, k->block_length);
    }
    free(buffer->blocks);
    delete buffer;
}

// On success the chain takes over the duty to call free_block; on failure the caller still owns
// the memory.
int pmedia_block_buffer_append_memory(pmedia_block_buffer *buffer, void *memory,
                                      size_t block_length, size_t offset, size_t length,
                                      pmedia_block_free_fn free_block, void *refcon) {
    // Subtracting after the offset check avoids the wrap that offset + length could have: 64 bytes
    // with offset 60 leave 4, so a length of 8 is refused.
    if (buffer->count >= buffer->capacity || offset > block_length ||
        length > block_length - offset)
        return PMEDIA_ERR_ARGUMENT;
    buffer->blocks[buffer->count++] = {
        static_cast<uint8_t *>(memory), block_length, offset, length, free_block, refcon, nullptr};
    buffer->data_length += length;
    return 0;
}

// The offset counts from the start of the first block's data, not of its memory: with a
// data_offset of 8, offset 32 becomes 40 in the new block. The reference on target keeps that
// memory alive.
int pmedia_block_buffer_append_reference(pmedia_block_buffer *buffer, pmedia_block_buffer *target,
                                         size_t offset, size_t length) {
    if (buffer->count >= buffer->capacity || target->count < 1) return PMEDIA_ERR_ARGUMENT;
    const pmedia_block *first = &target->blocks[0];
    if (offset > first->data_length || length > first->data_length - offset)
        return PMEDIA_ERR_ARGUMENT;
    pmedia_block_buffer_retain(target);
    buffer->blocks[buffer->count++] = {
        first->memory, first->block_length, first->data_offset + offset, length, nullptr, nullptr,
        target};
    buffer->data_length += length;
    return 0;
}

const uint8_t *pmedia_block_buffer_block_data(const pmedia_block_buffer *buffer, int32_t index,
                                              size_t *length) {
    if (index < 0 || index >= buffer->count) {
        if (length) *length = 0;
        return nullptr;
    }
    const pmedia_block *k = &buffer->blocks[index];
    if (length) *length = k->data_length;
    return k->memory + k->data_offset;
}

// The format is copied and the data shared, so the caller keeps its own reference on data and must
// still release it.
pmedia_sample_buffer *pmedia_sample_buffer_create(const pmedia_audio_format *format,
                                                  pmedia_block_buffer *data, int64_t sample_count,
                                                  pmedia_time pts, pmedia_time duration) {
    if (!format || !data || sample_count < 0) return nullptr;
    pmedia_sample_buffer *s = new (std::nothrow) pmedia_sample_buffer;
    if (!s) return nullptr;
    s->refs.store(1);
    s->format = *format;
    s->sample_count = sample_count;
    s->pts = pts;
    s->duration = duration;
    s->data_ready = true;
    pmedia_block_buffer_retain(data);
    s->data = data;
    return s;
}

void pmedia_sample_buffer_retain(pmedia_sample_buffer *buffer) {
    buffer->refs.fetch_add(1);
}

void pmedia_sample_buffer_release(pmedia_sample_buffer *buffer) {
    if (buffer->refs.fetch_sub(1) != 1) return;
    pmedia_block_buffer_release(buffer->data);
    delete buffer;
}
