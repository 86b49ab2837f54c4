// The platform side of the audio reader: the decoder of the first audio
// track, the first decoded buffer held back by the open, the cut into
// segments and the user metadata.
#pragma once

#include "mio_areader_meta.h"

#include "mflow_pcm_buf.h"
#include "pmedia.h"

#include <cstdint>
#include <string>

// Entries of the segment buffer pool.
constexpr int32_t MIO_AREADER_POOL_SIZE = 64;
// Length of the silence segments that pad a track that ends early.
constexpr int32_t MIO_AREADER_SILENCE_LEN = 1024;
// Sample counts at or above this (2^62) are taken for no count at all.
constexpr double MIO_AREADER_MAX_COUNT = 4611686018427387904.0;

class MIOAudioReader {
  public:
    MIOAudioReader();
    ~MIOAudioReader();
    MIOAudioReader(const MIOAudioReader &) = delete;
    MIOAudioReader &operator=(const MIOAudioReader &) = delete;

    std::string path;
    bool has_path = false;
    uint32_t requiredSampleRate = 0;

    [[nodiscard]] int open();
    void close();
    // 0 with a segment, 1 at the end, or an error code.
    [[nodiscard]] int readPCMSegment(mflow_pcm_seg *seg);

    int32_t sampleRate() const { return _sampleRate; }
    int64_t sampleCount() const { return _sampleCount; }
    int64_t sampleIndex() const { return _sampleIndex; }
    bool stereo() const { return _stereo; }
    const mio_metadata_dict &userMetadata() const { return _userMetadata; }

  private:
    [[nodiscard]] int readFirstSample();
    [[nodiscard]] int nextBuffer(pmedia_audio_buffer **out);

    mflow_pcm_buf_cm_pool *_pool;
    pmedia_audio_reader *_reader = nullptr;
    mio_metadata_dict _userMetadata;
    pmedia_time _duration{0, 0};
    pmedia_audio_buffer *_firstSample = nullptr;
    // A decoded buffer longer than one segment can hold, and where its next
    // segment starts.
    pmedia_audio_buffer *_pending = nullptr;
    int32_t _pendingOffset = 0;
    int32_t _sampleRate = 0;
    int64_t _sampleCount = 0;
    int64_t _sampleIndex = 0;
    bool _stereo = false;
};
