// The tool endpoint through the whole handler on a real port: the listing, the two project-free
// tools, dispatch with its errors, the chat entries of outside calls, and the approval header.
#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "studio/agent/agent_fixture_testing.h"
#include "studio/api/routes_testing.h"
#include "studio/app/studio.h"
#include "studio/config/secrets.h"
#include "studio/config/settings.h"
#include "studio/projects/project_store.h"
#include "studio/testing/testing.h"

namespace studio::api {
namespace {

using json::Value;
using studio::testing::Send;

// The leading space belongs to the sentence, which is appended to a tool's own description.
constexpr std::string_view kCost = " Cloud engines (openai, replicate, elevenlabs) cost money.";

// Gives each test one project and short ways to call a tool and to read the chat of that project,
// where outside calls are recorded.
class ToolRoutes : public studio::testing::RoutesTest {
  protected:
    void SetUp() override {
        RoutesTest::SetUp();
        Settings s = studio_->cfg->Get();
        s.openaiBaseUrl = "http://127.0.0.1:1/v1";  // a paid call that runs goes nowhere
        EXPECT_TRUE(studio_->cfg->Set(s));
        auto p = studio_->projects->Create({.name = "Film"});
        EXPECT_TRUE(p);
        project_ = p ? p->id : "";
    }
    // Sends the body as it is and checks nothing, so that tests can post broken JSON and look at
    // the error reply themselves.
    studio::testing::Reply call(std::string_view tool, std::string body, std::vector<std::string> headers = {}) {
        return Send({.method = "POST",
                     .url = Url("/api/tools/" + std::string(tool)),
                     .body = std::move(body),
                     .headers = std::move(headers)});
    }
    // The result text of a call that must succeed.
    std::string result(std::string_view tool, const std::string& body, std::vector<std::string> headers = {}) {
        // A wrong status is reported but does not stop the test; a reply that is not JSON gives an
        // empty string.
        auto r = call(tool, body, std::move(headers));
        EXPECT_EQ(r.status, 200) << tool << " " << r.body;
        auto v = json::Parse(r.body);
        return v ? (*v)["result"].Str() : "";
    }
    // The rest must bring its own leading comma. With the id film, the text ,"a":1 gives
    // {"project":"film","a":1}, and no text gives the project alone.
    std::string withProject(std::string_view rest = "") const {
        return R"({"project":")" + project_ + "\"" + std::string(rest) + "}";
    }
    // Reads the entries of the fixture's project only; a call naming another project would not
    // show here.
    std::vector<ChatEntry> chat() { return studio_->agent->State(project_, Agent::kMaxTail).entries; }

