// ADTS frame headers (ISO/IEC 13818-7 / 14496-3): reading the frame length
// and writing the 7-byte header without CRC.
#pragma once

#include "aac_util.h"

#include <cstdint>

// A decoded header record: not supported, callers pass null.
struct adts_frame_header;

enum { ADTS_HEADER_SIZE = 7 };

// The frame length in bytes (header included), 0 when fewer than 7 bytes are
// available, or -1033 without the syncword.
[[nodiscard]] int adts_decode_frame_size(const uint8_t *data, int32_t length);

// As adts_decode_frame_size, and hands back the payload size (frame length
// minus the 7- or 9-byte header) and the raw data block count; both outputs
// may be null. header must be null.
[[nodiscard]] int adts_decode_frame_header(const uint8_t *data, int32_t length, adts_frame_header *header,
                             int32_t *payload_size, int32_t *raw_data_blocks);

// Writes a 7-byte header (MPEG-4, no CRC, one raw data block) for a payload
// of at most 8184 bytes (the 13-bit frame length holds no more).
void adts_encode_frame_header(uint8_t out[ADTS_HEADER_SIZE], const aac_audio_specific_config *asc,
                              int32_t payload_size);
