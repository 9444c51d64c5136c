/*
 * Turns a component ID into a queued job that runs one generated zsh script per component.
 * InstallAttempt fixes the order at submission; the job then checks free space once for the whole
 * list and runs the components in turn, stopping at the first failure. While a script runs, a
 * second thread measures the component's folders every two seconds and turns sizes and the last
 * output line into a progress step. The two sides share one mutex-guarded OutputState, and the
 * thread is joined before the script's result is looked at. A retry goes through the same path, so
 * its order is worked out afresh.
 */
#include "studio/components/install.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <thread>

#include "studio/core/codes.h"
#include "studio/core/fs.h"
#include "studio/core/process.h"
#include "studio/core/strings.h"
#include "studio/jobs/job_ctx.h"
#include "studio/jobs/jobs.h"
#include "studio/jobs/progress.h"
#include "studio/platform/dirs.h"
#include "studio/system/system_stats.h"

namespace studio {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Each tick walks the watched folders in full, so a shorter period costs more disk reads on large
// model trees.
constexpr auto kWatchEvery = 2s;
constexpr size_t kMaxDetailLine = 140;

// What the output parser saw last, read by the watcher.
struct OutputState {
    std::mutex mu;  // guards both fields
    std::string lastLine;
    // Negative means no percentage has been seen yet, and ComputeWatchStep then reports unknown
    // progress.
    double lastFraction = -1;
};

// Depth-first walk that appends a component after its dependencies. Marking the ID in `seen`
// before descending keeps a shared dependency from being listed twice and ends the recursion if
// dependencies form a cycle.
void visit(const Component& c, const std::string& root, std::set<std::string>& seen, std::vector<Component>& order) {
    if (!seen.insert(c.id).second) return;
    for (auto& dep : c.deps) {
        auto d = FindComponent(dep);
        // A dependency absent from the catalogue is passed over and does not stop the install.
        if (!d) continue;
        // `installed` is meaningful once Detect has looked under this root. A dependency found
        // installed is not descended into, so its own dependencies are not examined.
        d->Detect(root);
        if (!d->installed) visit(*d, root, seen, order);
    }
    // There is no `installed` test here, so the target itself is listed even when it is already
    // present.
    order.push_back(c);
}

// Copies the current environment without any inherited MODELS_ROOT before adding the new one, so
// the script sees a single value for it.
std::vector<std::string> childEnv(const std::string& modelsRoot) {
    std::vector<std::string> env;
    for (auto& e : Environ())
        if (!e.starts_with("MODELS_ROOT=")) env.push_back(e);
    env.push_back("MODELS_ROOT=" + modelsRoot);
    return env;
}

// Sizes are decimal gigabytes: 1.7 becomes 1,700,000,000. Rounding keeps a product that lands just
// under the whole number from losing a byte.
uint64_t expectedBytes(const Component& c) { return static_cast<uint64_t>(std::llround(c.sizeGb * 1e9)); }

// Refuses at once an install that would fill the models volume part-way through a download.
// A volume whose free space cannot be read is not refused.
Result<> checkSpace(JobCtx& ctx, const InstallPlace& where, const std::vector<Component>& order) {
    auto free = where.freeBytes ? where.freeBytes(where.modelsRoot) : DiskFreeBytes(where.modelsRoot);
    uint64_t needed = SpaceNeeded(order, where.modelsRoot);
    if (!free || needed <= *free) return {};
    auto gb = [](uint64_t b) { return fmt::format("{:.1f}", static_cast<double>(b) / 1e9); };
    ctx.Logf("Espace insuffisant : {} Go nécessaires, {} Go libres", gb(needed), gb(*free));
    // The error carries both figures after the code, needed first, as in "55.0:12.3".
    return Fail(codes::kInstallNoSpace, gb(needed) + ":" + gb(*free));
}

// Writes the script, runs it under the watcher, then detects the component again. `i` counts from
// 0, and with `n` it places this component's share within the whole job's progress.
Result<> installOne(JobCtx& ctx, const InstallPlace& where, Component& c, size_t i, size_t n) {
    if (ctx.IsCancelled()) return Fail(codes::kCancelled);
    ctx.Logf("== {} ({}/{})", c.name, i + 1, n);
    fs::path script = where.scriptDir / ("install-" + c.id + ".sh");
    (void)MakeDirs(where.scriptDir, 0700);
    // The script is rewritten on each run, and a failed write returns before any process or thread
    // is started. Mode 0700 keeps it to the owner.
    TRY(WriteFileAtomic(script, c.InstallScript(where.modelsRoot), 0700));
    Command cmd{.program = where.shell, .args = {script.string()}, .env = childEnv(where.modelsRoot)};

    auto out = std::make_shared<OutputState>();
    ProgressParser parse = [out](std::string_view raw) -> std::optional<ProgressStep> {
        std::string_view line = TrimSpace(raw);
        // Blank lines are dropped so that they do not wipe the last useful line shown to the user.
        if (line.empty()) return std::nullopt;
        std::lock_guard lock(out->mu);
        out->lastLine = line;
        // A line without a percentage leaves the previous fraction in place; "42%" is stored as
        // 0.42.
        if (auto pct = progress::PercentDecimal(line)) out->lastFraction = *pct / 100;
        return std::nullopt;  // the watcher reports progress, from the folders
    };

    CancelSignal stop;
    // The thread borrows `ctx`, `where`, `c` and `stop` by reference, so it must be joined before
    // this function returns. `ctx` is used from both threads: Run here, Progress there.
    std::jthread watcher([&, out] {
        auto dirs = WatchDirs(c.id, where.modelsRoot);
        WatchReading r{.name = c.name, .index = i, .count = n, .hasDirs = !dirs.empty(), .expected = expectedBytes(c)};
        // Taken before the first wait, so that later readings can tell new bytes from those
        // already on disk.
        r.initial = dirs.empty() ? 0 : DirSize(dirs);
        auto start = std::chrono::steady_clock::now();
        while (!stop.WaitFor(kWatchEvery)) {
            {
                // The fields are copied under the lock and the slow folder walk happens after it
                // is released, so the output parser is not held up.
                std::lock_guard lock(out->mu);
                r.lastLine = out->lastLine;
                r.lastFraction = out->lastFraction;
            }
            if (r.hasDirs) r.current = DirSize(dirs);
            r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            auto step = ComputeWatchStep(r);
            ctx.Progress(step.progress, step.detail);
        }
    });
    auto ran = ctx.Run(cmd, parse);
    // Firing and joining come before TRY(ran), because TRY may return early and the watcher must
    // have ended by then, whether the script succeeded or failed.
    stop.Fire();
    watcher.join();
    TRY(ran);

    // A zero exit status is not enough: the component must also be detected on disk, otherwise the
    // job fails with INSTALL_INCOMPLETE and its ID.
    c.Detect(where.modelsRoot);
    if (!c.installed) return Fail(codes::kInstallIncomplete, c.id);
    return {};
}

}  // namespace

