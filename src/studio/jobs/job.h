#pragma once
// The job record: what the engine keeps, persists to jobs.json and sends to clients.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "studio/core/cancel.h"
#include "studio/core/error.h"
#include "studio/core/json_fields.h"
#include "studio/core/time.h"

namespace studio {

class JobCtx;
using JobBody = std::function<Result<>(JobCtx&)>;

inline constexpr const char* kJobQueued = "queued";
inline constexpr const char* kJobRunning = "running";
inline constexpr const char* kJobDone = "done";
inline constexpr const char* kJobFailed = "failed";
inline constexpr const char* kJobCancelled = "cancelled";
inline constexpr const char* kJobPaused = "paused";
inline constexpr const char* kJobInterrupted = "interrupted";

struct Job {
    std::string id;
    std::string lane;  // "gpu", "cpu" or "net"
    std::string type;  // "image", "video", "install", ...
    std::string project;
    std::string title;
    // The title and the detail as keys of the interface's texts with their values, so that the
    // interface can write them in its own language; title and detail stay the French texts.
    std::string titleKey;
    std::map<std::string, std::string> titleArgs;
    std::string engine;
    std::string host;  // the ComfyUI host that ran it, when one did
    bool cloud = false;
    double estimate = 0;  // a paid call's estimated cost, in `currency`
    std::string currency;
    // Not serialised. Bytes of memory the job's local engine needs: the lane holds it back while
    // less is available, and Submit fails it at once when this machine has less in all (0: the
    // job starts whatever the memory). A job that another machine may run carries none.
    uint64_t memory = 0;
    std::string status;
    double progress = -1;  // 0..1, -1 indeterminate
    std::string detail;
    std::string detailKey;
    std::map<std::string, std::string> detailArgs;
    std::string error;
    std::vector<std::string> outputs;
    int attempt = 0;
    bool hidden = false;
    Time created, started, ended;

    // Not serialised. The body, run once by a worker of the lane; the copies handed out by the
    // engine's queries leave it empty.
    JobBody run;
    // Not serialised. Fired by Cancel or Pause.
    CancelSignal cancel;

    bool Active() const { return status == kJobQueued || status == kJobRunning; }
};

// Filter of the jobs page; empty fields do not filter. Status "active" means queued or running.
struct JobFilter {
    std::string project, status, type, q;
};

}  // namespace studio

template <>
inline constexpr auto studio::json::fields<studio::Job> = std::tuple{
    json::field("id", &Job::id),
    json::field("lane", &Job::lane),
    json::field("type", &Job::type),
    json::field("project", &Job::project, json::omitEmpty),
    json::field("title", &Job::title),
    json::field("titleKey", &Job::titleKey, json::omitEmpty),
    json::field("titleArgs", &Job::titleArgs, json::omitEmpty),
    json::field("engine", &Job::engine, json::omitEmpty),
    json::field("host", &Job::host, json::omitEmpty),
    json::field("cloud", &Job::cloud),
    json::field("estimate", &Job::estimate, json::omitEmpty),
    json::field("currency", &Job::currency, json::omitEmpty),
    json::field("status", &Job::status),
    json::field("progress", &Job::progress),
    json::field("detail", &Job::detail),
    json::field("detailKey", &Job::detailKey, json::omitEmpty),
    json::field("detailArgs", &Job::detailArgs, json::omitEmpty),
    json::field("error", &Job::error, json::omitEmpty),
    json::field("outputs", &Job::outputs),
    json::field("attempt", &Job::attempt, json::omitEmpty),
    json::field("hidden", &Job::hidden, json::omitEmpty),
    json::field("created", &Job::created),
    json::field("started", &Job::started),
    json::field("ended", &Job::ended),
};
