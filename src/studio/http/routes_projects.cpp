// The project and shot endpoints: list, create, read and edit projects, replace the shot list.
#include <map>
#include <optional>

#include "studio/app/studio.h"
#include "studio/core/strings.h"
#include "studio/http/reply.h"
#include "studio/http/routes_internal.h"
#include "studio/projects/naming.h"
#include "studio/projects/project_store.h"

namespace studio::http {
namespace {

// The editable part of a project. Characters and sets change only when the body carries them
// as a list, so they are optional here.
struct ProjectEdit {
    std::string Name, Description, Style, Negative;
    bool PhysicsRule = false;
    std::optional<std::vector<Character>> Characters, Sets;
};

}  // namespace
}  // namespace studio::http

template <>
inline constexpr auto studio::json::fields<studio::CreateParams> = std::tuple{
    json::field("name", &CreateParams::Name),
    json::field("description", &CreateParams::Description),
    json::field("kind", &CreateParams::Kind),
    json::field("parent", &CreateParams::Parent),
    json::field("template", &CreateParams::Template),
};

template <>
inline constexpr auto studio::json::fields<studio::http::ProjectEdit> = std::tuple{
    json::field("name", &http::ProjectEdit::Name),
    json::field("description", &http::ProjectEdit::Description),
    json::field("style", &http::ProjectEdit::Style),
    json::field("negative", &http::ProjectEdit::Negative),
    json::field("physicsRule", &http::ProjectEdit::PhysicsRule),
    json::field("characters", &http::ProjectEdit::Characters),
    json::field("sets", &http::ProjectEdit::Sets),
};

namespace studio::http {

void registerProjectRoutes(Router& r, Studio& s) {
    r.handle("GET /api/projects", [&s](Request&, Response& res) {
        auto list = s.Projects->List();
        if (!list) return fail(res, 0, list.error());
        writeJSON(res, 200, *list);
    });

    r.handle("POST /api/projects", [&s](Request& req, Response& res) {
        CreateParams in;
        if (auto d = decode(req, in); !d) return fail(res, 0, d.error());
        auto p = s.Projects->Create(in);
        if (!p) return fail(res, 0, p.error());
        writeJSON(res, 201, *p);
    });

    r.handle("GET /api/projects/{id}", [&s](Request& req, Response& res) {
        auto p = s.Projects->Load(req.param("id"));
        if (!p) return fail(res, 0, p.error());
        writeJSON(res, 200, *p);
    });

    r.handle("PUT /api/projects/{id}", [&s](Request& req, Response& res) {
        ProjectEdit in;
        if (auto d = decode(req, in); !d) return fail(res, 0, d.error());
        auto p = s.Projects->Update(req.param("id"), [&](Project& p) -> Result<> {
            if (auto name = TrimSpace(in.Name); !name.empty()) p.Name = std::string(name);
            p.Description = in.Description;
            p.Style = in.Style;
            p.Negative = in.Negative;
            p.PhysicsRule = in.PhysicsRule;
            if (in.Characters) p.Characters = *in.Characters;
            if (in.Sets) p.Sets = *in.Sets;
            return {};
        });
        if (!p) return fail(res, 0, p.error());
        writeJSON(res, 200, *p);
    });

    r.handle("PUT /api/projects/{id}/shots", [&s](Request& req, Response& res) {
        std::vector<Shot> in;
        if (auto d = decode(req, in); !d) return fail(res, 0, d.error());
        auto p = s.Projects->Update(req.param("id"), [&](Project& p) -> Result<> {
            // Takes are made by generation jobs only: a stored shot keeps its own.
            std::map<std::string, std::vector<Take>> stored;
            for (auto& shot : p.Shots) stored.emplace(shot.ID, std::move(shot.Takes));
            for (auto& shot : in) {
                if (shot.ID.empty()) shot.ID = NewID("s");
                else if (auto it = stored.find(shot.ID); it != stored.end()) shot.Takes = it->second;
            }
            p.Shots = std::move(in);
            return {};
        });
        if (!p) return fail(res, 0, p.error());
        writeJSON(res, 200, p->Shots);
    });
}

}  // namespace studio::http
