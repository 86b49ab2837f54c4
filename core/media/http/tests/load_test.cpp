// A bounded load run over loopback: 64 devices list the library and upload
// into it while files land in the folder. KV_HTTP_LOAD_SECONDS sets the
// length (6 s by default; 20 for the full run).
#include "http_fixture.h"

namespace {

TEST_F(LibraryServer, SixtyFourDevicesListAndUploadWhileFilesLand) {
    const char *env = getenv("KV_HTTP_LOAD_SECONDS");
    double seconds = env ? atof(env) : 6;
    if (seconds <= 0 || seconds > 600) seconds = 6;
    start_server();
    ASSERT_GE(port, 8000);
    mkdir(in_progress.c_str(), 0700); // the adder stages its files there
    int rc;
    char args[64];
    snprintf(args, sizeof args, "load 64 %.1f ", seconds);
    std::string json = device(args + kv_shell_quote(media), &rc);
    ASSERT_EQ(rc, 0) << json.substr(0, 2000);
    std::string summary = run_beside_main(
        "python3 -c 'import json,sys\n"
        "r=json.loads(sys.stdin.read())\n"
        "print(len(r[\"failures\"]), len(r[\"mismatches\"]), len(r[\"uploads\"]) "
        "> 0, "
        "r[\"lists\"] > 0, r[\"requests\"] == len(r[\"uploads\"]) + "
        "r[\"lists\"])\n"
        "print({k: (len(v), max(v), sorted(v)[len(v) // 2]) for k, v in r[\"latency\"].items()})\n"
        "print(\"\\n\".join(r[\"failures\"][:5] + r[\"mismatches\"][:5]))\n"
        "[print(n) for n in r[\"uploads\"] + r[\"added\"]]' <<'EOF'\n" +
        json + "\nEOF\n");
    std::istringstream lines(summary);
    std::string verdict;
    std::getline(lines, verdict);
    EXPECT_EQ(verdict, "0 0 True True True") << summary.substr(0, 4000);
    // Everything uploaded or landed is in the library once it is idle.
    ASSERT_TRUE(wait_idle(60000));
    size_t names = 0, missing = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("load ", 0) != 0 && line.rfind("added ", 0) != 0) continue;
        names++;
        if (!in_library(line)) {
            missing++;
            ADD_FAILURE() << "not in the library: " << line;
            if (missing > 5) break;
        }
    }
    EXPECT_GT(names, 0u);
    EXPECT_EQ(folder_names(in_progress), std::set<std::string>{});
}

} // namespace
