// The job runner's output path and the job list's persistence, measured.
//   runner: 200 MB of output in 100-byte lines through JobCtx::Run (log copy and a percentage
//           parser on every line) against the same program writing to /dev/null
//   persist: Submit with a full list of 300 jobs (each submit rewrites jobs.json through a
//            temporary file, a flush and a rename)
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "studio/core/process.h"
#include "studio/jobs/job_ctx.h"
#include "studio/jobs/jobs.h"
#include "studio/jobs/progress.h"
#include "studio/testing/testing.h"

using namespace studio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

static double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

int main() {
    testing::TempHome home;
    auto jobs = Jobs::Open(home.Path() / "jobs.json", home.Path() / "logs");
    const std::string produce = "head -c 200000000 /dev/zero | tr '\\0' x | fold -w 99";

    auto t0 = Clock::now();
    auto direct = RunCapture({.program = "sh", .args = {"-c", produce + " > /dev/null"}});
    double baseline = since(t0);
    if (!direct || !direct->status.Ok()) return 1;

    long lines = 0;
    Job j = jobs->Submit({.lane = "cpu", .type = "bench", .title = "runner", .run = [&](JobCtx& ctx) {
                              return ctx.Run({.program = "sh", .args = {"-c", produce}},
                                             [&](std::string_view l) -> std::optional<ProgressStep> {
                                                 ++lines;
                                                 if (auto p = progress::PercentDecimal(l))
                                                     return ProgressStep{*p / 100, ""};
                                                 return std::nullopt;
                                             });
                          }});
    t0 = Clock::now();
    auto done = jobs->Wait(j.id, 600s);
    double runner = since(t0);
    if (!done || done->status != "done") return 1;
    auto logSize = std::filesystem::file_size(jobs->LogPath(j.id));
    std::printf("runner: %ld lines, log %.0f MB, %.2f s (%.0f MB/s); program alone %.2f s; ratio %.2f\n", lines,
                logSize / 1e6, runner, 200.0 / runner, baseline, runner / baseline);

    for (int i = 0; i < 300; ++i)
        jobs->Submit({.lane = "gpu", .type = "bench", .title = "fill", .run = [](JobCtx&) -> Result<> { return {}; }});
    std::this_thread::sleep_for(2s);
    const int n = 200;
    t0 = Clock::now();
    for (int i = 0; i < n; ++i)
        jobs->Hide(jobs->Submit({.lane = "gpu", .type = "bench", .title = "one more", .run = {}}).id);
    double each = since(t0) / (2 * n);
    std::printf("persist: jobs.json of 300 jobs is %.0f kB; one persist %.2f ms\n",
                std::filesystem::file_size(jobs->Path()) / 1e3, each * 1e3);
    return 0;
}