InstallPlace CurrentInstallPlace(const std::string& modelsRoot) {
    return {.modelsRoot = modelsRoot, .scriptDir = SupportDir()};
}

std::vector<Component> InstallOrder(const Component& target, const std::string& modelsRoot) {
    std::set<std::string> seen;
    std::vector<Component> order;
    visit(target, modelsRoot, seen, order);
    return order;
}

Result<Job> InstallAttempt(Jobs& jobs, const InstallPlace& where, std::string_view id, int attempt) {
    auto target = FindComponent(id);
    if (!target) return Fail(codes::kComponentUnknown);
    auto order = InstallOrder(*target, where.modelsRoot);
    Job j{.lane = "net",
          .type = "install",
          .title = "Installation · " + target->name,
          .titleKey = "install",
          .titleArgs = {{"name", target->name}},
          .engine = target->id,
          .attempt = attempt};
    // Place and order are captured by copy because the job can outlive this call. The lambda is
    // mutable since installOne updates each component through Detect.
    j.run = [where, order](JobCtx& ctx) mutable -> Result<> {
        TRY(checkSpace(ctx, where, order));
        for (size_t i = 0; i < order.size(); ++i) TRY(installOne(ctx, where, order[i], i, order.size()));
        return {};
    };
    return jobs.Submit(std::move(j));
}

Result<Job> RetryDownload(Jobs& jobs, const InstallPlace& where, std::string_view jobID) {
    auto old = jobs.Get(jobID);
    if (!old || old->type != "install") return Fail(codes::kJobNotFound);
    // A job in any other status, such as a finished one, is turned away before anything is hidden
    // or submitted.
    if (old->status != kJobFailed && old->status != kJobPaused && old->status != kJobInterrupted)
        return Fail(codes::kJobNotRetryable);
    jobs.Hide(jobID);
    // A recorded attempt of 1 becomes 2; a job with no positive count is taken as a first attempt,
    // so its retry is also 2.
    return InstallAttempt(jobs, where, old->engine, old->attempt > 0 ? old->attempt + 1 : 2);
}

