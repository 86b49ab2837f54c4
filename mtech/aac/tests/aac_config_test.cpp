/*
 * Pins the field values, return codes and error messages of the AAC configuration, sample rate, ES
 * descriptor and ADTS header functions on hand-made input. Streams are given as raw bytes or
 * through bits(), which turns a readable bit text into a padded buffer, and decode() passes such a
 * buffer on with its exact size. es_descriptor() wraps a tail of descriptors in an outer header
 * with a matching length, so that a test can plant a shortfall at one chosen depth. After a
 * refused input the tests look up messages in the error trace, because many different failures
 * share the code -1033.
 */
#include "kv_err_trace.h"
#include "kv_fixture.h"
#include "aac_util.h"
#include "adts_util.h"

#include <gtest/gtest.h>

namespace {

using bytes = std::vector<uint8_t>;

// Bytes from a text of "0" and "1" (other characters ignored), the last byte
// padded with zeros.
bytes bits(const char *text) {
    bytes out;
    int n = 0;
    for (const char *p = text; *p; p++) {
        if (*p != '0' && *p != '1') continue;
        // n counts only the digits, so spaces can group the fields freely. A new zero byte starts
        // at each multiple of 8, which is also where the padding comes from: 17 digits give 3
        // bytes, the last with 7 padding bits.
        if (n % 8 == 0) out.push_back(0);
        // The first digit is the highest bit of its byte: at n = 3 the mask is 0x80 >> 3 = 0x10.
        if (*p == '1') out.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
        n++;
    }
    return out;
}

// Passes the vector's exact size, so a cut vector is a truncated configuration to the decoder. An
// empty vector gives length 0.
int decode(const bytes &b, aac_audio_specific_config *asc) {
    return aac_decode_audio_specific_config(b.data(), static_cast<int32_t>(b.size()), asc);
}

TEST(AudioSpecificConfig, LowComplexityStereo) {
    aac_audio_specific_config asc;
    // 0x12 0x10 is 00010 0100 0010 0 0 0 in bits: object type 2, rate index 4, 2 channels and
    // three clear flags, 16 bits with no padding.
    ASSERT_EQ(0, decode({0x12, 0x10}, &asc));
    EXPECT_EQ(2, asc.audioObjectType);
    EXPECT_EQ(4, asc.samplingFrequencyIndex);
    EXPECT_EQ(2, asc.channelConfiguration);
    EXPECT_EQ(0, asc.frameLengthFlag);
    EXPECT_EQ(0, asc.dependsOnCoreCoder);
    EXPECT_EQ(0, asc.extensionFlag);
    EXPECT_EQ(44100, aac_get_sample_rate(&asc));
}

TEST(AudioSpecificConfig, ExplicitRateCoreCoderDelayAndExtensionFlags) {
    aac_audio_specific_config asc;
    // AOT 4, index 15, 24-bit rate 48000, 1 channel, frameLengthFlag 1,
    // dependsOnCoreCoder with delay 5000, extensionFlag, extensionFlag3 0.
    ASSERT_EQ(
        0, decode(bits("00100 1111 000000001011101110000000 0001 1 1 01001110001000 1 0"), &asc));
    EXPECT_EQ(4, asc.audioObjectType);
    EXPECT_EQ(15, asc.samplingFrequencyIndex);
    // The 24 bits after index 15 are 0xBB80, which is 48000. The explicit rate lands in
    // samplingFrequency while the index stays 15.
    EXPECT_EQ(48000, asc.samplingFrequency);
    EXPECT_EQ(48000, aac_get_sample_rate(&asc));
    EXPECT_EQ(1, asc.channelConfiguration);
    EXPECT_EQ(1, asc.frameLengthFlag);
    EXPECT_EQ(1, asc.dependsOnCoreCoder);
    EXPECT_EQ(5000, asc.coreCoderDelay);
    EXPECT_EQ(1, asc.extensionFlag);
    EXPECT_EQ(0, asc.extensionFlag3);

    // AAC scalable (6) carries layerNr before extensionFlag3.
    ASSERT_EQ(0, decode(bits("00110 0011 0010 0 0 1 101 0"), &asc));
    EXPECT_EQ(6, asc.audioObjectType);
    // The layerNr bits are 101. A decoder that did not skip them would take the leading 1 as
    // extensionFlag3 and refuse this input.
    EXPECT_EQ(0, asc.extensionFlag3);
    // The same bits with extensionFlag3 set: the code changes to -1034, for something unsupported,
    // rather than the -1033 of malformed data.
    EXPECT_EQ(-1034, decode(bits("00110 0011 0010 0 0 1 101 1"), &asc));
}

TEST(AudioSpecificConfig, ProgramConfigElementFieldsListsAndComment) {
    // 2 front, 1 side, 1 back, 1 LFE, 1 assoc, 1 CC element, all three
    // mixdowns, comment of 2 bytes.
    const char *pce = "0011 01 0100 0010 0001 0001 01 001 0001"
                      " 1 0101 1 0110 1 10 1"
                      " 00001 10010 00011 10100 0101 0110 10111"
                      " 00" // byte alignment (bits 94 and 95)
                      " 00000010 01000001 01000010";
    // The 16 bits put in front are object type 2, rate index 4, channel configuration 0 and three
    // clear flags. Channel configuration 0 is what makes a program config element follow, here
    // from bit 16. Its counts and mixdowns end at bit 61 and its lists at bit 94, so two alignment
    // bits lead to byte 12, and the whole text makes 15 bytes.
    std::string text = std::string("00010 0100 0000 0 0 0 ") + pce;
    bytes b = bits(text.c_str());
    aac_audio_specific_config asc;
    ASSERT_EQ(0, decode(b, &asc));
    EXPECT_EQ(0, asc.channelConfiguration);
    EXPECT_EQ(3, asc.element_instance_tag);
    EXPECT_EQ(1, asc.object_type);
    EXPECT_EQ(4, asc.sampling_frequency_index);
    EXPECT_EQ(2, asc.num_front_channel_elements);
    EXPECT_EQ(1, asc.num_side_channel_elements);
    EXPECT_EQ(1, asc.num_back_channel_elements);
    EXPECT_EQ(1, asc.num_lfe_channel_elements);
    EXPECT_EQ(1, asc.num_assoc_data_elements);
    EXPECT_EQ(1, asc.num_valid_cc_elements);
    EXPECT_EQ(1, asc.mono_mixdown_present);
    EXPECT_EQ(5, asc.mono_mixdown_element_number);
    EXPECT_EQ(1, asc.stereo_mixdown_present);
    EXPECT_EQ(6, asc.stereo_mixdown_element_number);
    EXPECT_EQ(1, asc.matrix_mixdown_idx_present);
    EXPECT_EQ(2, asc.matrix_mixdown_idx);
    EXPECT_EQ(1, asc.pseudo_surround_enable);
    EXPECT_EQ(2, asc.comment_field_bytes);

    // Cut inside the comment, at the alignment and inside the lists.
    for (size_t n : {b.size() - 1, b.size() - 3, static_cast<size_t>(11)}) {
        // The cuts leave 14, 12 and 11 bytes. With 14 one of the two comment bytes is missing,
        // with 12 the buffer ends right after the alignment, and with 11 it ends in the element
        // lists.
        EXPECT_EQ(-1033, decode(bytes(b.begin(), b.begin() + static_cast<long>(n)), &asc)) << n;
        EXPECT_TRUE(kv_err_trace_has({"bad audio specific config: GASpecificConfig",
                                      "bad audio specific config: program_config_element"}));
    }
    // 11 bytes are 88 bits, and the tag of the associated data element occupies bits 85 to 88, so
    // its last bit is missing.
    EXPECT_EQ(-1033, decode(bytes(b.begin(), b.begin() + 11), &asc));
    EXPECT_TRUE(kv_err_trace_has({"truncated program_config_element"}));
    // 12 bytes end just before the comment length, so the failure carries that field's name.
    EXPECT_EQ(-1033, decode(bytes(b.begin(), b.begin() + b.size() - 3), &asc));
    EXPECT_TRUE(kv_err_trace_has({"bad program_config_element: comment_field_bytes"}));
    // 4 bytes are 32 bits. The front count ends at bit 30, which leaves only 2 of the 4 bits of
    // the side count.
    EXPECT_EQ(-1033, decode(bytes(b.begin(), b.begin() + 4), &asc));
    EXPECT_TRUE(kv_err_trace_has({"bad program_config_element: num_side_channel_elements"}));
}

TEST(AudioSpecificConfig, RefusedAndTruncatedConfigurations) {
    // One refused input, the code it must give and the messages that must be in the trace. Since
    // bits() pads to whole bytes, a truncated case must be cut so that the padding cannot complete
    // the missing field: "11111 0" becomes 8 bits, which leaves 3 of the 6 bits of the extended
    // object type. An object type of 31 adds those 6 bits to 32, so "11111 000000" is type 32.
    struct Case {
        bytes data;
        int code;
        std::vector<std::string> messages;
    } cases[] = {
        {{0x2b, 0x8a, 0x08, 0x00}, -1034, {"unsupported audioObjectType=5"}},
        {{0x12}, -1033, {"bad audio specific config: samplingFrequencyIndex", "truncated buffer"}},
        {{}, -1033, {"bad audio specific config: audioObjectType"}},
        {bits("11111 0"), -1033, {"bad audio specific config: audioObjectType ext"}},
        {bits("11111 000000 0100 0010 000"), -1034, {"unsupported audioObjectType=32"}},
        {bits("00010 1111 0000"), -1033, {"bad audio specific config: samplingFrequency"}},
        {bits("11111 000000 0100 0"), -1033, {"bad audio specific config: channelConfiguration"}},
        {bits("00010 0100 0010 0 1 0"),
         -1033,
         {"bad audio specific config: GASpecificConfig",
          "bad audio specific config: coreCoderDelay"}},
        {bits("00010 0100 0010 0 0 1 1"),
         -1034,
         {"bad audio specific config: GASpecificConfig", "unsupported extensionFlag3"}},
        {bits("00010 0100 0000 0 0 0"),
         -1033,
         {"bad audio specific config: program_config_element",
          "bad program_config_element: element_instance_tag"}},
    };
    // The record is declared anew for each case and its fields are not looked at, as only the code
    // and the trace count after a failure.
    for (const Case &c : cases) {
        aac_audio_specific_config asc;
        EXPECT_EQ(c.code, decode(c.data, &asc));
        EXPECT_TRUE(kv_err_trace_has(c.messages)) << c.messages[0];
    }
}

TEST(SampleRate, TableExplicitRateAndReservedIndexes) {
    const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                         22050, 16000, 12000, 11025, 8000,  7350};
    // Cleared first, so samplingFrequency is 0 through the loop and the expected rates cannot come
    // from that field.
    aac_audio_specific_config asc{};
    for (int i = 0; i < 13; i++) {
        asc.samplingFrequencyIndex = i;
        EXPECT_EQ(rates[i], aac_get_sample_rate(&asc));
    }
    // Indexes 13 and 14 lie past the 13 rates and before the escape value 15, so they must give an
    // error and not a rate.
    for (int i : {13, 14}) {
        asc.samplingFrequencyIndex = i;
        EXPECT_EQ(-1030, aac_get_sample_rate(&asc));
        EXPECT_TRUE(kv_err_trace_has({"unsupported aac samplingFrequencyIndex"}));
    }
    asc.samplingFrequencyIndex = 15;
    // 37800 is not among the table's rates, so getting it back shows that index 15 takes the
    // explicit field.
    asc.samplingFrequency = 37800;
    EXPECT_EQ(37800, aac_get_sample_rate(&asc));
}

