// AudioSpecificConfig and ES descriptor decoding.
#include "aac_util.h"

#include "cwutil_bits.h"
#include "cwutil_err.h"

#include <cstring>

namespace {

// A cursor over the configuration's bits; every failed read is passed on with
// the name of the element being read.
struct _asc_reader {
    const uint8_t *data;
    // Counted in bits, like pos, not in bytes.
    int64_t length;
    // The next unread bit. It moves only after a successful read or skip, so after an error it
    // still marks the element that failed.
    int64_t pos;

    // The bit readers return either a negative error or the amount to add to pos. Callers see just
    // 0 or the error, which is what READ_OR_RETURN expects.
    int u8(int n, uint8_t *out, const char *what) {
        int rc = n == 1 ? cwu_bits_u_b(data, length, pos, out)
                        : cwu_bits_u_u8(data, length, pos, n, out);
        if (rc < 0) return CWU_ERR_PASS(rc, "%s", what);
        pos += rc;
        return 0;
    }
    int i32(int n, int32_t *out, const char *what) {
        int rc = cwu_bits_u_i32(data, length, pos, n, out);
        if (rc < 0) return CWU_ERR_PASS(rc, "%s", what);
        pos += rc;
        return 0;
    }
    // Skips n bits that must lie inside the buffer.
    int skip(int64_t n, const char *message) {
        // Comparing with the remaining bits avoids adding n to pos before it is known to fit.
        // Ending exactly at the end is allowed.
        if (n > length - pos) return CWU_ERR(CWU_ERR_BAD_FORMAT, "%s", message);
        pos += n;
        return 0;
    }
};

} // namespace

// Leaves the enclosing function with the error code. The do/while wrapper makes it a single
// statement, so it can follow an if without braces, and expr is evaluated once.
#define READ_OR_RETURN(expr)                                                                       \
    do {                                                                                           \
        int _rc = (expr);                                                                          \
        if (_rc < 0) return _rc;                                                                   \
    } while (0)

