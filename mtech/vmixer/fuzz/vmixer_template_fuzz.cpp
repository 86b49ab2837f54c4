// libFuzzer target of the shape-composition template reader (shapes,
// animations, propdefs, bindings, editor, ftype); the walk is in
// vmixer_template_fuzz_walk.h. The test TemplateFuzz.CorpusRunsClean runs it
// over corpus_template/, where every input that once failed is kept.
//
// Build (clang; not part of CI) and run, with the seeds in corpus_template/:
//
//   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
//         -DCMAKE_C_COMPILER=clang -DKV_FUZZ=ON
//   cmake --build build-fuzz --target vmixer_template_fuzz
//   build-fuzz/mtech/vmixer/vmixer_template_fuzz -max_total_time=600 \
//       -timeout=10 build-fuzz/corpus-template mtech/vmixer/fuzz/corpus_template
#include "vmixer_template_fuzz_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    vmix_template_fuzz::run_one(data, size);
    return 0;
}
