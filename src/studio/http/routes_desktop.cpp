// POST /api/pick-files, /api/reveal and /api/open-link: the native file dialog, an item shown in
// the file manager, and the few outside links the studio agrees to open.
#include <algorithm>
#include <array>
#include <string_view>

#include "studio/app/file_picker.h"
#include "studio/app/studio.h"
#include "studio/config/settings.h"
#include "studio/http/reply.h"
#include "studio/http/routes_internal.h"
#include "studio/platform/dirs.h"
#include "studio/platform/open.h"
#include "studio/projects/project_store.h"

namespace studio::http {
namespace {

// The only addresses open-link hands to the system, compared byte for byte. The interface sends
// exactly these (web/src/links.ts).
constexpr std::array<std::string_view, 3> kLinks = {
    "https://quenmark.com",
    "https://orvalis.app",
    "mailto:contact@quenmark.com",
};

struct PickReply {
    std::vector<std::string> paths;  // null when nothing was chosen
};
struct RevealBody {
    std::string target, project, path;
};
struct OkReply {
    bool ok = true;
};
struct LinkBody {
    std::string url;
};
struct OpenedReply {
    bool opened = true;
};

}  // namespace
}  // namespace studio::http

template <>
inline constexpr auto studio::json::fields<studio::http::PickReply> = std::tuple{
    json::field("paths", &http::PickReply::paths, json::nullEmpty),
};
template <>
inline constexpr auto studio::json::fields<studio::http::RevealBody> = std::tuple{
    json::field("target", &http::RevealBody::target),
    json::field("project", &http::RevealBody::project),
    json::field("path", &http::RevealBody::path),
};
template <>
inline constexpr auto studio::json::fields<studio::http::OkReply> = std::tuple{
    json::field("ok", &http::OkReply::ok),
};
template <>
inline constexpr auto studio::json::fields<studio::http::LinkBody> = std::tuple{
    json::field("url", &http::LinkBody::url),
};
template <>
inline constexpr auto studio::json::fields<studio::http::OpenedReply> = std::tuple{
    json::field("opened", &http::OpenedReply::opened),
};

namespace studio::http {
namespace {

Result<std::filesystem::path> revealPath(Studio& s, const RevealBody& b) {
    if (b.target == "logs") return LogsDir();
    if (b.target == "models") return std::filesystem::path(s.cfg->Get().modelsRoot);
    if (b.project.empty()) return Fail("TARGET_INVALID");
    if (!b.path.empty()) return s.projects->Resolve(b.project, b.path);
    return s.projects->Dir(b.project);
}

}  // namespace

void RegisterDesktopRoutes(Router& r, Studio& s) {
    // The request waits while the dialog is open; only the window fills the hook.
    r.Handle("POST /api/pick-files", [](Request&, Response& res) {
        auto pick = FilePicker();
        if (!pick) return WriteError(res, 0, Error{"DESKTOP_ONLY"});
        WriteJSON(res, 200, PickReply{(*pick)("")});
    });
    r.Handle("POST /api/reveal", [&s](Request& req, Response& res) {
        RevealBody body;
        if (auto d = ReadJSON(req, body); !d) return WriteError(res, 0, d.error());
        auto path = revealPath(s, body);
        if (!path) return WriteError(res, 0, path.error());
        // Started, not awaited: a path that does not exist still answers ok.
        OpenDetached(RevealCommand(*path));
        WriteJSON(res, 200, OkReply{});
    });
    r.Handle("POST /api/open-link", [](Request& req, Response& res) {
        LinkBody body;
        if (auto d = ReadJSON(req, body); !d) return WriteError(res, 0, d.error());
        if (std::find(kLinks.begin(), kLinks.end(), body.url) == kLinks.end()) return WriteError(res, 400, Error{"LINK_REFUSED"});
        OpenDetached(OpenCommand(body.url));
        WriteJSON(res, 200, OpenedReply{});
    });
}

}  // namespace studio::http