    std::string project_;
};

TEST_F(ToolRoutes, ListsTheFifteenToolsWithTheProjectFirstAndTheCostSentence) {
    auto r = Get("/api/tools");
    ASSERT_EQ(r.status, 200) << r.body;
    auto tools = json::Parse(r.body);
    ASSERT_TRUE(tools);
    ASSERT_EQ(tools->Size(), 15u);
    auto tool = [&](size_t i) -> const Value& { return std::as_const(*tools)[i]; };
    const std::vector<std::string> names = {"list_projects", "create_project", "get_project",    "search_knowledge",
                                            "list_media",    "update_bible",   "upsert_shot",    "generate_image",
                                            "generate_shot", "generate_audio", "extract_frames", "set_timeline",
                                            "set_audio",     "render",         "job_status"};
    // Compares by position, so the order of the catalogue is checked along with the names.
    for (size_t i = 0; i < names.size(); ++i) {
        const Value& t = (*tools)[i];
        EXPECT_EQ(t["name"].Str(), names[i]);
        const Value& schema = t["inputSchema"];
        EXPECT_EQ(schema["type"].Str(), "object") << names[i];
        const auto& props = schema["properties"].Members();
        // The first two tools, list_projects and create_project, work without a project, so their
        // schema must not mention one. The checks below do not apply to them.
        if (i < 2) {
            EXPECT_EQ(schema.Find("properties")->Find("project"), nullptr) << names[i];
            continue;
        }
        ASSERT_FALSE(props.empty()) << names[i];
        // The members keep their order, and project has to come before the tool's own arguments.
        EXPECT_EQ(props.front().first, "project") << names[i];
        EXPECT_EQ(props.front().second["description"].Str(), "project id (from list_projects)");
        EXPECT_EQ(schema["required"][0].Str(), "project") << names[i];
        bool paid = names[i] == "generate_image" || names[i] == "generate_shot" || names[i] == "generate_audio";
        std::string d = t["description"].Str();
        // Works both ways: the three generating tools must end with the cost sentence, and the
        // other tools that take a project must not.
        EXPECT_EQ(d.ends_with(kCost), paid) << names[i] << ": " << d;
    }
    // A tool without mandatory arguments has no required key at all, not an empty list.
    EXPECT_EQ(tool(0)["inputSchema"].Find("required"), nullptr);
    EXPECT_EQ(tool(1)["inputSchema"]["required"].Dump(), R"(["name"])");
    EXPECT_EQ(tool(7)["inputSchema"]["required"].Dump(), R"(["project","prompt"])");
}

TEST_F(ToolRoutes, RefusesBadBodiesUnknownProjectsAndUnknownTools) {
    struct Case {
        std::string tool, body;
        long status;
        std::string code;
    };
    // The cases show the order of the checks: the body first, then the project, then the tool's
    // name. A project that is absent or not a string is reported like an unknown one. Tool names
    // are case-sensitive, and a broken body is refused even for list_projects, which takes no
    // project.
    const Case cases[] = {
        {"get_project", R"({"project":"nope"})", 404, "PROJECT_NOT_FOUND"},
        {"get_project", "{}", 404, "PROJECT_NOT_FOUND"},
        {"get_project", R"({"project":7})", 404, "PROJECT_NOT_FOUND"},
        {"nope", R"({"project":"nope"})", 404, "PROJECT_NOT_FOUND"},  // the project is looked up first
        {"nope", withProject(), 400, "TOOL_UNKNOWN"},
        {"Get_Project", withProject(), 400, "TOOL_UNKNOWN"},
        {"get_project", "", 400, "BODY_INVALID"},
        {"get_project", "[1]", 400, "BODY_INVALID"},
        {"get_project", R"("text")", 400, "BODY_INVALID"},
        {"list_projects", "{", 400, "BODY_INVALID"},
        {"get_project", "null", 404, "PROJECT_NOT_FOUND"},  // null is an empty object
    };
    for (auto& c : cases) {
        auto r = call(c.tool, c.body);
        EXPECT_EQ(r.status, c.status) << c.tool << " " << c.body << " " << r.body;
        auto v = json::Parse(r.body);
        EXPECT_EQ(v ? (*v)["error"]["code"].Str() : "", c.code) << c.tool << " " << c.body;
    }
    // The same null body succeeds when the tool needs no arguments.
    auto nullBody = call("list_projects", "null");
    EXPECT_EQ(nullBody.status, 200) << nullBody.body;
    // Two of the refused calls named this project together with an unknown tool, so its chat is
    // where an entry would have appeared.
    EXPECT_TRUE(chat().empty()) << "refused calls leave no chat entry";
}

TEST_F(ToolRoutes, CreatesAndListsEspacesAndProjects) {
    // The result is a string that itself holds JSON, so it is parsed a second time after result()
    // has unwrapped the reply.
    auto espace = json::Parse(result("create_project", R"({"name":"Marque","kind":"espace"})"));
    ASSERT_TRUE(espace);
    std::string espaceId = (*espace)["id"].Str();
    ASSERT_FALSE(espaceId.empty());
    auto inner = json::Parse(result("create_project", R"({"name":" Campagne ","kind":"projet","parent":")" + espaceId +
                                                          R"(","template":"publicite","description":"d"})"));
    ASSERT_TRUE(inner);
    std::string innerId = (*inner)["id"].Str();
    ASSERT_TRUE(studio_->projects->Load(innerId));
    EXPECT_EQ(studio_->projects->Load(innerId)->name, "Campagne");  // text arguments are trimmed

    // A one-letter name is refused by the tool as it reaches the store, and the error code comes
    // through to the HTTP caller.
    auto bad = call("create_project", R"({"name":"x"})");
    EXPECT_EQ(bad.status, 400);
    EXPECT_NE(bad.body.find("NAME_INVALID"), std::string::npos) << bad.body;

    // Adds the shots through the store, without a tool call, to give the listing a count other
    // than zero.
    ASSERT_TRUE(studio_->projects->Update(project_, [](Project& p) -> Result<> {
        p.shots.push_back({.id = "s1"});
        p.shots.push_back({.id = "s2"});
        return {};
    }));
    auto list = json::Parse(result("list_projects", "{}"));
    ASSERT_TRUE(list);
    // The store's own listing is the reference for the length and the order of what the tool
    // returns.
    auto all = studio_->projects->List();
    ASSERT_TRUE(all);
    ASSERT_EQ(list->Size(), all->size());
    for (size_t i = 0; i < all->size(); ++i) EXPECT_EQ((*list)[i]["id"].Str(), (*all)[i].id) << "the listing's order";
    for (auto& line : list->Items()) {
        const std::string id = line["id"].Str();
        if (id == innerId) {
            // The whole line is compared, so it also shows that the description given at creation
            // is left out of the listing.
            EXPECT_EQ(line.Dump(), R"({"id":")" + innerId + R"(","name":"Campagne","kind":"projet","parent":")" +
                                       espaceId + R"(","template":"publicite","shots":0})");
        } else if (id == espaceId) {
            // A project without a parent has no parent key, not an empty one.
            EXPECT_EQ(line.Find("parent"), nullptr);
            EXPECT_EQ(line["kind"].Str(), "espace");
        } else {
            // Three projects exist in all, so a line that is neither of the two created here must
            // be the fixture's.
            EXPECT_EQ(id, project_);
            EXPECT_EQ(line["shots"].Integer(), 2);
        }
    }
}