// An ID with no entry yields an empty list: progress then follows the script's output, and
// SpaceNeeded finds nothing to deduct from the expected size.
std::vector<fs::path> WatchDirs(std::string_view id, const std::string& modelsRoot) {
    fs::path m = modelsRoot, s = m / "studio-models";
    if (id == "wan-env") return {m / "wan-env"};
    if (id == "wan5b") return {m / "Wan2.2-TI2V-5B", m / "Wan2.2-TI2V-5B-MLX"};
    if (id == "comfyui") return {m / "comfyui"};
    // Staging and final folders are both watched, so a file moved from one to the other stays in
    // the total.
    if (id == "qwen-edit") return {s / ".dl" / "qwen-edit", s / "unet", s / "vae", s / "text_encoders", s / "loras"};
    if (id == "ace-step") return {s / ".dl" / "ace-step", s / "checkpoints"};
    if (id == "wan-a14b") return {m / "wan-a14b"};
    if (id == "llm-env") return {m / "llm-env"};
    if (id == "orchestrator") return {m / "llm" / "orchestrator"};
    if (id == "orchestrator-large") return {m / "llm" / "orchestrator-large"};
    if (id == "voice-local") return {m / "tts" / "qwen3-tts"};
    return {};
}

uint64_t SpaceNeeded(const std::vector<Component>& order, const std::string& modelsRoot) {
    uint64_t needed = 0;
    for (auto& c : order) {
        // Tools land where Homebrew (or uv's own installer) puts them, not on the models volume.
        if (c.kind == "tool") continue;
        // The sizes are unsigned, so they are compared before subtracting; a folder larger than
        // expected would otherwise wrap to a huge need.
        uint64_t want = expectedBytes(c), have = DirSize(WatchDirs(c.id, modelsRoot));
        if (want > have) needed += want - have;
    }
    return needed;
}

uint64_t DirSize(const std::vector<fs::path>& dirs) {
    uint64_t total = 0;
    for (auto& d : dirs) {
        std::error_code ec;
        // A missing or unreadable folder sets `ec` and adds nothing. An error part-way ends the
        // walk of that folder but keeps what was counted, and the next folder starts with a fresh
        // `ec`.
        fs::recursive_directory_iterator it(d, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            struct stat st {};
            if (::lstat(it->path().c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
                total += static_cast<uint64_t>(st.st_size);
        }
    }
    return total;
}

std::string FormatSeconds(int64_t s) {
    if (s < 0) s = 0;
    int64_t h = s / 3600, m = s % 3600 / 60, sec = s % 60;
    if (h > 0) return fmt::format("{}h{}m{}s", h, m, sec);
    if (m > 0) return fmt::format("{}m{}s", m, sec);
    return fmt::format("{}s", sec);
}

// Works from the reading alone, without clock or disk. With folders, it derives rate and time left
// from sizes; without them, it shows the script's last line and percentage.
WatchStep ComputeWatchStep(const WatchReading& r) {
    std::string line = r.lastLine;
    if (line.size() > kMaxDetailLine) line = line.substr(0, kMaxDetailLine) + "…";
    double fraction = -1;
    std::string detail;
    if (!r.hasDirs) {
        detail = r.name + " · " + line;
        fraction = r.lastFraction;
    } else {
        // A folder shared with an earlier install may already hold nearly everything: then the
        // rate counts from zero rather than from what was there.
        double expected = static_cast<double>(r.expected), current = static_cast<double>(r.current);
        double baseline = static_cast<double>(r.initial) > 0.98 * expected ? 0 : static_cast<double>(r.initial);
        double got = std::max(0.0, current - baseline);
        // Also guards the division below: an expected size of 0 falls to the other branch, which
        // shows the size alone and leaves progress unknown.
        if (expected > baseline) {
            double rate = r.seconds > 0 ? got / r.seconds : 0;
            std::string left;
            // Below 100 kB/s the time left is omitted, which also avoids dividing by a zero rate.
            if (rate > 100000)
                left = fmt::format(" · {} restantes",
                                   FormatSeconds(static_cast<int64_t>((expected - baseline - got) / rate)));
            detail = fmt::format("{} · {:.1f} / {:.1f} Go · {:.1f} Mo/s{}", r.name, current / 1e9, expected / 1e9,
                                 rate / 1e6, left);
            // The fraction uses everything on disk, not just the bytes gained, and stops at 0.99
            // because the script may still have work after its last byte.
            fraction = std::min(current / expected, 0.99);
        } else {
            detail = fmt::format("{} · {:.1f} Go", r.name, current / 1e9);
        }
    }
    WatchStep step{.detail = std::move(detail)};
    // Components weigh equally whatever their size: half of the second of two gives (0.5 + 1) / 2
    // = 0.75.
    step.progress = fraction >= 0 ? (fraction + static_cast<double>(r.index)) / static_cast<double>(r.count) : -1;
    return step;
}

}  // namespace studio
