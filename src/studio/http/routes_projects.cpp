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
    // A key missing from the body leaves its string empty and the PUT handler stores that empty
    // string, so a client must send every text it wants kept. Only a blank name is ignored.
    std::string name, description, style, negative;
    bool physicsRule = false;
    // Absent or null leaves the stored list alone, while an empty list clears it.
    std::optional<std::vector<Character>> characters, sets;
};

}  // namespace
}  // namespace studio::http

// The namespaces are closed above because a specialization must be declared in a namespace that
// encloses the template it specializes.
template <>
inline constexpr auto studio::json::fields<studio::CreateParams> = std::tuple{
    json::field("name", &CreateParams::name),
    json::field("description", &CreateParams::description),
    json::field("kind", &CreateParams::kind),
    json::field("parent", &CreateParams::parent),
    json::field("template", &CreateParams::tmpl),
};

// These keys are all that an edit can touch: kind, parent, template or shots in the body have no
// effect.
template <>
inline constexpr auto studio::json::fields<studio::http::ProjectEdit> = std::tuple{
    json::field("name", &http::ProjectEdit::name),
    json::field("description", &http::ProjectEdit::description),
    json::field("style", &http::ProjectEdit::style),
    json::field("negative", &http::ProjectEdit::negative),
    json::field("physicsRule", &http::ProjectEdit::physicsRule),
    json::field("characters", &http::ProjectEdit::characters),
    json::field("sets", &http::ProjectEdit::sets),
};

namespace studio::http {

// Each handler keeps a reference to the Studio, so it must outlive the router. A status of 0
// passed to WriteError leaves the choice to the error, such as 404 for PROJECT_NOT_FOUND.
void RegisterProjectRoutes(Router& r, Studio& s) {
    r.Handle("GET /api/projects", [&s](Request&, Response& res) {
        auto list = s.projects->List();
        if (!list) return WriteError(res, 0, list.error());
        WriteJSON(res, 200, *list);
    });

    r.Handle("POST /api/projects", [&s](Request& req, Response& res) {
        CreateParams in;
        if (auto d = ReadJSON(req, in); !d) return WriteError(res, 0, d.error());
        auto p = s.projects->Create(in);
        if (!p) return WriteError(res, 0, p.error());
        WriteJSON(res, 201, *p);
    });

    r.Handle("GET /api/projects/{id}", [&s](Request& req, Response& res) {
        auto p = s.projects->Load(req.Param("id"));
        if (!p) return WriteError(res, 0, p.error());
        WriteJSON(res, 200, *p);
    });

    r.Handle("PUT /api/projects/{id}", [&s](Request& req, Response& res) {
        ProjectEdit in;
        // Decoding comes before the lookup, so a malformed body gets its 400 even when the id does
        // not exist.
        if (auto d = ReadJSON(req, in); !d) return WriteError(res, 0, d.error());
        auto p = s.projects->Update(req.Param("id"), [&](Project& p) -> Result<> {
            // " Nouveau " is stored as "Nouveau"; "   " trims to nothing and the old name stays.
            if (auto name = TrimSpace(in.name); !name.empty()) p.name = std::string(name);
            p.description = in.description;
            p.style = in.style;
            p.negative = in.negative;
            p.physicsRule = in.physicsRule;
            if (in.characters) p.characters = *in.characters;
            if (in.sets) p.sets = *in.sets;
            return {};
        });
        if (!p) return WriteError(res, 0, p.error());
        WriteJSON(res, 200, *p);
    });

    r.Handle("PUT /api/projects/{id}/shots", [&s](Request& req, Response& res) {
        std::vector<Shot> in;
        if (auto d = ReadJSON(req, in); !d) return WriteError(res, 0, d.error());
        auto p = s.projects->Update(req.Param("id"), [&](Project& p) -> Result<> {
            // Takes are made by generation jobs only: a stored shot keeps its own.
            std::map<std::string, std::vector<Take>> stored;
            // The takes can be moved out because the whole list is replaced below. If two stored
            // shots share an id, emplace keeps the first one's takes.
            for (auto& shot : p.shots) stored.emplace(shot.id, std::move(shot.takes));
            for (auto& shot : in) {
                // A stored id gets its stored takes back, whatever the body sent; an unknown id
                // keeps those of the body. They are copied, not moved, so an id repeated in the
                // body gets them each time.
                if (shot.id.empty()) shot.id = NewID("s");
                else if (auto it = stored.find(shot.id); it != stored.end()) shot.takes = it->second;
            }
            p.shots = std::move(in);
            return {};
        });
        if (!p) return WriteError(res, 0, p.error());
        // Answers from the updated project, since the decoded list was moved away; the client
        // learns its new ids here.
        WriteJSON(res, 200, p->shots);
    });
}

}  // namespace studio::http
