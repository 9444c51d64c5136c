/*
 * Lets the interface use the desktop: the file dialog, the file manager and a few outside links.
 * Picking files depends on a hook and fails with an error when none is set. The other two read a
 * body, settle what may be opened, and only then start a detached command. Their success reply
 * means that the command was launched, not that anything appeared on screen.
 */
#include "studio/api/desktop.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "studio/app/file_picker.h"
#include "studio/app/studio.h"
#include "studio/config/settings.h"
#include "studio/core/codes.h"
#include "studio/platform/dirs.h"
#include "studio/platform/open.h"
#include "studio/projects/project_store.h"

namespace studio::api {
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
// True by default, so an empty OkReply{} means success. The one in components.cpp starts as false;
// the anonymous namespaces keep the two types apart.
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
}  // namespace studio::api

template <>
inline constexpr auto studio::json::fields<studio::api::PickReply> = std::tuple{
    json::field("paths", &api::PickReply::paths, json::nullEmpty),
};
template <>
inline constexpr auto studio::json::fields<studio::api::RevealBody> = std::tuple{
    json::field("target", &api::RevealBody::target),
    json::field("project", &api::RevealBody::project),
    json::field("path", &api::RevealBody::path),
};
template <>
inline constexpr auto studio::json::fields<studio::api::OkReply> = std::tuple{
    json::field("ok", &api::OkReply::ok),
};
template <>
inline constexpr auto studio::json::fields<studio::api::LinkBody> = std::tuple{
    json::field("url", &api::LinkBody::url),
};
template <>
inline constexpr auto studio::json::fields<studio::api::OpenedReply> = std::tuple{
    json::field("opened", &api::OpenedReply::opened),
};

namespace studio::api {
namespace {

// Chooses what to show, first match first. The targets "logs" and "models" win even when a project
// is given; another target is ignored if there is a project, and is an error without one. With
// {"target":"other","project":"film"} the folder of film is shown.
Result<std::filesystem::path> revealPath(Studio& s, const RevealBody& b) {
    if (b.target == "logs") return LogsDir();
    if (b.target == "models") return std::filesystem::path(s.cfg->Get().modelsRoot);
    if (b.project.empty()) return Fail(codes::kTargetInvalid);
    // The project store turns the relative path into a real one, and its error becomes the reply.
    if (!b.path.empty()) return s.projects->Resolve(b.project, b.path);
    return s.projects->Dir(b.project);
}

}  // namespace

// Only the window fills the picker hook.
void PickFiles(Studio&, Request&, Response& res) {
    auto pick = FilePicker();
    if (!pick) return reply(res, Error::Of(codes::kDesktopOnly));
    // The dialog gets an empty title. An empty choice, such as a cancelled dialog, is sent as null
    // through nullEmpty.
    reply(res, PickReply{(*pick)("")});
}

void Reveal(Studio& s, Request& req, Response& res) {
    RevealBody body;
    if (auto d = ReadJSON(req, body); !d) return reply(res, d.error());
    auto path = revealPath(s, body);
    if (!path) return reply(res, path.error());
    // Started, not awaited: a path that does not exist still answers ok.
    OpenDetached(RevealCommand(*path));
    reply(res, OkReply{});
}

void OpenLink(Studio&, Request& req, Response& res) {
    LinkBody body;
    if (auto d = ReadJSON(req, body); !d) return reply(res, d.error());
    // The whole string must be equal, so an added slash, a capital letter or a leading space is
    // enough for a refusal. This has to stay ahead of OpenDetached, which gets the body's text as
    // it is.
    if (std::find(kLinks.begin(), kLinks.end(), body.url) == kLinks.end())
        return reply(res, Error::Of(codes::kLinkRefused), 400);
    OpenDetached(OpenCommand(body.url));
    reply(res, OpenedReply{});
}

}  // namespace studio::api
