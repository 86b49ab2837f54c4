// The platform audio reader over the FFmpeg decoder of platform/media.
#include "mio_areader_platform.h"

#include "pbase_log.h"

#include "cwutil_err.h"
#include "cwutil_file.h"
#include "cwutil_obj.h"

#include <cmath>

// Decodes the first audio track into segments of at most 65535 samples and keeps their total at
// the count computed from the duration. Opening reads metadata and one decoded buffer, which fixes
// the rate, count and channel layout; that buffer is then the first one handed out. Reading takes
// a partly used buffer first, then the held first one, then a new one from the decoder. Close
// releases whatever is still held and resets the counters.
MIOAudioReader::MIOAudioReader() : _pool(mflow_pcm_buf_cm_pool_create(MIO_AREADER_POOL_SIZE)) {}

MIOAudioReader::~MIOAudioReader() {
    close();
    cwu_obj_release(_pool);
}

// Decided by the extension alone, in any letter case; the content is not looked at.
static bool _is_caf(const std::string &path) {
    const char *ext = cwu_path_extension(path.c_str());
    return ext && cwu_strcasecmp(ext, "caf") == 0;
}

int MIOAudioReader::open() {
    if (!has_path) return CWU_ERR(CWU_ERR_ILLEGAL_STATE, "no path");
    pbase_log(PBASE_LOG_INFO, "mio_areader", "opening %s", path.c_str());
    // A new open replaces what an earlier one built.
    close();
    char message[256] = "";
    int rc = pmedia_audio_reader_open(path.c_str(), static_cast<int32_t>(requiredSampleRate),
                                      &_reader, message, sizeof message);
    // Only these two failures return at once. Other results wait until the metadata is read, so a
    // file without an audio track still offers its metadata.
    if (rc == PMEDIA_ERR_OPEN || rc == PMEDIA_ERR_ARGUMENT)
        return CWU_ERR(CWU_ERR_IO, "open error: %s", message);

    if (!_is_caf(path)) {
        _userMetadata = _mio_read_movie_metadata(path.c_str());
    } else {
        mio_metadata_dict caf;
        // A failure leaves the metadata as it was.
        if (_mio_read_caf_metadata(path.c_str(), &caf) == 0) _userMetadata = std::move(caf);
    }

    if (rc == PMEDIA_ERR_NO_STREAM) {
        pbase_log(PBASE_LOG_WARNING, "mio_areader", "no audio track in media %s", path.c_str());
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "audio track not found");
    }
    if (rc < 0) {
        pbase_log(PBASE_LOG_WARNING, "mio_areader", "unsupported audio output settings");
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "unsupported audio output format (%s)", message);
    }
    const pmedia_audio_info *info = pmedia_audio_reader_info(_reader);
    _duration = info->duration;
    if (!info->precise_duration) pbase_log(PBASE_LOG_WARNING, "mio_areader", "unprecise duration");
    // From here on a failure leaves the decoder in _reader; the next open, or the destructor,
    // closes it.
    rc = readFirstSample();
    if (rc < 0) return CWU_ERR_PASS(rc, "first sample read error");
    return 0;
}

int MIOAudioReader::nextBuffer(pmedia_audio_buffer **out) {
    int rc = pmedia_audio_reader_next(_reader, out);
    if (rc == PMEDIA_ERR_READ)
        return CWU_ERR(CWU_ERR_IO, "read error: %s", pmedia_audio_reader_error(_reader));
    if (rc < 0)
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "decode error: %s", pmedia_audio_reader_error(_reader));
    return rc;
}

