#pragma once
// The job record: what the engine keeps, persists to jobs.json and sends to clients.
#include <functional>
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
    std::string ID;
    std::string Lane;  // "gpu", "cpu" or "net"
    std::string Type;  // "image", "video", "install", ...
    std::string Project;
    std::string Title;
    std::string Engine;
    bool Cloud = false;
    std::string Status;
    double Progress = -1;  // 0..1, -1 indeterminate
    std::string Detail;
    std::string Error;
    std::vector<std::string> Outputs;
    int Attempt = 0;
    bool Hidden = false;
    Time Created, Started, Ended;

    // Not serialised. The body, run once by a worker of the lane; the copies handed out by the
    // engine's queries leave it empty.
    JobBody run;
    // Not serialised. Fired by Cancel or Pause.
    CancelSignal cancel;

    bool Active() const { return Status == kJobQueued || Status == kJobRunning; }
};

// Filter of the jobs page; empty fields do not filter. Status "active" means queued or running.
struct JobFilter {
    std::string Project, Status, Type, Q;
};

}  // namespace studio

template <>
inline constexpr auto studio::json::fields<studio::Job> = std::tuple{
    json::field("id", &Job::ID),
    json::field("lane", &Job::Lane),
    json::field("type", &Job::Type),
    json::field("project", &Job::Project, json::omitEmpty),
    json::field("title", &Job::Title),
    json::field("engine", &Job::Engine, json::omitEmpty),
    json::field("cloud", &Job::Cloud),
    json::field("status", &Job::Status),
    json::field("progress", &Job::Progress),
    json::field("detail", &Job::Detail),
    json::field("error", &Job::Error, json::omitEmpty),
    json::field("outputs", &Job::Outputs),
    json::field("attempt", &Job::Attempt, json::omitEmpty),
    json::field("hidden", &Job::Hidden, json::omitEmpty),
    json::field("created", &Job::Created),
    json::field("started", &Job::Started),
    json::field("ended", &Job::Ended),
};
