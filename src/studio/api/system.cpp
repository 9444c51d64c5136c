#include "studio/api/system.h"

#include "studio/app/file_picker.h"
#include "studio/app/studio.h"
#include "studio/config/settings.h"
#include "studio/core/which.h"
#include "studio/media/encoder.h"
#include "studio/platform/executable.h"
#include "studio/system/system_stats.h"

namespace studio::api {
namespace {

struct SystemReply {
    SystemStats stats;
    std::string version = "0.0.1";
    std::string arch = MachineArch();
    bool ffmpeg = false;
    bool videotoolbox = false;
    bool desktop = false;    // the desktop window, and with it the native file picker, is in use
    std::string executable;  // this program, for the command that registers it with an MCP client
};

}  // namespace
}  // namespace studio::api

template <>
inline constexpr auto studio::json::fields<studio::api::SystemReply> = std::tuple{
    json::field("stats", &api::SystemReply::stats),
    json::field("version", &api::SystemReply::version),
    json::field("arch", &api::SystemReply::arch),
    json::field("ffmpeg", &api::SystemReply::ffmpeg),
    json::field("videotoolbox", &api::SystemReply::videotoolbox),
    json::field("desktop", &api::SystemReply::desktop),
    json::field("executable", &api::SystemReply::executable),
};

namespace studio::api {

void SystemInfo(Studio& s, Request&, Response& res) {
    SystemReply r{.stats = ReadSystemStats(s.cfg->Get().modelsRoot)};
    r.ffmpeg = !Which("ffmpeg").empty();
    r.videotoolbox = r.ffmpeg && HasVideoToolbox();
    r.desktop = FilePicker().has_value();
    r.executable = ExecutablePath().string();
    reply(res, r);
}

}  // namespace studio::api
