// Fuzz target of the AAC configuration readers and ADTS headers: the input is
// tried as an ES descriptor, as an AudioSpecificConfig and as an ADTS stream
// walked frame by frame.
#include "aac_util.h"
#include "adts_util.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 20) return 0;
    int32_t n = static_cast<int32_t>(size);
    // Exact-size copy so that the sanitizer sees any read past the end.
    std::vector<uint8_t> copy(data, data + size);
    const uint8_t *p = copy.data();

    aac_es_descriptor esd;
    if (aac_decode_elementary_stream_descriptor(p, n, &esd) == 0 && esd.asc_length > 0) {
        if (esd.asc_offset < 0 || esd.asc_offset + esd.asc_length > n) abort();
        (void)aac_get_sample_rate(&esd.asc);
    }
    aac_audio_specific_config asc;
    if (aac_decode_audio_specific_config(p, n, &asc) == 0) {
        int rate = aac_get_sample_rate(&asc);
        if (rate >= 0 && asc.audioObjectType >= 1 && asc.audioObjectType <= 4) {
            uint8_t header[ADTS_HEADER_SIZE];
            adts_encode_frame_header(header, &asc, 100);
            int32_t payload = 0;
            if (adts_decode_frame_header(header, ADTS_HEADER_SIZE, nullptr, &payload, nullptr) !=
                    107 ||
                payload != 100)
                abort();
        }
    }
    for (int32_t pos = 0; pos < n;) {
        int32_t payload = 0, blocks = 0;
        int len = adts_decode_frame_header(p + pos, n - pos, nullptr, &payload, &blocks);
        if (len <= 0) break;
        if (payload < 0 || payload > len || blocks < 1 || blocks > 4) abort();
        pos += len;
    }
    return 0;
}