// Reads the fields in bitstream order; each read starts where the last one stopped, so none can be
// moved or left out. The fixed part takes 34 bits including the three mixdown flags, before any
// optional mixdown values. The element counts must be known before the lists can be skipped.
static int _decode_program_config_element(_asc_reader *r, aac_audio_specific_config *asc) {
    READ_OR_RETURN(
        r->u8(4, &asc->element_instance_tag, "bad program_config_element: element_instance_tag"));
    READ_OR_RETURN(r->u8(2, &asc->object_type, "bad program_config_element: object_type"));
    READ_OR_RETURN(r->u8(4, &asc->sampling_frequency_index,
                         "bad program_config_element: sampling_frequency_index"));
    READ_OR_RETURN(r->u8(4, &asc->num_front_channel_elements,
                         "bad program_config_element: num_front_channel_elements"));
    READ_OR_RETURN(r->u8(4, &asc->num_side_channel_elements,
                         "bad program_config_element: num_side_channel_elements"));
    READ_OR_RETURN(r->u8(4, &asc->num_back_channel_elements,
                         "bad program_config_element: num_back_channel_elements"));
    READ_OR_RETURN(r->u8(2, &asc->num_lfe_channel_elements,
                         "bad program_config_element: num_lfe_channel_elements"));
    READ_OR_RETURN(r->u8(3, &asc->num_assoc_data_elements,
                         "bad program_config_element: num_assoc_data_elements"));
    READ_OR_RETURN(
        r->u8(4, &asc->num_valid_cc_elements, "bad program_config_element: num_valid_cc_elements"));
    READ_OR_RETURN(
        r->u8(1, &asc->mono_mixdown_present, "bad program_config_element: mono_mixdown_present"));
    // The element number is in the stream only when its flag is set. Reading it regardless would
    // shift all later fields by 4 bits; when absent it keeps the 0 from the initial memset.
    if (asc->mono_mixdown_present)
        READ_OR_RETURN(r->u8(4, &asc->mono_mixdown_element_number,
                             "bad program_config_element: mono_mixdown_element_number"));
    READ_OR_RETURN(r->u8(1, &asc->stereo_mixdown_present,
                         "bad program_config_element: stereo_mixdown_present"));
    if (asc->stereo_mixdown_present)
        READ_OR_RETURN(r->u8(4, &asc->stereo_mixdown_element_number,
                             "bad program_config_element: stereo_mixdown_element_number"));
    READ_OR_RETURN(r->u8(1, &asc->matrix_mixdown_idx_present,
                         "bad program_config_element: matrix_mixdown_idx_present"));
    if (asc->matrix_mixdown_idx_present) {
        READ_OR_RETURN(
            r->u8(2, &asc->matrix_mixdown_idx, "bad program_config_element: matrix_mixdown_idx"));
        READ_OR_RETURN(r->u8(1, &asc->pseudo_surround_enable,
                             "bad program_config_element: pseudo_surround_enable"));
    }

    // Element lists: is_cpe + tag (5 bits) per front, side and back element,
    // a tag (4 bits) per LFE and per associated data element, is_ind_sw + tag
    // (5 bits) per coupling channel element.
    int64_t list_bits = 5 * (asc->num_front_channel_elements + asc->num_side_channel_elements +
                             asc->num_back_channel_elements) +
                        4 * (asc->num_lfe_channel_elements + asc->num_assoc_data_elements) +
                        5 * asc->num_valid_cc_elements;
    // With two front elements, one back element and one LFE, this skips 5 * 3 + 4 * 1 = 19 bits.
    READ_OR_RETURN(r->skip(list_bits, "truncated program_config_element"));

    // byte_alignment() relative to the first bit of the configuration.
    READ_OR_RETURN(r->skip((8 - (r->pos & 7)) & 7, "truncated program_config_element"));
    // The position is now a multiple of 8: from bit 53 the step above skips 3 bits, and from bit
    // 56 none, because the outer mask turns 8 into 0. That works because the reader starts at bit
    // 0 of the configuration.
    READ_OR_RETURN(
        r->u8(8, &asc->comment_field_bytes, "bad program_config_element: comment_field_bytes"));
    // The count is in bytes, hence the factor 8. The text is not kept, but it must lie inside the
    // buffer.
    READ_OR_RETURN(r->skip(8 * static_cast<int64_t>(asc->comment_field_bytes),
                           "truncated program_config_element"));
    return 0;
}

// Expects audioObjectType and channelConfiguration to be set already, since they decide which
// optional parts follow. The reader must stand directly behind the channel configuration.
static int _decode_ga_specific_config(_asc_reader *r, aac_audio_specific_config *asc) {
    READ_OR_RETURN(r->u8(1, &asc->frameLengthFlag, "bad audio specific config: frameLengthFlag"));
    READ_OR_RETURN(
        r->u8(1, &asc->dependsOnCoreCoder, "bad audio specific config: dependsOnCoreCoder"));
    if (asc->dependsOnCoreCoder)
        READ_OR_RETURN(
            r->i32(14, &asc->coreCoderDelay, "bad audio specific config: coreCoderDelay"));
    READ_OR_RETURN(r->u8(1, &asc->extensionFlag, "bad audio specific config: extensionFlag"));
    // Configuration 0 means that the channel layout is spelled out in the stream, between
    // extensionFlag and the fields below, so it must be parsed here even by callers that don't
    // need it.
    if (asc->channelConfiguration == 0) {
        int rc = _decode_program_config_element(r, asc);
        if (rc < 0) return CWU_ERR_PASS(rc, "bad audio specific config: program_config_element");
    }
    // AAC scalable carries layerNr before the extension flags: read past it
    // so that extensionFlag3 comes from its own bit.
    if (asc->audioObjectType == 6) {
        uint8_t layer_nr = 0;
        READ_OR_RETURN(r->u8(3, &layer_nr, "bad audio specific config: layerNr"));
    }
    // Types such as 17, 20 or 22 have more fields before extensionFlag3. The caller's switch
    // refuses them; accepting one there requires reading those fields here first.
    if (asc->extensionFlag) {
        READ_OR_RETURN(r->u8(1, &asc->extensionFlag3, "bad audio specific config: extensionFlag3"));
        if (asc->extensionFlag3)
            return CWU_ERR(CWU_ERR_NOT_IMPLEMENTED, "unsupported extensionFlag3");
    }
    return 0;
}

