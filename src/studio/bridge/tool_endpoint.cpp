/*
 * Offers the assistant's tools to callers outside its own turns. McpTools describes them, adding
 * two project tools in front and a "project" argument to each catalogue entry; RunTool carries out
 * one call. The two project tools answer straight from the project store, while any other call
 * must name an existing project and a known tool, then runs under a change actor that says who
 * made the changes. A paid call with approval goes through the agent instead of being run here,
 * and a direct run is noted in the project's chat.
 */
#include "studio/bridge/tool_endpoint.h"

#include "studio/agent/agent.h"
#include "studio/agent/tool_inputs.h"
#include "studio/app/studio.h"
#include "studio/config/settings.h"
#include "studio/core/codes.h"
#include "studio/projects/naming.h"
#include "studio/projects/project_store.h"

namespace studio {
namespace {

using json::Value;

// Starts with a space because it is appended directly to a paid tool's description.
constexpr std::string_view kCostSentence = " Cloud engines (openai, replicate, elevenlabs) cost money.";
constexpr std::string_view kCallerMark = " (Claude Code)";

// One line of list_projects.
struct ProjectLine {
    std::string id, name, kind, parent, tmpl;
    int64_t shots = 0;
};
struct NewProject {
    std::string id;
};

}  // namespace
}  // namespace studio

// The specialisations must stand outside the anonymous namespace and come before the json::Encode
// calls that use them, which is why that namespace is closed here and opened again below.
template <>
inline constexpr auto studio::json::fields<studio::ProjectLine> = std::tuple{
    json::field("id", &studio::ProjectLine::id),
    json::field("name", &studio::ProjectLine::name),
    json::field("kind", &studio::ProjectLine::kind),
    json::field("parent", &studio::ProjectLine::parent, json::omitEmpty),
    json::field("template", &studio::ProjectLine::tmpl, json::omitEmpty),
    json::field("shots", &studio::ProjectLine::shots),
};
template <>
inline constexpr auto studio::json::fields<studio::NewProject> = std::tuple{
    json::field("id", &studio::NewProject::id),
};

namespace studio {
namespace {

Value prop(std::string_view type, std::string_view description) {
    return Value::MakeObject({{"type", Value(type)}, {"description", Value(description)}});
}

// The "required" key is left out altogether when no argument is required, as for list_projects.
Value schema(Value properties, std::vector<std::string> required) {
    Value s = Value::MakeObject({{"type", "object"}, {"properties", std::move(properties)}});
    if (!required.empty()) {
        Value list = Value::MakeArray();
        for (auto& r : required) list.Push(r);
        s.Set("required", std::move(list));
    }
    return s;
}

Result<std::string> listProjects(Studio& s) {
    auto all = TRY(s.projects->List());
    std::vector<ProjectLine> lines;
    lines.reserve(all.size());
    for (auto& p : all)
        lines.push_back({.id = p.id,
                         .name = p.name,
                         .kind = p.kind,
                         .parent = p.parent,
                         .tmpl = p.tmpl,
                         .shots = static_cast<int64_t>(p.shots.size())});
    return json::Encode(lines);
}

Result<std::string> createProject(Studio& s, const Value& args) {
    // A failed Create returns its error from here through TRY; on success the caller gets only the
    // new ID, which it can pass as "project" in later calls.
    auto p = TRY(s.projects->Create(tools::FromInput<CreateParams>(args)));
    return json::Encode(NewProject{p.id});
}

}  // namespace

std::vector<ToolSpec> McpTools(const std::vector<Tool>& catalogue) {
    std::vector<ToolSpec> out;
    out.push_back({.name = "list_projects",
                   .description = "List the studio's espaces (brands) and projects (campaigns, films, tutorials, "
                                  "courses) with their id. Call it first to find the project to work on.",
                   .inputSchema = schema(Value::MakeObject(), {})});
    out.push_back(
        {.name = "create_project",
         .description = "Create an espace (brand or client, kind=espace) or a project (kind=projet) "
                        "optionally inside an espace (parent). template: publicite | tutoriel | formation | "
                        "serie | libre.",
         .inputSchema = schema(Value::MakeObject({
                                   {"name", prop("string", "display name")},
                                   {"description", prop("string", "")},
                                   {"kind", prop("string", "espace | projet")},
                                   {"parent", prop("string", "espace id")},
                                   {"template", prop("string", "publicite | tutoriel | formation | serie | libre")},
                               }),
                               {"name"})});
    for (const Tool& t : catalogue) {
        // A fresh object for each tool, so the shared catalogue stays unchanged while "project"
        // goes in ahead of the tool's own properties.
        Value props = Value::MakeObject({{"project", prop("string", "project id (from list_projects)")}});
        for (auto& [k, v] : t.props.Members()) props.Set(k, v);
        std::vector<std::string> required{"project"};
        required.insert(required.end(), t.required.begin(), t.required.end());
        std::string description = t.description;
        // Here paid is only tested for being set; whether a given call costs money is decided in
        // RunTool, from its arguments.
        if (t.paid) description += kCostSentence;
        out.push_back({.name = t.name,
                       .description = std::move(description),
                       .inputSchema = schema(std::move(props), std::move(required))});
    }
    return out;
}

Result<std::string> RunTool(Studio& s, std::string_view name, const Value& given, bool approval) {
    // A copy, because "project" is erased from it further down; a null input becomes an empty
    // object so that a call without arguments takes the same path.
    Value args = given.IsNull() ? Value::MakeObject() : given;
    if (name == "list_projects") return listProjects(s);
    if (name == "create_project") return createProject(s, args);

    const std::string project = Text(args, "project");
    if (project.empty() || !s.projects->Dir(project)) return Fail(codes::kProjectNotFound);
    // The tool receives the project as a parameter of its own, so it must see only the arguments
    // its own schema names. The chat entry below is made from the same reduced arguments.
    args.Erase("project");
    const Tool* tool = nullptr;
    for (auto& t : s.agent->Tools())
        if (t.name == name) tool = &t;
    if (!tool) return Fail(codes::kToolUnknown);

    Agent& agent = *s.agent;
    auto conv = agent.Session(project);
    // Claude Code asks for approvals and calls back while its turn runs: its changes belong to
    // that turn. Any other caller is an outside MCP client.
    ChangeActor actor{.kind = "mcp", .group = NewID("m")};
    // An empty group means no turn is running, and then the "mcp" actor with its fresh group stays
    // in place even for a caller that asks for approval.
    if (std::string turn = approval ? agent.TurnGroup(project) : std::string(); !turn.empty())
        actor = {.kind = "assistant", .detail = s.cfg->Get().agentProvider, .group = turn};
    // Must be created before the tool is reached and lives until the function returns, so it spans
    // both the approval path and the direct run.
    ActorScope scope(std::move(actor));
    // The order of the tests matters: paid may be unset and is called only after that check. This
    // path returns before the agent.Add below.
    if (approval && tool->paid && tool->paid(s.Generation(), project, args))
        return agent.Execute(project, *conv, tool->name, args).text;

    auto r = tool->run(s.Generation(), project, args);
    // Failures are recorded too, with the prefix "error: ". The shortened text is for the chat
    // only; the caller gets r itself.
    agent.Add(project, *conv,
              {.role = "tool",
               .text = r ? CutForChat(*r) : "error: " + r.error().text,
               .tool = tool->name + std::string(kCallerMark),
               .input = InputForChat(args)});
    return r;
}

}  // namespace studio
