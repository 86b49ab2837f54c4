// ADTS frame headers.
#include "adts_util.h"

#include "cwutil_err.h"
#include "cwutil_obj.h"

// The 13-bit frame_length: the low 2 bits of byte 3, byte 4 and the top 3
// bits of byte 5. The caller has checked the syncword and the 7 bytes.
static int _frame_length(const uint8_t *data) {
    return ((data[3] & 0x03) << 11) | (data[4] << 3) | (data[5] >> 5);
}

static int _check_syncword(const uint8_t *data) {
    if (data[0] != 0xFF || data[1] < 0xF0) return CWU_ERR(CWU_ERR_BAD_FORMAT, "missing syncword");
    return 0;
}

int adts_decode_frame_size(const uint8_t *data, int32_t length) {
    if (length < ADTS_HEADER_SIZE) return 0;
    int rc = _check_syncword(data);
    if (rc < 0) return rc;
    return _frame_length(data);
}

int adts_decode_frame_header(const uint8_t *data, int32_t length, adts_frame_header *header,
                             int32_t *payload_size, int32_t *raw_data_blocks) {
    if (length < ADTS_HEADER_SIZE) return 0;
    int rc = _check_syncword(data);
    if (rc < 0) return rc;
    if (header)
        return CWU_ERR(CWU_ERR_NOT_IMPLEMENTED, "adts_decode_frame_header() not fully implemented");
    int frame_length = _frame_length(data);
    // protection_absent set: no CRC.
    int header_length = (data[1] & 0x01) ? 7 : 9;
    if (frame_length < header_length) return CWU_ERR(CWU_ERR_BAD_FORMAT, "inconsistent frame size");
    if (payload_size) *payload_size = frame_length - header_length;
    if (raw_data_blocks) *raw_data_blocks = (data[6] & 0x03) + 1;
    return frame_length;
}

void adts_encode_frame_header(uint8_t out[ADTS_HEADER_SIZE], const aac_audio_specific_config *asc,
                              int32_t payload_size) {
    // A larger payload would not fit the 13-bit frame_length and give a
    // header that misframes the stream.
    CWU_ASSERT(payload_size >= 0 && payload_size <= 0x1FFF - ADTS_HEADER_SIZE);
    int32_t frame_length = payload_size + ADTS_HEADER_SIZE;
    int32_t channels = asc->channelConfiguration;
    out[0] = 0xFF;
    // MPEG-4, layer 0, protection absent.
    out[1] = 0xF1;
    out[2] =
        static_cast<uint8_t>((((asc->audioObjectType - 1) & 3) << 6) |
                             ((asc->samplingFrequencyIndex & 0x0F) << 2) | ((channels >> 2) & 1));
    out[3] = static_cast<uint8_t>(((channels & 3) << 6) | ((frame_length >> 11) & 3));
    out[4] = static_cast<uint8_t>(frame_length >> 3);
    out[5] = static_cast<uint8_t>(((frame_length & 7) << 5) | 0x1F);
    // Buffer fullness 0x7FF (variable rate), one raw data block.
    out[6] = 0xFC;
}