int aac_decode_audio_specific_config(const uint8_t *data, int32_t length,
                                     aac_audio_specific_config *asc) {
    // Clearing first makes each optional field that is absent read as 0. After an error, the
    // fields decoded so far remain set.
    memset(asc, 0, sizeof *asc);
    if (length < 0)
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "negative audio specific config length");
    // Widened before multiplying, as a length above 268435455 bytes would overflow 32 bits when
    // converted to bits.
    _asc_reader r{data, static_cast<int64_t>(length) * 8, 0};
    // The bytes 0x12 0x10, for example, split into 00010, 0100 and 0010: object type 2, frequency
    // index 4 (44100 Hz) and channel configuration 2. The last three bits are the GASpecificConfig
    // flags, all 0.
    READ_OR_RETURN(r.i32(5, &asc->audioObjectType, "bad audio specific config: audioObjectType"));
    // 31 is an escape value: six more bits extend the range to 32 through 95, so an ext of 10
    // means type 42. The switch below refuses these types, but the error then names the real
    // number.
    if (asc->audioObjectType == 31) {
        int32_t ext = 0;
        READ_OR_RETURN(r.i32(6, &ext, "bad audio specific config: audioObjectType ext"));
        asc->audioObjectType = 32 + ext;
    }
    READ_OR_RETURN(r.i32(4, &asc->samplingFrequencyIndex,
                         "bad audio specific config: samplingFrequencyIndex"));
    // Index 15 announces an explicit rate in Hz. For the other indexes samplingFrequency stays 0,
    // and aac_get_sample_rate must be used to get the rate.
    if (asc->samplingFrequencyIndex == 15)
        READ_OR_RETURN(
            r.i32(24, &asc->samplingFrequency, "bad audio specific config: samplingFrequency"));
    READ_OR_RETURN(
        r.i32(4, &asc->channelConfiguration, "bad audio specific config: channelConfiguration"));
    // Lets through only the types whose remaining bits the next function can parse. As the check
    // comes after the common fields, type, frequency and channel configuration are filled in even
    // for a refused type.
    switch (asc->audioObjectType) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 6:
    case 7:
    case 21:
        break;
    default:
        return CWU_ERR(CWU_ERR_NOT_IMPLEMENTED, "unsupported audioObjectType=%d",
                       asc->audioObjectType);
    }
    int rc = _decode_ga_specific_config(&r, asc);
    if (rc < 0) return CWU_ERR_PASS(rc, "bad audio specific config: GASpecificConfig");
    return 0;
}

// An expandable descriptor length: up to 4 bytes of 7 bits each, most
// significant first, continued while the top bit is set.
static int _decode_mp4_descriptor_length(const uint8_t *data, int64_t length, int64_t *pos,
                                         int32_t *out) {
    // Four groups of 7 bits give at most 268435455, so the value can't become negative. The bytes
    // 0x81 0x00 give (1 << 7) | 0 = 128.
    int32_t value = 0;
    for (int i = 0; i < 4; i++) {
        if (*pos >= length) return CWU_ERR(CWU_ERR_BAD_FORMAT, "unexpected mp4 desc size");
        uint8_t b = data[(*pos)++];
        value = (value << 7) | (b & 0x7F);
        if (!(b & 0x80)) break;
    }
    *out = value;
    return 0;
}

