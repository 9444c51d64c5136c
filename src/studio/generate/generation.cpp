/*
 * Holds the steps that generation requests and their job bodies share. Before a job, a request can
 * check its prompt and components, settle a seed and reserve the cost of a paid call. Inside the
 * job, RunPaid or ProduceInto wraps the engine call and closes what was opened earlier, a ledger
 * hold or a claimed file name, according to the outcome. Once a file is committed, ProjectRelative
 * gives the path under which RecordSource stores its origin. The seed generator is the one piece
 * of mutable state kept here between calls, behind its own mutex.
 */
#include "studio/generate/generation.h"

#include <time.h>

#include <mutex>
#include <random>

#include "studio/components/component.h"
#include "studio/config/settings.h"
#include "studio/core/codes.h"
#include "studio/core/strings.h"
#include "studio/core/unicode.h"
#include "studio/projects/limits.h"
#include "studio/projects/media_library.h"
#include "studio/projects/project_store.h"
#include "studio/projects/reservation.h"

namespace studio {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The last non-overlapping "(\d+)/(\d+)" of the line, scanning as a regular-expression search
// for all matches does; counters too long for 64 bits are not counters.
std::optional<std::pair<long long, long long>> lastStepCount(std::string_view s) {
    std::optional<std::pair<long long, long long>> last;
    auto digits = [&](size_t i) {
        size_t n = 0;
        while (i + n < s.size() && isDigit(s[i + n])) ++n;
        return n;
    };
    auto toInt = [](std::string_view t) -> std::optional<long long> {
        // Eighteen digits stay below the 64-bit limit of about 9.2e18, so the loop below cannot
        // overflow.
        if (t.size() > 18) return std::nullopt;
        long long v = 0;
        for (char c : t) v = v * 10 + (c - '0');
        return v;
    };
    // For "1/2/3" the first pass reads 1 and 2 and moves i to 3, past the pair; the 3 then has no
    // slash after it, so 1/2 is the result.
    for (size_t i = 0; i < s.size();) {
        size_t n = digits(i);
        if (n == 0) {
            ++i;
            continue;
        }
        size_t slash = i + n;
        size_t m = slash < s.size() && s[slash] == '/' ? digits(slash + 1) : 0;
        if (m == 0) {
            i += n;
            continue;
        }
        auto a = toInt(s.substr(i, n)), b = toInt(s.substr(slash + 1, m));
        // A later counter that does not fit clears an earlier one, since the last counter of the
        // line decides alone.
        if (a && b) last = std::pair{*a, *b};
        else last.reset();
        i = slash + 1 + m;
    }
    return last;
}

}  // namespace

JobDeps DepsOf(const GenerationDeps& s) {
    // The job engine is not passed on, so a body does not hold a share in the engine that runs it.
    return {.cfg = s.cfg, .projects = s.projects, .services = s.services, .ledger = s.ledger};
}

Result<PaidHold> ReservePaid(const GenerationDeps& s, const Ledger::Call& call) {
    // The empty hold makes RunPaid skip the settlement.
    if (!s.ledger) return PaidHold();
    return s.ledger->Reserve(call);
}

Result<> RunPaid(const PaidHold& hold, Ledger* ledger, JobCtx& ctx, const std::function<Result<>()>& call) {
    Result<> r = call();
    if (hold && ledger) {
        // Settled on failure and cancellation too, as the ledger is given both. A settlement error
        // is logged and the call's own result is still returned.
        if (auto w = ledger->Settle(*hold, ctx.ID(), r, ctx.IsCancelled()); !w) ctx.Logf("ledger: {}", w.error().text);
    }
    return r;
}

