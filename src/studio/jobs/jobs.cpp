#include "studio/jobs/jobs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <fmt/format.h>

#include "studio/core/change_actor.h"
#include "studio/core/codes.h"
#include "studio/core/fd.h"
#include "studio/core/fs.h"
#include "studio/core/strings.h"
#include "studio/core/unicode.h"
#include "studio/jobs/job_ctx.h"
#include "studio/platform/dirs.h"
#include "studio/system/system_stats.h"

namespace studio {
namespace fs = std::filesystem;

struct Jobs::Lane {
    std::string name;
    std::mutex mu;  // guards q and closed
    std::condition_variable_any notEmpty, notFull;
    std::deque<std::shared_ptr<JobEntry>> q;
    bool closed = false;
    std::vector<std::jthread> workers;  // declared last: joined before the queue goes
};

namespace {

struct LaneSpec {
    const char* name;
    int workers;
};
// gpu: one local model on the graphics processor at a time; cpu: ffmpeg work; net: transfers.
// comfy: ComfyUI jobs once other machines serve them; each host takes one at a time (ComfyHosts).
constexpr LaneSpec kLanes[] = {{"gpu", 1}, {"cpu", 2}, {"net", 2}, {"comfy", 6}};

// A copy for callers: everything but the body.
Job snapshot(const Job& j) {
    Job c = j;
    c.run = nullptr;
    return c;
}

std::string gigabytes(uint64_t bytes) { return fmt::format("{:.1f}", static_cast<double>(bytes) / 1e9); }

bool passes(const Job& j, const JobFilter& f, const std::string& q) {
    if (!f.project.empty() && j.project != f.project) return false;
    if (f.status == "active") {
        if (!j.Active()) return false;
    } else if (!f.status.empty() && j.status != f.status) {
        return false;
    }
    if (!f.type.empty() && j.type != f.type) return false;
    if (!q.empty() && LowerText(j.title + " " + j.detail + " " + j.engine).find(q) == std::string::npos) return false;
    return true;
}

}  // namespace

std::shared_ptr<Jobs> Jobs::OpenDefault() { return Open(SupportDir() / "jobs.json", LogsDir() / "jobs"); }

std::shared_ptr<Jobs> Jobs::Open(fs::path jobsFile, fs::path logDir) {
    std::shared_ptr<Jobs> j(new Jobs(std::move(jobsFile), std::move(logDir)));
    j->Load();
    j->Start();
    return j;
}

Jobs::Jobs(fs::path jobsFile, fs::path logDir) : path_(std::move(jobsFile)), logDir_(std::move(logDir)) {
    // ORVALIS_MEMORY_GB stands for the kernel's figures, in 10^9 bytes: the end-to-end tests run
    // the local engines' fakes on machines smaller than the real engines need.
    auto reading = [](uint64_t (*kernel)()) {
        return [kernel] {
            if (const char* v = std::getenv("ORVALIS_MEMORY_GB"); v && *v)
                return std::optional<uint64_t>(static_cast<uint64_t>(std::strtod(v, nullptr) * 1e9));
            uint64_t b = kernel();
            return b ? std::optional<uint64_t>(b) : std::nullopt;
        };
    };
    memory_ = reading(MemAvailableBytes);
    memoryTotal_ = reading(MemTotalBytes);
}

Jobs::~Jobs() {
    for (auto& [name, lane] : lanes_) {
        std::lock_guard lock(lane->mu);
        lane->closed = true;
        for (auto& w : lane->workers) w.request_stop();
        lane->notEmpty.notify_all();
        lane->notFull.notify_all();
    }
    {
        // Running bodies that watch their signal end early; their records are left as they are.
        std::lock_guard lock(mu_);
        closing_ = true;
        for (auto& e : jobs_)
            if (e->job.status == kJobRunning) e->job.cancel.Fire();
        ++memoryRound_;
    }
    memoryWake_.notify_all();
    lanes_.clear();  // joins the workers
}

void Jobs::Load() {
    (void)MakeDirs(path_.parent_path(), 0700);
    (void)MakeDirs(logDir_, 0700);
    auto text = ReadFile(path_);
    if (!text) return;
    std::vector<Job> list;
    if (!json::DecodeInto(*text, list)) return;
    std::lock_guard lock(mu_);
    for (auto& j : list) {
        if (j.Active()) {
            j.status = kJobInterrupted;
            j.error = codes::kAppRestarted.text;
        }
        auto e = std::make_shared<JobEntry>();
        e->job = std::move(j);
        e->settled = true;
        jobs_.push_back(std::move(e));
    }
}

void Jobs::Start() {
    for (auto spec : kLanes) {
        auto lane = std::make_unique<Lane>();
        lane->name = spec.name;
        Lane* l = lane.get();
        for (int i = 0; i < spec.workers; ++i)
            lane->workers.emplace_back([this, l](std::stop_token st) { Worker(*l, st); });
        lanes_.emplace(spec.name, std::move(lane));
    }
}

void Jobs::Persist() {
    if (jobs_.size() > kKeep) jobs_.erase(jobs_.begin(), jobs_.end() - kKeep);
    json::Writer w;
    w.BeginArray();
    for (auto& e : jobs_) json::EncodeValue(w, e->job);
    w.EndArray();
    // Through a temporary file and a rename: a crash mid-write never loses the history.
    (void)WriteFileAtomic(path_, w.Out(), 0600);
}

std::shared_ptr<JobEntry> Jobs::Find(std::string_view id) const {
    for (auto& e : jobs_)
        if (e->job.id == id) return e;
    return nullptr;
}

Job Jobs::Submit(Job job) {
    auto e = std::make_shared<JobEntry>();
    e->group = CurrentActor().group;
    Job& j = e->job;
    j = std::move(job);
    auto laneIt = lanes_.find(j.lane);
    if (laneIt == lanes_.end()) laneIt = lanes_.find("cpu"), j.lane = "cpu";
    j.status = kJobQueued;
    j.progress = -1;
    j.error.clear();
    j.hidden = false;
    j.started = j.ended = Time();
    j.cancel = CancelSignal();
    // More than the machine has in all would wait for memory forever.
    const Result<> fits = MemoryFits(j.memory);
    const bool tooLarge = !fits;
    JobBody spent;  // a body that will never run, let go outside the lock
    Job copy;
    {
        std::lock_guard lock(mu_);
        j.created = Time::Now();
        // "j" and the clock in nanoseconds modulo 2^40, in hexadecimal; never the same twice here.
        uint64_t raw =
            static_cast<uint64_t>(j.created.TimePoint().time_since_epoch().count()) & ((uint64_t(1) << 40) - 1);
        if (raw <= lastID_ && lastID_ - raw < (uint64_t(1) << 39)) raw = (lastID_ + 1) & ((uint64_t(1) << 40) - 1);
        lastID_ = raw;
        j.id = fmt::format("j{:x}", raw);
        if (tooLarge) {
            j.status = kJobFailed;
            j.error = fits.error().text;
            j.ended = j.created;
            e->settled = true;
            spent.swap(j.run);
        }
        jobs_.push_back(e);
        Persist();
        copy = snapshot(j);
    }
    if (tooLarge) {
        settled_.notify_all();
        return copy;
    }
    Lane& lane = *laneIt->second;
    std::unique_lock lock(lane.mu);
    lane.notFull.wait(lock, [&] { return lane.closed || lane.q.size() < kQueueRoom; });
    if (lane.closed) return copy;
    lane.q.push_back(std::move(e));
    lane.notEmpty.notify_one();
    return copy;
}

void Jobs::Worker(Lane& lane, std::stop_token stop) {
    for (;;) {
        std::shared_ptr<JobEntry> e;
        {
            std::unique_lock lock(lane.mu);
            lane.notEmpty.wait(lock, stop, [&] { return !lane.q.empty() || lane.closed; });
            if (lane.closed || stop.stop_requested()) return;
            e = std::move(lane.q.front());
            lane.q.pop_front();
            lane.notFull.notify_one();
        }
        RunOne(e, stop);
    }
}

namespace {

void showMemoryWait(Job& j, uint64_t free, uint64_t needed) {
    std::string have = gigabytes(free), need = gigabytes(needed);
    j.detail = fmt::format("En attente de mémoire : {} Go libres, {} Go nécessaires", have, need);
    j.detailKey = "waitMemory";
    j.detailArgs = {{"free", have}, {"need", need}};
}

}  // namespace

// Holds a job that needs more memory than is available until enough is, showing why in its
// detail. False when the job was stopped meanwhile or the engine closes.
bool Jobs::WaitForMemory(Job& j, std::stop_token stop) {
    if (j.memory == 0) return true;
    bool waited = false;
    for (;;) {
        const std::optional<uint64_t> read = MemoryAvailable();
        const bool known = read.has_value();
        const uint64_t free = read.value_or(0);
        std::unique_lock lock(mu_);
        if (j.status != kJobQueued || closing_ || stop.stop_requested()) return false;
        if (!known || free >= j.memory) {
            if (waited) j.detail.clear(), j.detailKey.clear(), j.detailArgs.clear();
            return true;
        }
        showMemoryWait(j, free, j.memory);
        waited = true;
        const uint64_t round = memoryRound_;
        memoryWake_.wait_for(lock, stop, kMemoryRecheck,
                             [&] { return memoryRound_ != round || j.status != kJobQueued || closing_; });
    }
}

void Jobs::SetMemorySource(MemorySource available, MemorySource total) {
    {
        std::lock_guard lock(mu_);
        memory_ = std::move(available);
        memoryTotal_ = std::move(total);
        ++memoryRound_;
    }
    memoryWake_.notify_all();
}

std::optional<uint64_t> Jobs::MemoryAvailable() const {
    MemorySource source;
    {
        std::lock_guard lock(mu_);
        source = memory_;
    }
    return source ? source() : std::nullopt;  // outside the lock: it reads a file
}

Result<> Jobs::MemoryFits(uint64_t memory) const {
    if (memory == 0) return {};
    MemorySource source;
    {
        std::lock_guard lock(mu_);
        source = memoryTotal_;
    }
    const std::optional<uint64_t> total = source ? source() : std::nullopt;  // outside the lock: it reads a file
    if (total && memory > *total)
        return Fail(fmt::format("{}:{}:{}", codes::kMemoryTooLarge.text, gigabytes(memory), gigabytes(*total)));
    return {};
}

void Jobs::MemoryFreed() {
    {
        std::lock_guard lock(mu_);
        ++memoryRound_;
    }
    memoryWake_.notify_all();
}

// Holds a "gpu"-lane job until the graphics processor's slot is free and takes it. False when the
// job was stopped meanwhile or the engine closes.
bool Jobs::WaitForGpu(JobEntry& e, std::stop_token stop) {
    std::unique_lock lock(mu_);
    memoryWake_.wait(lock, stop, [&] { return !gpuHeld_ || e.job.status != kJobQueued || closing_; });
    if (e.job.status != kJobQueued || closing_ || stop.stop_requested()) return false;
    gpuHeld_ = true;
    e.gpu = JobEntry::Gpu::lane;
    return true;
}

bool Jobs::TakeGpu(JobEntry& e, uint64_t memory) {
    // Memory that cannot be read holds nothing back, as in the lanes.
    const uint64_t free = memory > 0 ? MemoryAvailable().value_or(UINT64_MAX) : UINT64_MAX;
    std::lock_guard lock(mu_);
    if (e.gpu != JobEntry::Gpu::none) return true;
    if (gpuHeld_) return false;
    Job& j = e.job;
    if (free < memory) {
        if (j.status == kJobRunning) showMemoryWait(j, free, memory);
        return false;
    }
    if (j.detailKey == "waitMemory") j.detail.clear(), j.detailKey.clear(), j.detailArgs.clear();
    gpuHeld_ = true;
    e.gpu = JobEntry::Gpu::body;
    return true;
}

void Jobs::ReleaseGpu(JobEntry& e, JobEntry::Gpu how) {
    {
        std::lock_guard lock(mu_);
        if (e.gpu != how || how == JobEntry::Gpu::none) return;
        e.gpu = JobEntry::Gpu::none;
        gpuHeld_ = false;
        ++memoryRound_;
    }
    memoryWake_.notify_all();
}

bool Jobs::GpuHeld() const {
    std::lock_guard lock(mu_);
    return gpuHeld_;
}

void Jobs::RunOne(const std::shared_ptr<JobEntry>& e, std::stop_token stop) {
    Job& j = e->job;
    if (j.lane == "gpu" && !WaitForGpu(*e, stop)) return;
    // Whatever way the job ends, the slot it holds goes back (taken by its lane or by its body).
    struct GpuBack {
        Jobs& m;
        JobEntry& e;
        ~GpuBack() {
            m.ReleaseGpu(e, JobEntry::Gpu::lane);
            m.ReleaseGpu(e, JobEntry::Gpu::body);
        }
    } gpuBack{*this, *e};
    if (!WaitForMemory(j, stop)) return;
    {
        std::lock_guard lock(mu_);
        if (j.status != kJobQueued) return;  // cancelled or paused while waiting
        j.status = kJobRunning;
        j.started = Time::Now();
        Persist();
    }
    UniqueFd logFd = OpenFd(LogPath(j.id).c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
    Result<> r;
    // The id and type are fixed once submitted: read without the lock.
    ActorScope actor({.kind = "job", .detail = j.type, .group = e->group.empty() ? j.id : e->group});
    try {
        JobCtx ctx(*this, e, logFd.Get());
        r = j.run ? j.run(ctx) : FailMessage(codes::kPanic, "job without a body");
    } catch (const std::exception& ex) {
        r = FailMessage(codes::kPanic, ex.what());
    } catch (...) {
        r = FailMessage(codes::kPanic, "unknown exception");
    }
    logFd.Reset();
    // What the body captured (a claimed folder, say) goes before the end is published, so that
    // whoever sees the job ended sees that gone too; outside the lock, as its cleanup may take time.
    JobBody spent;
    {
        std::lock_guard lock(mu_);
        spent.swap(j.run);
    }
    spent = nullptr;
    ReleaseGpu(*e, JobEntry::Gpu::lane);  // before the end is published: the next engine may start
    ReleaseGpu(*e, JobEntry::Gpu::body);
    {
        std::lock_guard lock(mu_);
        e->settled = true;
        // A body cut short by the engine's end says nothing about the job: the record stays
        // "running" and reads as interrupted at the next start, as after a crash.
        if (closing_ && j.status == kJobRunning) return;
        j.ended = Time::Now();
        if (j.status != kJobCancelled && j.status != kJobPaused) {
            if (!r) {
                j.status = kJobFailed;
                j.error = r.error().text;
            } else {
                j.status = kJobDone;
                j.progress = 1;
            }
        }
        Persist();
        ++memoryRound_;  // what it held is free now
    }
    settled_.notify_all();
    memoryWake_.notify_all();
}

std::vector<Job> Jobs::List(std::string_view project, size_t limit) const {
    std::vector<Job> out;
    std::lock_guard lock(mu_);
    for (auto it = jobs_.rbegin(); it != jobs_.rend() && out.size() < limit; ++it)
        if (project.empty() || (*it)->job.project == project) out.push_back(snapshot((*it)->job));
    return out;
}

Jobs::PageResult Jobs::Page(const JobFilter& filter, size_t offset, size_t limit) const {
    PageResult page;
    std::string q = LowerText(TrimSpace(filter.q));
    std::lock_guard lock(mu_);
    for (auto it = jobs_.rbegin(); it != jobs_.rend(); ++it) {
        if (!passes((*it)->job, filter, q)) continue;
        if (page.total >= offset && page.items.size() < limit) page.items.push_back(snapshot((*it)->job));
        ++page.total;
    }
    return page;
}

std::optional<Job> Jobs::Get(std::string_view id) const {
    std::lock_guard lock(mu_);
    if (auto e = Find(id)) return snapshot(e->job);
    return std::nullopt;
}

bool Jobs::Busy(std::string_view lane) const {
    std::lock_guard lock(mu_);
    return std::any_of(jobs_.begin(), jobs_.end(), [&](auto& e) { return e->job.lane == lane && e->job.Active(); });
}

bool Jobs::Stop(std::string_view id, const char* status, bool installOnly) {
    std::shared_ptr<JobEntry> unrun;  // a queued job: the worker will drop it unrun
    JobBody dropped;                  // and what its body holds (a claimed folder) goes now
    {
        std::lock_guard lock(mu_);
        auto e = Find(id);
        if (!e || !e->job.Active()) return false;
        if (installOnly && e->job.type != "install") return false;
        if (e->job.status == kJobQueued) {
            unrun = e;
            dropped.swap(e->job.run);
        }
        e->job.status = status;
        e->job.ended = Time::Now();
        e->job.cancel.Fire();
        Persist();
        ++memoryRound_;
    }
    memoryWake_.notify_all();
    if (!unrun) return true;
    dropped = nullptr;  // before the job counts as settled, as for a body that ran
    {
        std::lock_guard lock(mu_);
        unrun->settled = true;
    }
    settled_.notify_all();
    return true;
}

bool Jobs::Cancel(std::string_view id) { return Stop(id, kJobCancelled, false); }
bool Jobs::Pause(std::string_view id) { return Stop(id, kJobPaused, true); }

std::optional<Job> Jobs::Hide(std::string_view id) {
    std::lock_guard lock(mu_);
    auto e = Find(id);
    if (!e) return std::nullopt;
    e->job.hidden = true;
    Persist();
    return snapshot(e->job);
}

std::vector<Job> Jobs::Downloads() const {
    std::vector<Job> out;
    std::lock_guard lock(mu_);
    for (auto it = jobs_.rbegin(); it != jobs_.rend() && out.size() < 50; ++it) {
        const Job& j = (*it)->job;
        bool shown = j.Active() || j.status == kJobPaused || j.status == kJobFailed || j.status == kJobInterrupted;
        if (j.type != "install" || j.hidden || !shown) continue;
        out.push_back(snapshot(j));
    }
    return out;
}

fs::path Jobs::LogPath(std::string_view id) const { return logDir_ / (std::string(id) + ".log"); }

std::string Jobs::Tail(std::string_view id, size_t n) const {
    // Ids come from clients: only the engine's own form names a file.
    if (id.empty() || id.find('/') != std::string_view::npos || id.find('\0') != std::string_view::npos || id == "." ||
        id == "..")
        return {};
    UniqueFd fd = OpenFd(LogPath(id).c_str(), O_RDONLY);
    if (!fd) return {};
    off_t size = ::lseek(fd.Get(), 0, SEEK_END);
    std::string out;
    if (size > 0) {
        off_t from = size > static_cast<off_t>(n) ? size - static_cast<off_t>(n) : 0;
        out.resize(static_cast<size_t>(size - from));
        size_t got = 0;
        while (got < out.size()) {
            ssize_t r = ::pread(fd.Get(), out.data() + got, out.size() - got, from + static_cast<off_t>(got));
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        out.resize(got);
    }
    return out;
}

std::optional<Job> Jobs::Wait(std::string_view id, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    std::shared_ptr<JobEntry> e = Find(id);
    if (!e) return std::nullopt;
    if (!settled_.wait_for(lock, timeout, [&] { return e->settled; })) return std::nullopt;
    return snapshot(e->job);
}

}  // namespace studio