// A decoder configuration descriptor, tag 0x04, of 0x11 = 17 bytes: 13 fixed bytes and then a
// nested descriptor with tag 0x05 and length 2, holding the configuration 0x12 0x10. With tag and
// length that makes 19 bytes.
const bytes kDecoderConfig = {0x04, 0x11, 0x40, 0x15, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                              0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x02, 0x12, 0x10};

// Builds tag 0x03, a length, a two-byte id and the flags, followed by the given bytes. The 3 added
// to the length covers the id and the flags. The length is a single byte, whose high bit would
// mean that more length bytes follow, so after_flags may hold at most 124 bytes.
bytes es_descriptor(const bytes &after_flags, uint8_t flags) {
    bytes out = {0x03, static_cast<uint8_t>(after_flags.size() + 3), 0x00, 0x01, flags};
    for (uint8_t b : after_flags)
        out.push_back(b);
    return out;
}

TEST(EsDescriptor, WalksDownToTheAudioSpecificConfig) {
    const bytes part = {0x03, 0x19, 0x00, 0x01, 0x00, 0x04, 0x11, 0x40, 0x15,
                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                        0x00, 0x00, 0x05, 0x02, 0x12, 0x10, 0x06, 0x01, 0x02};
    aac_es_descriptor esd;
    ASSERT_EQ(0, aac_decode_elementary_stream_descriptor(part.data(), 27, &esd));
    // 2 bytes of outer tag and length, 3 of id and flags, 2 of inner tag and length, 13 fixed
    // bytes and 2 more of tag and length put the configuration at 22. The trailing descriptor with
    // tag 0x06 must not disturb this.
    EXPECT_EQ(22, esd.asc_offset);
    EXPECT_EQ(2, esd.asc_length);
    EXPECT_EQ(2, esd.asc.audioObjectType);
    EXPECT_EQ(4, esd.asc.samplingFrequencyIndex);
    EXPECT_EQ(2, esd.asc.channelConfiguration);

    // Stream dependence, a 3-byte URL and an OCR stream id are skipped; a
    // length in the 4-byte expandable form reads the same.
    bytes skips = {0x12, 0x34, 0x03, 'a', 'b', 'c', 0x56, 0x78};
    skips.insert(skips.end(), kDecoderConfig.begin(), kDecoderConfig.end());
    // The top three bits of 0xE0 announce the three optional fields, in the order in which skips
    // holds them: 2 bytes, then a length byte with 3 characters, then 2 bytes.
    bytes all = es_descriptor(skips, 0xE0);
    all.erase(all.begin() + 1);
    // The one length byte gives way to four. Each 0x80 adds seven zero bits and says that another
    // byte follows, and the last one carries the value, 27 + 3 = 30.
    all.insert(all.begin() + 1, {0x80, 0x80, 0x80, static_cast<uint8_t>(skips.size() + 3)});
    ASSERT_EQ(0, aac_decode_elementary_stream_descriptor(all.data(),
                                                         static_cast<int32_t>(all.size()), &esd));
    // The configuration is the last two bytes. The buffer has 35 bytes, so the offset is 33, three
    // more than with a one-byte length.
    EXPECT_EQ(static_cast<int32_t>(all.size()) - 2, esd.asc_offset);
    EXPECT_EQ(2, esd.asc_length);
    EXPECT_EQ(44100, aac_get_sample_rate(&esd.asc));
}

