// AAC streams of FFmpeg's encoder against ffprobe: the AudioSpecificConfig in
// the movies' esds, and the ADTS frames of the same streams.
#include "kv_err_trace.h"
#include "cwutil_err.h"
#include "kv_fixture.h"
#include "aac_util.h"
#include "adts_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace {

using bytes = std::vector<uint8_t>;

std::string aac_fixture_dir() {
    return kv_fixture_path("bitstreams/aac");
}

TEST(FixtureStreams, EsDescriptorConfigEqualsProbe) {
    // Each name in the list stands for a set of files that differ only in their suffix. An empty
    // list fails the test, as the loop would otherwise pass without checking anything.
    std::vector<std::string> names = kv_read_lines(aac_fixture_dir() + "/list");
    ASSERT_FALSE(names.empty()) << "no fixtures in " << aac_fixture_dir();
    bool saw_pce = false;
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        std::string base = aac_fixture_dir() + "/" + name;
        bytes esds, extradata;
        ASSERT_TRUE(kv_read_file(base + ".esds", &esds));
        ASSERT_TRUE(kv_read_file(base + ".extradata", &extradata));
        std::map<std::string, std::string> probe = kv_read_key_values(base + ".probe");

        aac_es_descriptor esd;
        ASSERT_EQ(0, aac_decode_elementary_stream_descriptor(
                         esds.data(), static_cast<int32_t>(esds.size()), &esd));
        ASSERT_GT(esd.asc_length, 0);
        // The offset and length must cut exactly the extradata out of the descriptor, neither a
        // byte more nor less.
        EXPECT_EQ(extradata, bytes(esds.begin() + esd.asc_offset,
                                   esds.begin() + esd.asc_offset + esd.asc_length));
        const aac_audio_specific_config &asc = esd.asc;
        EXPECT_EQ(probe.at("sample_rate"), std::to_string(aac_get_sample_rate(&asc)));
        static const std::map<std::string, int> profiles = {{"Main", 1}, {"LC", 2}, {"LTP", 4}};
        // at() throws for a missing key or a profile that is not in the map, so a new kind of
        // fixture fails here until the map knows it.
        EXPECT_EQ(profiles.at(probe.at("profile")), asc.audioObjectType);

        int channels = std::stoi(probe.at("channels"));
        if (asc.channelConfiguration == 0) {
            // The program config element: its single and pair elements and
            // LFEs must account for the channel count.
            saw_pce = true;
            EXPECT_EQ(asc.samplingFrequencyIndex, asc.sampling_frequency_index);
            // The element's object_type is one less than the audio object type: LC is 2 in the
            // configuration and 1 here.
            EXPECT_EQ(asc.audioObjectType - 1, asc.object_type);
            int elements = asc.num_front_channel_elements + asc.num_side_channel_elements +
                           asc.num_back_channel_elements;
            // An element carries one or two channels and an LFE one, which bounds the count from
            // both sides. Three elements and one LFE allow 4 to 7 channels, so 6 fits.
            EXPECT_LE(elements + asc.num_lfe_channel_elements, channels);
            EXPECT_GE(2 * elements + asc.num_lfe_channel_elements, channels);
        } else {
            // Channel configuration 7 stands for 8 channels; the other values met here equal their
            // channel count.
            EXPECT_EQ(channels, asc.channelConfiguration == 7 ? 8 : asc.channelConfiguration);
        }

        // Prefixes of the configuration: too short ones fail, and from the
        // first one that decodes on (FFmpeg appends a sync extension that is
        // not read) each gives the same record.
        bool decoded = false;
        for (int32_t n = 0; n <= esd.asc_length; n++) {
            bytes cut(extradata.begin(), extradata.begin() + n);
            aac_audio_specific_config c;
            int rc = aac_decode_audio_specific_config(cut.data(), n, &c);
            // Failures are accepted only up to the first prefix that decodes, and only as bad
            // format. Any later failure or other code ends the test in the next line.
            if (!decoded && rc == CWU_ERR_BAD_FORMAT) continue;
            ASSERT_EQ(0, rc) << n;
            decoded = true;
            // Compares whole records, padding included, while c starts uninitialised. This holds
            // only as long as the decoder sets every byte of the record.
            EXPECT_EQ(0, memcmp(&c, &asc, sizeof c)) << n;
        }
    }
    // Without a fixture of channel configuration 0 the program config element checks above would
    // silently never run.
    EXPECT_TRUE(saw_pce);
}

TEST(FixtureStreams, AdtsFramesEqualProbePacketsAndEncodedHeaders) {
    for (const std::string &name : kv_read_lines(aac_fixture_dir() + "/list")) {
        SCOPED_TRACE(name);
        std::string base = aac_fixture_dir() + "/" + name;
        bytes adts, esds;
        ASSERT_TRUE(kv_read_file(base + ".aac", &adts));
        ASSERT_TRUE(kv_read_file(base + ".esds", &esds));
        aac_es_descriptor esd;
        ASSERT_EQ(0, aac_decode_elementary_stream_descriptor(
                         esds.data(), static_cast<int32_t>(esds.size()), &esd));
        std::vector<int> packets;
        // A missing file reads as no sizes at all, which the check for an empty list then reports.
        std::ifstream in(base + ".packets");
        for (int size; in >> size;)
            packets.push_back(size);
        ASSERT_FALSE(packets.empty());

        size_t pos = 0, frame = 0;
        while (pos < adts.size()) {
            SCOPED_TRACE(frame);
            int32_t left = static_cast<int32_t>(adts.size() - pos);
            int32_t payload = -1, blocks = 0;
            int len = adts_decode_frame_header(adts.data() + pos, left, nullptr, &payload, &blocks);
            // Ends the test on 0 as well as on errors: a length of 0 would leave pos in place and
            // the loop would never finish.
            ASSERT_GT(len, 0);
            EXPECT_EQ(len, adts_decode_frame_size(adts.data() + pos, left));
            // Must come before packets[frame] is read, since the stream may hold more frames than
            // the probe listed.
            ASSERT_LT(frame, packets.size());
            // The probe's packet sizes count the header too, so they are compared with len and not
            // with payload.
            EXPECT_EQ(packets[frame], len);
            EXPECT_EQ(1, blocks);
            // The header the muxer wrote is the one written from the
            // configuration in the movie.
            uint8_t header[ADTS_HEADER_SIZE];
            adts_encode_frame_header(header, &esd.asc, payload);
            EXPECT_EQ(bytes(header, header + ADTS_HEADER_SIZE),
                      bytes(adts.begin() + static_cast<long>(pos),
                            adts.begin() + static_cast<long>(pos) + ADTS_HEADER_SIZE));
            pos += static_cast<size_t>(len);
            frame++;
        }
        // The last frame has to end exactly at the end of the stream. A frame length reaching past
        // it would leave pos larger than the size.
        EXPECT_EQ(adts.size(), pos);
        EXPECT_EQ(packets.size(), frame);
    }
}

} // namespace