double CharacterCount(std::string_view text) {
    double n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so "é", two bytes, counts
    // as one.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

int64_t SeedOr(int64_t seed) {
    if (seed > 0) return seed;
    static std::mutex mu;  // guards gen
    static std::mt19937_64 gen{std::random_device{}()};
    // Jobs and requests may draw at the same time, and a draw changes the generator's state.
    std::lock_guard l(mu);
    return std::uniform_int_distribution<int64_t>(1, 1'000'000'000)(gen);
}

Result<> Require(const std::string& modelsRoot, std::initializer_list<std::string_view> ids) {
    for (auto id : ids) {
        auto c = FindComponent(id);
        if (!c) continue;
        c->Detect(modelsRoot);
        if (!c->installed) return Fail(codes::kComponentMissing, id);
    }
    return {};
}

Result<> CheckPrompt(std::string_view prompt) {
    if (IsBlank(prompt)) return Fail(codes::kPromptRequired);
    // The bound is in bytes, so accented text reaches it with fewer characters.
    if (prompt.size() > kMaxLongText) return Failf(codes::kLimitExceeded, "prompt (at most {})", kMaxLongText);
    return {};
}

std::string ComposePrompt(std::string_view prompt, const Project& project, const Projects& projects) {
    std::string out(TrimSpace(prompt));
    std::string style(TrimSpace(project.style));
    if (!project.parent.empty()) {
        if (auto parent = projects.Load(project.parent)) {
            std::string_view ps = TrimSpace(parent->style);
            // The parent's style comes first. The outer trim removes the joining space when the
            // project has no style of its own; a parent that cannot be loaded leaves the project's
            // style alone.
            if (!ps.empty()) style = std::string(TrimSpace(std::string(ps) + " " + style));
        }
    }
    if (!style.empty()) out += " Style: " + style;
    if (project.physicsRule) out += kPhysicsSentence;
    return out;
}

ProgressParser StepParser(std::string_view label) {
    // The label is copied because the parser outlives the view passed in.
    return [label = std::string(label)](std::string_view line) -> std::optional<ProgressStep> {
        auto c = lastStepCount(line);
        if (!c) return std::nullopt;
        auto [a, b] = *c;
        // Rejecting a zero total here also protects the division below.
        if (b <= 0 || a > b || b > 10000) return std::nullopt;
        return ProgressStep{static_cast<double>(a) / static_cast<double>(b),
                            fmt::format("{} {}/{}", label, a, b),
                            "step",
                            {{"n", std::to_string(a)}, {"total", std::to_string(b)}}};
    };
}

std::string LocalStamp() {
    time_t now = ::time(nullptr);
    struct tm t {};
    ::localtime_r(&now, &t);
    char buf[32];
    ::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &t);
    return buf;
}

std::filesystem::path MLXPython(const std::string& modelsRoot) {
    return std::filesystem::path(modelsRoot) / "wan-env" / "bin" / "python";
}

void RecordSource(Projects& projects, std::string_view projectID, const std::string& relPath,
                  std::map<std::string, json::Value> source) {
    (void)projects.Update(projectID, [&](Project& p) -> Result<> {
        MediaMeta& m = p.media[relPath];  // a new entry starts empty; an old one keeps role, note, tags
        m.source = std::move(source);
        m.added = Time::Now();
        return {};
    });
}

Result<> ProduceInto(Reservation& out, JobCtx& ctx, const std::function<Result<>()>& engine) {
    Result<> made = engine();
    // An engine may succeed just as the job is cancelled; turning that into an error sends the
    // finished file down the release path.
    if (made && ctx.IsCancelled()) made = Fail(codes::kCancelled);
    if (!made) {
        out.Release();
        return made;
    }
    out.Commit();
    return {};
}

std::string ProjectRelative(const Projects& projects, std::string_view projectID, const std::filesystem::path& file) {
    std::string prefix;
    std::string owner(projectID);
    // Outputs may land in the parent espace ("espace/…" folders); name them as the project does.
    for (int depth = 0; depth < 2 && !owner.empty(); ++depth) {
        auto dir = projects.Dir(owner);
        if (!dir) break;
        const std::string& d = dir->native();
        const std::string& f = file.native();
        // The slash test stops a folder "film" from matching a file under "film2". For a file in
        // the parent, the first pass fails, the prefix becomes "espace/" and the second pass
        // returns "espace/" plus the rest.
        if (f.size() > d.size() && f.starts_with(d) && f[d.size()] == '/') return prefix + f.substr(d.size() + 1);
        owner = projects.ParentOf(owner);
        prefix += "espace/";
    }
    // Reached when the file lies in neither folder; without a project folder the path is returned
    // as it is.
    auto dir = projects.Dir(projectID);
    return dir ? RelativeTo(*dir, file) : file.string();
}

}  // namespace studio