TEST(EsDescriptor, OtherTagsEndQuietlyAndEveryShortfallIsNamed) {
    // A DecoderConfigDescriptor of its 13 fixed bytes alone.
    bytes dc13(kDecoderConfig.begin(), kDecoderConfig.begin() + 15);
    // The copy ends before the nested descriptor, so its length must drop from 17 to 13. Otherwise
    // it would still claim four bytes that are gone.
    dc13[1] = 13;
    bytes other = dc13;
    other.insert(other.end(), {0x06, 0x01, 0x02});
    // A configuration of one byte, cut within the rate index. It comes after the 13 bytes that the
    // length in front counts, and the decoder is still expected to read it.
    bytes bad_asc = dc13;
    bad_asc.insert(bad_asc.end(), {0x05, 0x01, 0x12});
    // The numbers in the messages tell the checks apart, so each failing row names the place where
    // the input runs short. Rows with code 0 hold input without a configuration to read, which is
    // no error.
    struct Case {
        bytes data;
        int code;
        std::vector<std::string> messages;
    } cases[] = {
        {{0x04, 0x02, 0x12, 0x10}, 0, {}},
        {other, 0, {}},
        {{}, -1033, {"unexpected esd size (1)"}},
        {{0x03, 0xff, 0xff, 0xff},
         -1033,
         {"unexpected esd size format (1)", "unexpected mp4 desc size"}},
        {{0x03, 0x05, 0x00}, -1033, {"unexpected esd size (2)"}},
        {{0x03, 0x02, 0x00, 0x01}, -1033, {"unexpected esd size (3)"}},
        {{0x03, 0x03, 0x00, 0x01, 0x40}, -1033, {"unexpected esd size (4)"}},
        {{0x03, 0x03, 0x00, 0x01, 0x00}, -1033, {"unexpected esd size (5)"}},
        {{0x03, 0x03, 0x00, 0x01, 0x80}, -1033, {"unexpected esd size (5)"}},
        {{0x03, 0x05, 0x00, 0x01, 0x00, 0x04, 0x80},
         -1033,
         {"unexpected esd size format (2)", "unexpected mp4 desc size"}},
        {{0x03, 0x05, 0x00, 0x01, 0x00, 0x04, 0x05}, -1033, {"unexpected esd size (6)"}},
        {{0x03, 0x05, 0x00, 0x01, 0x00, 0x05, 0x00}, 0, {}},
        {es_descriptor(dc13, 0), -1033, {"unexpected esd size (7)"}},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(i);
        aac_es_descriptor esd;
        EXPECT_EQ(c.code, aac_decode_elementary_stream_descriptor(
                              c.data.data(), static_cast<int32_t>(c.data.size()), &esd));
        if (c.code == 0) {
            // Success alone does not mean that a configuration was found: a caller has to test
            // asc_length before it uses esd.asc.
            EXPECT_EQ(0, esd.asc_length);
        } else {
            // The rows with code 0 have no messages, so messages[0] may only be named in this
            // branch.
            EXPECT_TRUE(kv_err_trace_has(c.messages)) << c.messages[0];
        }
    }

    // With a bad configuration inside, the offset and length stay set.
    bytes d = es_descriptor(bad_asc, 0);
    aac_es_descriptor esd;
    EXPECT_EQ(-1033, aac_decode_elementary_stream_descriptor(d.data(),
                                                             static_cast<int32_t>(d.size()), &esd));
    EXPECT_TRUE(kv_err_trace_has(
        {"cannot read mp4 audio specific config descriptor", "bad audio specific config: samplingFrequencyIndex"}));
    // The buffer has 23 bytes and the one configuration byte is the last, so the offset is 22.
    EXPECT_EQ(static_cast<int32_t>(d.size()) - 1, esd.asc_offset);
    EXPECT_EQ(1, esd.asc_length);

    // The length byte 0x80 promises another length byte, but the data ends there.
    bytes fmt3 = dc13;
    fmt3.insert(fmt3.end(), {0x05, 0x80});
    d = es_descriptor(fmt3, 0);
    EXPECT_EQ(-1033, aac_decode_elementary_stream_descriptor(d.data(),
                                                             static_cast<int32_t>(d.size()), &esd));
    EXPECT_TRUE(kv_err_trace_has({"unexpected esd size format (3)"}));
    // The nested descriptor declares 3 bytes and only 2 follow.
    bytes size8 = dc13;
    size8.insert(size8.end(), {0x05, 0x03, 0x12, 0x10});
    d = es_descriptor(size8, 0);
    EXPECT_EQ(-1033, aac_decode_elementary_stream_descriptor(d.data(),
                                                             static_cast<int32_t>(d.size()), &esd));
    EXPECT_TRUE(kv_err_trace_has({"unexpected esd size (8)"}));
}