// Goes down through three nested descriptors with tags 3, 4 and 5. Each level reads a tag and a
// size, checks that the size fits in the remaining bytes, and then steps over the fixed fields to
// the next tag.
int aac_decode_elementary_stream_descriptor(const uint8_t *data, int32_t length,
                                            aac_es_descriptor *esd) {
    // Needed for the early returns of 0 below, where a zero asc_length tells the caller that no
    // configuration was found.
    memset(esd, 0, sizeof *esd);
    if (length <= 0) return CWU_ERR(CWU_ERR_BAD_FORMAT, "unexpected esd size (1)");

    // ES_Descriptor.
    // 64 bits: the skips below may run past the end before it is checked.
    int64_t pos = 0;
    int32_t size = 0;
    uint8_t tag = data[pos++];
    int rc = _decode_mp4_descriptor_length(data, length, &pos, &size);
    if (rc < 0) return CWU_ERR_PASS(rc, "unexpected esd size format (1)");
    if (size > length - pos) return CWU_ERR(CWU_ERR_BAD_FORMAT, "unexpected esd size (2)");
    if (tag != 3) return 0;
    // ES_ID, then the flags byte.
    if (length - pos < 3) return CWU_ERR(CWU_ERR_BAD_FORMAT, "unexpected esd size (3)");
    // The flags say which optional fields follow: 0x80 adds two bytes, 0x40 a length byte and that
    // many bytes of text, and 0x20 two more bytes. They are stored in this order.
    uint8_t flags = data[pos + 2];
    pos += 3;
    if (flags & 0x80) pos += 2;
    if (flags & 0x40) {
        // This branch reads a byte at pos, so it can't wait for the check further down that covers
        // the plain skips.
        if (pos >= length) return CWU_ERR(CWU_ERR_BAD_FORMAT, "unexpected esd size (4)");
        pos += 1 + data[pos];
    }
    if (flags & 0x20) pos += 2;

    // DecoderConfigDescriptor.
    if (pos >= length) return CWU_ERR(CWU_ERR_BAD_FORMAT, "unexpected esd size (5)");
    tag = data[pos++];
    rc = _decode_mp4_descriptor_length(data, length, &pos, &size);
    if (rc < 0) return CWU_ERR_PASS(rc, "unexpected esd size format (2)");
    if (size > length - pos) return CWU_ERR(CWU_ERR_BAD_FORMAT, "unexpected esd size (6)");
    // A different tag ends the walk without an error. The fields stepped over next take 1 + 1 + 3
    // + 4 + 4 = 13 bytes.
    if (tag != 4) return 0;
    // objectTypeIndication, streamType, bufferSizeDB, maxBitrate, avgBitrate.
    pos += 13;

    // DecoderSpecificInfo.
    if (pos >= length) return CWU_ERR(CWU_ERR_BAD_FORMAT, "unexpected esd size (7)");
    tag = data[pos++];
    rc = _decode_mp4_descriptor_length(data, length, &pos, &size);
    if (rc < 0) return CWU_ERR_PASS(rc, "unexpected esd size format (3)");
    if (size > length - pos) return CWU_ERR(CWU_ERR_BAD_FORMAT, "unexpected esd size (8)");
    if (tag != 5) return 0;

    // Stored before decoding, so the location is known even if the configuration turns out to be
    // unsupported. With one-byte sizes and no optional fields the offset is 2 + 3 + 2 + 13 + 2 =
    // 22.
    esd->asc_offset = static_cast<int32_t>(pos);
    esd->asc_length = size;
    // The size check above guarantees that the size bytes starting at pos lie inside data.
    rc = aac_decode_audio_specific_config(data + pos, size, &esd->asc);
    if (rc < 0) return CWU_ERR_PASS(rc, "cannot read mp4 audio specific config descriptor");
    return 0;
}

int aac_get_sample_rate(const aac_audio_specific_config *asc) {
    static const int32_t rates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                      22050, 16000, 12000, 11025, 8000,  7350};
    // Uses the index from the main configuration, not the sampling_frequency_index of a
    // program_config_element. Index 4 gives 44100, while 15 returns the explicit rate as it was
    // read.
    int32_t index = asc->samplingFrequencyIndex;
    if (index >= 0 && index <= 12) return rates[index];
    if (index == 15) return asc->samplingFrequency;
    return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "unsupported aac samplingFrequencyIndex");
}
