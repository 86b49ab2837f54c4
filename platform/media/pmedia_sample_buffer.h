// Sample buffers that wrap memory owned elsewhere: the stand-in for the
// platform's block buffers (a chain of memory blocks, each either memory
// with a free callback of its owner or a range of another block buffer) and
// its audio sample buffers (a stream description, timing and the data).
// Reference counts are atomic: the last release may run on any thread.
#pragma once

#include "pmedia.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

struct pmedia_block_buffer;

// Called once when the block buffer that holds the block goes away.
typedef void (*pmedia_block_free_fn)(void *refcon, void *memory, size_t block_length);

struct pmedia_block {
    uint8_t *memory;
    size_t block_length;
    size_t data_offset; // where the block's data starts inside memory
    size_t data_length;
    pmedia_block_free_fn free_block; // null for a range of another block buffer
    void *refcon;
    pmedia_block_buffer *target; // the referenced block buffer (one reference), or null
};

struct pmedia_block_buffer {
    std::atomic<int32_t> refs;
    pmedia_block *blocks;
    int32_t count;
    int32_t capacity;
    size_t data_length; // of all blocks
};

// An empty chain with room for capacity blocks, or null.
pmedia_block_buffer *pmedia_block_buffer_create_empty(int32_t capacity);
// A chain of one block of size zeroed bytes that it owns, or null.
pmedia_block_buffer *pmedia_block_buffer_create_zeroed(size_t size);
void pmedia_block_buffer_retain(pmedia_block_buffer *buffer);
void pmedia_block_buffer_release(pmedia_block_buffer *buffer);
// Appends memory of block_length bytes whose data is [offset, offset +
// length): 0, or PMEDIA_ERR_ARGUMENT when the range does not lie inside the
// block or the chain is full (the free callback is then not called).
[[nodiscard]] int pmedia_block_buffer_append_memory(pmedia_block_buffer *buffer, void *memory,
                                                    size_t block_length, size_t offset,
                                                    size_t length, pmedia_block_free_fn free_block,
                                                    void *refcon);
// Appends length bytes from offset of the first block of target (retained).
[[nodiscard]] int pmedia_block_buffer_append_reference(pmedia_block_buffer *buffer,
                                                       pmedia_block_buffer *target, size_t offset,
                                                       size_t length);
// The data of block index: its first byte (null outside the chain).
const uint8_t *pmedia_block_buffer_block_data(const pmedia_block_buffer *buffer, int32_t index,
                                              size_t *length);

struct pmedia_sample_buffer {
    std::atomic<int32_t> refs;
    pmedia_audio_format format;
    int64_t sample_count;
    pmedia_time pts;
    pmedia_time duration;
    bool data_ready;
    pmedia_block_buffer *data; // one reference
};

// A sample buffer over data (retained), or null.
pmedia_sample_buffer *pmedia_sample_buffer_create(const pmedia_audio_format *format,
                                                  pmedia_block_buffer *data, int64_t sample_count,
                                                  pmedia_time pts, pmedia_time duration);
void pmedia_sample_buffer_retain(pmedia_sample_buffer *buffer);
void pmedia_sample_buffer_release(pmedia_sample_buffer *buffer);
