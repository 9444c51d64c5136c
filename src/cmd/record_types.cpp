// Writes web/src/records.ts: the TypeScript types of the records the API sends and takes, from
// their C++ field tables. The build runs it before the interface is compiled, so a field renamed,
// added or removed here reaches the interface's type checker; CI fails when the committed file
// differs from what the tables give.
//
//   orvalis-record-types <output.ts>
#include <cstdio>

#include <fmt/format.h>

#include "studio/components/component.h"
#include "studio/config/settings.h"
#include "studio/core/fs.h"
#include "studio/core/json_typescript.h"
#include "studio/jobs/job.h"
#include "studio/knowledge/search.h"
#include "studio/media/subtitles.h"
#include "studio/projects/history.h"
#include "studio/projects/media_library.h"
#include "studio/projects/number_bounds.h"
#include "studio/projects/project.h"
#include "studio/projects/project_summary.h"
#include "studio/services/comfy_hosts.h"
#include "studio/services/services.h"
#include "studio/system/system_stats.h"

using namespace studio;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.ts>\n", argv[0]);
        return 2;
    }
    json::TypeScript ts;
    ts.Union("JobStatus", {kJobQueued, kJobRunning, kJobDone, kJobFailed, kJobCancelled, kJobPaused, kJobInterrupted})
        .Interface<Job>("Job", {{"status", "JobStatus"}})
        .Interface<BackupTarget>("BackupTarget")
        .Interface<EngineHost>("EngineHost")
        .Interface<HostState>("HostState")
        .Interface<ShareSettings>("ShareSettings")
        .Interface<Defaults>("Defaults")
        .Interface<Price>("Price")
        .Interface<Budget>("Budget")
        .Interface<Settings>("Settings")
        .Interface<ServiceState>("ServiceState")
        .Interface<Component>("Component")
        .Interface<SystemStats>("SystemStats")
        .Interface<Character>("Character")
        .Interface<Take>("Take")
        .Interface<Shot>("Shot")
        .Interface<TimelineClip>("TimelineClip")
        .Interface<AudioClip>("AudioClip")
        .Interface<Montage>("Montage")
        .Interface<ShareRecord>("ShareRecord")
        .Interface<BackupRecord>("BackupRecord")
        .Interface<Project>("Project")
        .Interface<ProjectsPage>("ProjectPage")
        .Interface<ExportFile>("ExportFile")
        .Interface<ChildBrief>("ChildBrief")
        .Interface<Summary>("Summary")
        .Interface<MediaMeta>("MediaMeta")
        .Interface<MediaItem>("MediaItem")
        .Interface<MediaPage>("MediaPage")
        .Interface<Cue>("Cue")
        .Interface<Subtitles>("Subtitles")
        .Interface<Passage>("Passage")
        .Interface<HistoryStep>("HistoryStep")
        .Interface<HistoryItem>("HistoryItem")
        .Interface<HistoryPage>("HistoryPage");
    auto text = ts.Text(
        "// Generated from the C++ field tables by src/cmd/record_types.cpp during the build: do not edit.\n"
        "// Times are RFC 3339 texts.\n");
    if (!text) {
        std::fprintf(stderr, "record types: %s\n", text.error().text.c_str());
        return 1;
    }
    // The forms check numbers against the server's own table.
    *text += "\n" + NumberBoundsModule();
    *text += fmt::format(
        "\n// The render-memory setting's bounds in MiB (src/studio/config/settings.h).\n"
        "export const renderMemoryBounds = {{ min: {}, max: {} }} as const;\n",
        kRenderMemoryMinMb, kRenderMemoryMaxMb);
    if (auto w = WriteFileAtomic(argv[1], *text, 0644); !w) {
        std::fprintf(stderr, "record types: %s\n", w.error().text.c_str());
        return 1;
    }
    return 0;
}
