#pragma once
// The job engine: every long operation runs as a job on one of four lanes with fixed worker
// counts (gpu 1, cpu 2, net 2, comfy 6), in submission order per lane. The list persists to jobs.json
// (newest 300) and each job keeps a log file.
//
// Using it (tests included):
//
//   auto jobs = Jobs::Open(dir / "jobs.json", dir / "logs");   // or Jobs::OpenDefault() in the app
//   Job j = jobs->Submit({.lane = "net", .type = "image", .title = "Image",
//                         .run = [](JobCtx& ctx) -> Result<> {
//                             ctx.Progress(0.5, "moitié");
//                             return ctx.Run({.program = "sh", .args = {"-c", "echo hi"}});
//                         }});
//   std::optional<Job> done = jobs->Wait(j.id, 10s);   // once the body has returned
//
// Destroying the engine drops queued jobs unrun, fires the signal of running ones and joins
// every worker; the records of jobs cut short keep the status they had, as after a crash.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "studio/jobs/job.h"

namespace studio {

// The engine's record of one job; the job's fields are guarded by the engine's lock.
struct JobEntry {
    Job job;
    bool settled = false;  // the body has returned, or the job will never run
    std::string group;     // the submitter's change group: the project changes of its jobs undo as one
    // How the job holds the local graphics processor's one slot: by its lane ("gpu"), or taken by
    // its body (JobCtx::TryHoldGpu).
    enum class Gpu { none, lane, body } gpu = Gpu::none;
};

class Jobs {
  public:
    static constexpr size_t kKeep = 300;        // jobs kept in the list and the file
    static constexpr size_t kQueueRoom = 1000;  // waiting jobs per lane

    // The application's engine: jobs.json in the support folder, logs under LogsDir()/jobs.
    static std::shared_ptr<Jobs> OpenDefault();
    // An engine on the given file and log folder.
    static std::shared_ptr<Jobs> Open(std::filesystem::path jobsFile, std::filesystem::path logDir);

    ~Jobs();
    Jobs(const Jobs&) = delete;
    Jobs& operator=(const Jobs&) = delete;

    // Queues the job (waits while its lane already holds 1000 waiting jobs) and returns a copy
    // as queued. An unknown lane becomes "cpu". A job needing more memory than the machine has in
    // all never runs: it is recorded failed at once with "MEMORY_TOO_LARGE:<needed>:<total>" (10^9
    // bytes, one decimal).
    Job Submit(Job job);

    // Newest first, at most `limit`, only the project's when `project` is not empty.
    std::vector<Job> List(std::string_view project, size_t limit) const;
    struct PageResult {
        std::vector<Job> items;
        size_t total = 0;  // every job passing the filter
    };
    PageResult Page(const JobFilter& filter, size_t offset, size_t limit) const;
    std::optional<Job> Get(std::string_view id) const;
    bool Busy(std::string_view lane) const;

    // False when the job is missing or already final.
    bool Cancel(std::string_view id);
    // Installs only: like Cancel with the status "paused".
    bool Pause(std::string_view id);
    std::optional<Job> Hide(std::string_view id);

    // Install jobs that are not hidden and are queued, running, paused, failed or interrupted;
    // newest first, at most 50.
    std::vector<Job> Downloads() const;

    // The last n bytes of the job's log; empty when there is none.
    std::string Tail(std::string_view id, size_t n) const;
    std::filesystem::path LogPath(std::string_view id) const;

    // Waits until the job's body has returned, or the job will never run (cancelled while queued,
    // interrupted, unknown id gives nullopt at once). Nullopt on timeout.
    std::optional<Job> Wait(std::string_view id, std::chrono::milliseconds timeout) const;

    const std::filesystem::path& Path() const { return path_; }

    // Bytes of memory available now; nullopt when unknown (then no job waits for memory).
    using MemorySource = std::function<std::optional<uint64_t>()>;
    // The kernel's figures by default (ORVALIS_MEMORY_GB stands for both); tests stand in for
    // them. `total` is the machine's whole memory, nullopt when unknown (then no job fails for it);
    // a stand-in for what is available alone leaves the total unknown.
    void SetMemorySource(MemorySource available, MemorySource total = {});
    // The memory available now, as the source reads it (what the lanes and the renders go by).
    std::optional<uint64_t> MemoryAvailable() const;
    // "MEMORY_TOO_LARGE:<needed>:<total>" when `memory` bytes pass the machine's whole memory:
    // they will never be free (nothing when the total is unknown).
    Result<> MemoryFits(uint64_t memory) const;
    // Memory was freed (a service stopped or emptied): jobs waiting for it look again at once.
    void MemoryFreed();
    // How often a job waiting for memory looks again on its own.
    static constexpr std::chrono::seconds kMemoryRecheck{5};

    // The local graphics processor runs one engine at a time: a job of the "gpu" lane holds its
    // slot from start to end, and a job of another lane placed on a local engine (a ComfyUI job
    // when other machines serve ComfyUI too) takes it through JobCtx::TryHoldGpu.
    bool GpuHeld() const;

  private:
    friend class JobCtx;
    struct Lane;

    Jobs(std::filesystem::path jobsFile, std::filesystem::path logDir);
    void Load();
    void Start();
    void Worker(Lane& lane, std::stop_token stop);
    void RunOne(const std::shared_ptr<JobEntry>& e, std::stop_token stop);
    bool WaitForMemory(Job& j, std::stop_token stop);
    bool WaitForGpu(JobEntry& e, std::stop_token stop);
    bool TakeGpu(JobEntry& e, uint64_t memory);
    void ReleaseGpu(JobEntry& e, JobEntry::Gpu how);
    void Persist();                                             // with mu_ held
    std::shared_ptr<JobEntry> Find(std::string_view id) const;  // with mu_ held
    bool Stop(std::string_view id, const char* status, bool installOnly);

    std::filesystem::path path_, logDir_;

    mutable std::mutex mu_;                    // guards jobs_, every field of every job, and every entry's settled flag
    mutable std::condition_variable settled_;  // signalled with mu_ when a job settles
    std::vector<std::shared_ptr<JobEntry>> jobs_;  // oldest first
    uint64_t lastID_ = 0;
    bool closing_ = false;  // the engine is being destroyed
    MemorySource memory_, memoryTotal_;
    // Signalled with mu_ when memory may have been freed, a job ended or was stopped, or the
    // engine closes; memoryRound_ counts those events.
    std::condition_variable_any memoryWake_;
    uint64_t memoryRound_ = 0;
    bool gpuHeld_ = false;  // the graphics processor's slot is taken (by the job whose entry says so)

    std::map<std::string, std::unique_ptr<Lane>, std::less<>> lanes_;
};

}  // namespace studio