TEST_F(ToolRoutes, RunsCatalogueToolsAndRecordsThemInTheChat) {
    std::string upserted =
        result("upsert_shot", withProject(R"(,"name":"Ouverture","prompt":"a door opens","duration":4)"));
    auto doc = studio_->projects->Load(project_);
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->shots.size(), 1u) << upserted;
    EXPECT_EQ(doc->shots[0].name, "Ouverture");

    // The whole result comes back, longer than the chat's cut; the chat keeps 300 bytes.
    std::string project = result("get_project", withProject());
    // The result has to be longer than the chat's limit, or the check of the cut below would prove
    // nothing.
    EXPECT_GT(project.size(), kChatResultBytes);
    EXPECT_NE(project.find("a door opens"), std::string::npos);

    // This call passes the checks on body, project and name and fails inside the tool. It is
    // recorded all the same, as the third entry, with the error code as its text.
    auto failed = call("generate_shot", withProject(R"(,"shot_id":"missing")"));
    EXPECT_EQ(failed.status, 404) << failed.body;
    EXPECT_NE(failed.body.find("SHOT_NOT_FOUND"), std::string::npos);

    auto entries = chat();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].role, "tool");
    EXPECT_EQ(entries[0].tool, "upsert_shot (Claude Code)");
    EXPECT_EQ(entries[0].input, R"({"duration":4,"name":"Ouverture","prompt":"a door opens"})");  // sorted, no project
    // A result under the limit is kept whole, while the long one of get_project is cut and ends
    // with an ellipsis.
    EXPECT_EQ(entries[0].text, upserted);
    EXPECT_EQ(entries[1].tool, "get_project (Claude Code)");
    EXPECT_EQ(entries[1].text, CutForChat(project));
    EXPECT_TRUE(entries[1].text.ends_with("…"));
    EXPECT_EQ(entries[2].tool, "generate_shot (Claude Code)");
    EXPECT_EQ(entries[2].text, "error: SHOT_NOT_FOUND");
}

TEST_F(ToolRoutes, ParksPaidCallsOnlyWithTheExactApprovalHeader) {
    const std::string body = withProject(R"(,"prompt":"a lighthouse","engine":"openai")");
    // A parked call is not an error: it answers 200 with a text that tells the caller it is
    // waiting.
    std::string waiting = result("generate_image", body, {"X-Studio-Approval: 1"});
    EXPECT_TRUE(waiting.starts_with("This call uses a paid cloud engine.")) << waiting;
    auto entries = chat();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].role, "approval");
    // A parked call keeps the bare tool name, while calls that ran carry the caller's name after
    // it. Together with the role, this tells the two apart in the chat.
    EXPECT_EQ(entries[0].tool, "generate_image");
    ASSERT_FALSE(entries[0].pending.empty());
    // The text given to the caller names the pending call, so the reply can be matched with its
    // chat entry.
    EXPECT_NE(waiting.find(entries[0].pending), std::string::npos);
    EXPECT_EQ(entries[0].input, R"({"engine":"openai","prompt":"a lighthouse"})");

    // Any other value, or none, runs the call at once: a job starts.
    for (std::vector<std::string> headers :
         {std::vector<std::string>{"X-Studio-Approval: true"}, std::vector<std::string>{"X-Studio-Approval: yes"},
          std::vector<std::string>{"X-Studio-Approval: 11"}, std::vector<std::string>{}}) {
        // The value 11 is among them to show that the whole header is compared, not just its
        // start.
        std::string started = result("generate_image", body, headers);
        auto v = json::Parse(started);
        // Only the start is checked: the reply names a job, whatever becomes of it later.
        EXPECT_TRUE(v && !(*v)["job"].Str().empty()) << started;
        EXPECT_EQ(chat().back().tool, "generate_image (Claude Code)");
    }
    // A call that costs nothing never waits, header or not: here it runs and meets the missing
    // local engine.
    auto local = call("generate_image", withProject(R"(,"prompt":"x","engine":"qwen-edit")"), {"X-Studio-Approval: 1"});
    // The error proves that the call ran: a parked one would have answered 200 and left an
    // approval entry in the chat.
    EXPECT_EQ(local.status, 400) << local.body;
    EXPECT_NE(local.body.find("COMPONENT_MISSING"), std::string::npos) << local.body;
    EXPECT_EQ(chat().back().tool, "generate_image (Claude Code)");
    EXPECT_TRUE(chat().back().text.starts_with("error: COMPONENT_MISSING")) << chat().back().text;
}

}  // namespace
}  // namespace studio::api