int MIOAudioReader::readFirstSample() {
    pmedia_audio_buffer *b = nullptr;
    int rc = nextBuffer(&b);
    if (rc < 0) return rc;
    // Rate and count stay 0 in this case, so the first readPCMSegment answers 1 at once.
    if (rc == 0) return 0; // a track without samples opens and reads as empty
    const pmedia_audio_format *d = &b->format;
    const int32_t rate = d->sample_rate;
    // Segments are cut from the buffer without conversion, so anything but native 32-bit float
    // planar PCM is refused. Time stamps must tick at the sample rate, and a required rate of 0
    // accepts whatever rate the file has.
    if (d->format_id != PMEDIA_FORMAT_LPCM || d->bits_per_channel != 32 || !d->is_float ||
        !d->non_interleaved || d->big_endian || d->channels <= 0 || rate <= 0 ||
        (requiredSampleRate && uint32_t(rate) != requiredSampleRate) || b->pts.timescale != rate) {
        pmedia_audio_buffer_release(b);
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "inconsistent format");
    }
    _sampleRate = rate;
    _firstSample = b;
    if (_duration.timescale > 0) {
        // Duration in seconds times rate: 1001/1000 at 48000 Hz gives 48048 samples. The bounds
        // checked next also keep llround within int64_t.
        const double count = double(rate) * double(_duration.value) / double(_duration.timescale);
        // A duration beyond any file's stays away from the 64-bit range's edge.
        _sampleCount = count > 0 && count < MIO_AREADER_MAX_COUNT ? std::llround(count) : 0;
    }
    _stereo = d->channels > 1;
    return 0;
}

int MIOAudioReader::readPCMSegment(mflow_pcm_seg *seg) {
    if (_sampleIndex >= _sampleCount) return 1;
    pmedia_audio_buffer *b = nullptr;
    int32_t first = 0;
    // _pending must come before the decoder, or the rest of a long buffer would be played out of
    // order.
    if (_pending) {
        b = _pending;
        first = _pendingOffset;
        _pending = nullptr;
    } else if (_firstSample) {
        b = _firstSample;
        _firstSample = nullptr;
    } else {
        int rc = nextBuffer(&b);
        if (rc < 0) return rc;
    }
    if (!b) {
        // The stream ended cleanly before the count: silence up to it.
        const int64_t rest = _sampleCount - _sampleIndex;
        // With 2500 samples missing, successive calls give 1024, 1024 and 452 samples of silence.
        mflow_pcm_seg_clear(seg);
        seg->slen =
            static_cast<uint16_t>(rest < MIO_AREADER_SILENCE_LEN ? rest : MIO_AREADER_SILENCE_LEN);
        seg->flags = _stereo ? MFLOW_PCM_BUF_FLAG_STEREO : 0;
        _sampleIndex += seg->slen;
        return 0;
    }
    if (b->pts.timescale != _sampleRate) {
        const int32_t found = b->pts.timescale;
        pmedia_audio_buffer_release(b);
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "unexpected timescale=%d", found);
    }
    // A decoded buffer longer than a segment can hold is handed out in
    // several segments.
    const int32_t left = b->sample_count - first;
    // slen is 16 bits wide. A buffer of 100000 samples gives 65535 now, and 34465 from offset
    // 65535 on the next call.
    const int32_t slen = left > UINT16_MAX ? UINT16_MAX : left;
    mflow_pcm_buf_cm_pool_get_segment_range(_pool, b, first, slen, seg);
    if (slen < left) {
        _pending = b;
        _pendingOffset = first + slen;
    } else {
        pmedia_audio_buffer_release(b);
    }
    CWU_ASSERT(seg->slen == slen);
    CWU_ASSERT(((seg->flags & MFLOW_PCM_BUF_FLAG_STEREO) != 0) == _stereo);
    // Trims what the decoder delivers past the count. At index 900 of 1000, a 1024-sample buffer
    // yields 100 samples; the index still moves by 1024, so the next call reports the end.
    if (_sampleIndex + slen > _sampleCount)
        seg->slen = static_cast<uint16_t>(_sampleCount - _sampleIndex);
    _sampleIndex += slen;
    return 0;
}

// Works on a reader that was never opened or is already closed, as both open and the destructor
// rely on. _userMetadata is kept.
void MIOAudioReader::close() {
    if (_firstSample) pmedia_audio_buffer_release(_firstSample);
    _firstSample = nullptr;
    if (_pending) pmedia_audio_buffer_release(_pending);
    _pending = nullptr;
    if (_reader) pmedia_audio_reader_close(_reader);
    _reader = nullptr;
    _sampleRate = 0;
    _sampleCount = 0;
    _sampleIndex = 0;
    _stereo = false;
}