TEST(AdtsHeader, FrameSizePayloadAndBlocks) {
    // The frame length is spread over bytes 3 to 5: 0x80 gives no high bits, 0x2E << 3 is 368 and
    // 0x7F >> 5 is 3, together 371.
    const uint8_t no_crc[] = {0xFF, 0xF1, 0x50, 0x80, 0x2E, 0x7F, 0xFC};
    const uint8_t crc[] = {0xFF, 0xF0, 0x50, 0x80, 0x2E, 0x7F, 0xFE};
    EXPECT_EQ(371, adts_decode_frame_size(no_crc, 7));
    int32_t payload = 0, blocks = 0;
    EXPECT_EQ(371, adts_decode_frame_header(no_crc, 7, nullptr, &payload, &blocks));
    EXPECT_EQ(364, payload);
    EXPECT_EQ(1, blocks);
    // The clear low bit of byte 1 means a 9-byte header, hence 371 - 9 = 362. The low bits of 0xFE
    // are 2, which stands for 3 blocks. Seven bytes of input are enough even here, as the two CRC
    // bytes are not read.
    EXPECT_EQ(371, adts_decode_frame_header(crc, 7, nullptr, &payload, &blocks));
    EXPECT_EQ(362, payload);
    EXPECT_EQ(3, blocks);
    EXPECT_EQ(371, adts_decode_frame_header(crc, 7, nullptr, nullptr, nullptr));

    // Too little data gives 0 and no error, so a caller can tell "need more bytes" from a bad
    // header.
    EXPECT_EQ(0, adts_decode_frame_size(no_crc, 6));
    EXPECT_EQ(0, adts_decode_frame_header(no_crc, 6, nullptr, &payload, &blocks));
    const uint8_t no_sync[] = {0xFF, 0xE1, 0x50, 0x80, 0x2E, 0x7F, 0xFC};
    EXPECT_EQ(-1033, adts_decode_frame_size(no_sync, 7));
    EXPECT_TRUE(kv_err_trace_has({"missing syncword"}));
    EXPECT_EQ(-1033, adts_decode_frame_header(no_sync, 7, nullptr, &payload, &blocks));
    // The length here is 8. That would do for a 7-byte header, but byte 1 announces a CRC and so 9
    // bytes.
    const uint8_t tiny[] = {0xFF, 0xF0, 0x50, 0x80, 0x01, 0x1F, 0xFC};
    EXPECT_EQ(-1033, adts_decode_frame_header(tiny, 7, nullptr, &payload, &blocks));
    EXPECT_TRUE(kv_err_trace_has({"inconsistent frame size"}));
    // adts_frame_header is only declared, so no object of it can be made. Any non-null pointer
    // will do, because the decoder refuses it without reading through it.
    adts_frame_header *record = reinterpret_cast<adts_frame_header *>(&payload);
    EXPECT_EQ(-1034, adts_decode_frame_header(no_crc, 7, record, &payload, &blocks));
}

