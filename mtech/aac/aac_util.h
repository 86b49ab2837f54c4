// AAC decoder configuration: the AudioSpecificConfig (ISO/IEC 14496-3) with
// its GASpecificConfig and program_config_element, found through the ES
// descriptor (ISO/IEC 14496-1) that MP4 and QuickTime audio tracks carry.
#pragma once

#include <cstdint>

struct aac_audio_specific_config {
    int32_t audioObjectType;
    int32_t samplingFrequencyIndex;
    int32_t samplingFrequency;
    int32_t channelConfiguration;
    // GASpecificConfig.
    uint8_t frameLengthFlag;
    uint8_t dependsOnCoreCoder;
    uint8_t extensionFlag;
    uint8_t extensionFlag3;
    int32_t coreCoderDelay;
    // program_config_element, only with channelConfiguration 0; the element
    // lists and the comment text are skipped.
    uint8_t element_instance_tag;
    uint8_t object_type;
    uint8_t sampling_frequency_index;
    uint8_t num_front_channel_elements;
    uint8_t num_side_channel_elements;
    uint8_t num_back_channel_elements;
    uint8_t num_lfe_channel_elements;
    uint8_t num_assoc_data_elements;
    uint8_t num_valid_cc_elements;
    uint8_t mono_mixdown_present;
    uint8_t mono_mixdown_element_number;
    uint8_t stereo_mixdown_present;
    uint8_t stereo_mixdown_element_number;
    uint8_t matrix_mixdown_idx_present;
    uint8_t matrix_mixdown_idx;
    uint8_t pseudo_surround_enable;
    uint8_t comment_field_bytes;
};

struct aac_es_descriptor {
    // Byte offset of the DecoderSpecificInfo payload from the start of the
    // descriptor data, and its length (0 when there is none).
    int32_t asc_offset;
    int32_t asc_length;
    aac_audio_specific_config asc;
};

// Decodes an AudioSpecificConfig. Object types 1, 2, 3, 4, 6, 7 and 21 only.
// 0, or an error.
[[nodiscard]] int aac_decode_audio_specific_config(const uint8_t *data, int32_t length,
                                     aac_audio_specific_config *asc);

// Walks an ES descriptor (the esds body after its version/flags word) down to
// its DecoderSpecificInfo and decodes the AudioSpecificConfig in it. 0 (also
// when there is none: asc_length stays 0), or an error.
[[nodiscard]] int aac_decode_elementary_stream_descriptor(const uint8_t *data, int32_t length,
                                            aac_es_descriptor *esd);

// The sampling rate in Hz, or -1030 for the reserved indexes 13 and 14.
[[nodiscard]] int aac_get_sample_rate(const aac_audio_specific_config *asc);
