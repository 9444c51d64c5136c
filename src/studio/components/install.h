#pragma once
// Installation jobs: one "install" job on the "net" lane installs a component and those of its
// dependencies that are missing, dependencies first, each by its script run with zsh. Progress
// comes from the growth of the component's folders (the models weigh tens of gigabytes).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "studio/components/component.h"
#include "studio/core/error.h"
#include "studio/jobs/job.h"

namespace studio {

class Jobs;

struct InstallPlace {
    std::string modelsRoot;           // read from the settings when the install is asked for
    std::filesystem::path scriptDir;  // where "install-<id>.sh" is written (the support folder)
    std::filesystem::path shell = "/bin/zsh";
    // Free bytes of the models volume; the real volume's when unset (tests stand in for it).
    std::function<std::optional<uint64_t>(const std::filesystem::path&)> freeBytes;
};

// The models root of the settings now, and the support folder.
InstallPlace CurrentInstallPlace(const std::string& modelsRoot);

// Submits the install of `id` (COMPONENT_UNKNOWN when not in the catalogue).
Result<Job> InstallAttempt(Jobs& jobs, const InstallPlace& where, std::string_view id, int attempt);
// A new attempt of a failed, paused or interrupted install; the old job is hidden.
// JOB_NOT_FOUND (missing or not an install), JOB_NOT_RETRYABLE (any other status).
Result<Job> RetryDownload(Jobs& jobs, const InstallPlace& where, std::string_view jobID);

// The components to install for `id`, missing dependencies first, `id` last.
std::vector<Component> InstallOrder(const Component& target, const std::string& modelsRoot);

// Bytes the components still need on the models volume: each one's catalogue size less what its
// folders already hold, never below 0. Tools ("tool" kind) are installed elsewhere and count nothing.
uint64_t SpaceNeeded(const std::vector<Component>& order, const std::string& modelsRoot);

std::vector<std::filesystem::path> WatchDirs(std::string_view id, const std::string& modelsRoot);
// Bytes of every non-folder entry under the folders (links not followed; unreadable is nothing).
uint64_t DirSize(const std::vector<std::filesystem::path>& dirs);

// One reading of the progress watcher for component i of n.
struct WatchReading {
    std::string name;
    size_t index = 0, count = 1;
    bool hasDirs = false;
    uint64_t expected = 0, initial = 0, current = 0;
    double seconds = 0;  // since the watcher started
    std::string lastLine;
    double lastFraction = -1;
};
struct WatchStep {
    double progress = -1;  // of the whole job
    std::string detail;
};
WatchStep ComputeWatchStep(const WatchReading& r);

// Whole seconds as "1h2m3s", "4m0s", "59s".
std::string FormatSeconds(int64_t seconds);

}  // namespace studio