TEST(AdtsHeader, EncodedHeadersDecodeBack) {
    aac_audio_specific_config asc{};
    asc.audioObjectType = 2;
    asc.samplingFrequencyIndex = 4;
    asc.channelConfiguration = 2;
    uint8_t out[7];
    adts_encode_frame_header(out, &asc, 364);
    // Byte 2 is (2 - 1) << 6 | 4 << 2 = 0x50, and byte 3 holds the channels as 2 << 6 = 0x80. The
    // length 364 + 7 = 371 fills the rest, which gives the same bytes as no_crc above.
    EXPECT_EQ(bytes({0xFF, 0xF1, 0x50, 0x80, 0x2E, 0x7F, 0xFC}), bytes(out, out + 7));

    // The values sit at the edges of their fields: a payload of 8184 makes the frame length 8191,
    // the largest that 13 bits hold, and channels 4 and 7 set the bit that is stored apart from
    // the other two.
    for (int aot : {1, 2, 4})
        for (int index : {0, 3, 11, 12})
            for (int channels : {0, 1, 4, 7})
                for (int payload : {0, 1, 255, 8184}) {
                    asc.audioObjectType = aot;
                    asc.samplingFrequencyIndex = index;
                    asc.channelConfiguration = channels;
                    adts_encode_frame_header(out, &asc, payload);
                    // Starts at -1 so that an output left unwritten is noticed even when the
                    // payload is 0.
                    int32_t got = -1, blocks = 0;
                    ASSERT_EQ(payload + 7,
                              adts_decode_frame_header(out, 7, nullptr, &got, &blocks));
                    EXPECT_EQ(payload, got);
                    EXPECT_EQ(1, blocks);
                    EXPECT_EQ(aot - 1, out[2] >> 6);
                    EXPECT_EQ(index, (out[2] >> 2) & 0xF);
                    // The top channel bit is the lowest bit of byte 2 and the other two lead byte
                    // 3: 7 is stored as 1 and 3.
                    EXPECT_EQ(channels, ((out[2] & 1) << 2) | (out[3] >> 6));
                }
}

} // namespace
