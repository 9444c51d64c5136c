// The assistant endpoints and the "assistant" service entry through the whole handler, with the
// fake chat server as the configured OpenAI-compatible service.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "studio/agent/agent.h"
#include "studio/agent/agent_fixture_testing.h"
#include "studio/api/routes_testing.h"
#include "studio/app/studio.h"
#include "studio/config/secrets.h"
#include "studio/config/settings.h"
#include "studio/platform/dirs.h"
#include "studio/projects/project_store.h"
#include "studio/services/llm_fake_testing.h"
#include "studio/testing/testing.h"

namespace studio::api {
namespace {

using namespace std::chrono_literals;
using json::Value;

// Sends the assistant's calls to a fake chat server on a local port, so that a message posted to
// the endpoint goes through a whole turn without a real service. A test scripts the server's
// replies first, posts, then waits in settled() before it reads the state, because the post
// answers 202 while the turn may still be running.
class AgentRoutes : public studio::testing::RoutesTest {
  protected:
    void SetUp() override {
        RoutesTest::SetUp();
        // An optional because the fake needs the models root, which is known only once the base
        // SetUp has made studio_.
        fake_.emplace(studio_->cfg->Get().modelsRoot);
        int port = studio::testing::FreePort();
        fake_->StartOutside(port);
        Settings s = studio_->cfg->Get();
        s.agentProvider = "openai";
        s.agentBaseUrl = "http://127.0.0.1:" + std::to_string(port) + "/v1";
        s.agentModel = "gpt-test";
        s.openaiBaseUrl = "http://127.0.0.1:1/v1";  // a paid call that runs goes nowhere
        EXPECT_TRUE(studio_->cfg->Set(s));
        auto p = studio_->projects->Create({.name = "Film"});
        EXPECT_TRUE(p);
        project_ = p ? p->id : "";
    }
    std::string agent(std::string_view rest = "") const {
        return "/api/projects/" + project_ + "/agent" + std::string(rest);
    }
    Value state(std::string_view query = "") {
        auto r = Get(agent(query));
        EXPECT_EQ(r.status, 200) << r.body;
        auto v = json::Parse(r.body);
        return v ? *v : Value();
    }
    // Polls the state up to 1000 times with 10 ms between tries, so a stuck turn gives false after
    // ten seconds or a little more instead of hanging the test.
    bool settled() {
        for (int i = 0; i < 1000; ++i) {
            if (!state()["running"].Boolean()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    std::optional<studio::testing::FakeLLM> fake_;
    std::string project_;
};

// In a 200 row, reply is the exact body; in the others it is the error code to find in the body.
TEST_F(AgentRoutes, ErrorsAndPlainActions) {
    struct Case {
        std::string method, path, body;
        long status;
        std::string reply;
    };
    const std::string p = "/api/projects/" + project_ + "/agent";
    // The rows also fix the order of the checks: an unknown action on an unknown project gives
    // PROJECT_NOT_FOUND, and the same action on a real project gives ACTION_UNKNOWN.
    const Case cases[] = {
        {"GET", "/api/projects/nope/agent", "", 404, "PROJECT_NOT_FOUND"},
        {"POST", "/api/projects/nope/agent", R"({"message": "x"})", 404, "PROJECT_NOT_FOUND"},
        {"POST", "/api/projects/nope/agent/stop", "", 404, "PROJECT_NOT_FOUND"},
        {"POST", "/api/projects/nope/agent/dance", "", 404, "PROJECT_NOT_FOUND"},
        {"POST", p, "{not json", 400, "BODY_INVALID"},
        {"POST", p, R"({"message": 3})", 400, "BODY_INVALID"},
        {"POST", p, R"({"message": "  "})", 400, "MESSAGE_INVALID"},
        {"POST", p + "/dance", "", 400, "ACTION_UNKNOWN"},
        {"POST", p + "/approve", R"({"id": "ap0", "ok": true})", 404, "APPROVAL_NOT_FOUND"},
        {"POST", p + "/approve", "[", 400, "BODY_INVALID"},
        {"POST", p + "/stop", "", 200,
         R"({"ok":true})"
         "\n"},
        {"POST", p + "/reset", "", 200,
         R"({"ok":true})"
         "\n"},
    };
    for (auto& c : cases) {
        auto r = Json(c.method, c.path, c.body);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body << ": " << r.body;
        // The code is searched with both its quotes, so a longer code that merely starts the same
        // way does not match.
        if (c.status == 200) EXPECT_EQ(r.body, c.reply) << c.path;
        else EXPECT_NE(r.body.find("\"code\":\"" + c.reply + "\""), std::string::npos) << r.body;
    }
    EXPECT_EQ(state()["total"].Integer(), 0);
}

// One scripted reply makes two entries: the user's message, stored without its outer spaces, and
// the assistant's answer.
TEST_F(AgentRoutes, ATurnThroughTheEndpoints) {
    fake_->Script(Value::MakeArray({Value::MakeObject({{"text", "Bonjour !"}})}));
    // Body keys are matched without regard to letter case.
    auto r = Json("POST", agent(), R"({"Message": "  Salut  "})");
    ASSERT_EQ(r.status, 202) << r.body;
    EXPECT_EQ(r.body, "{\"ok\":true}\n");
    ASSERT_TRUE(settled());

    auto st = state();
    std::string keys;
    // The keys are joined in the order they are sent, so the comparison fails on a changed order
    // as well as on an added or lost key.
    for (auto& [k, v] : st.Members()) keys += k + " ";
    EXPECT_EQ(keys, "running provider model total entries ready ") << "reason left out when ready";
    EXPECT_EQ(st["provider"].Str(), "openai");
    EXPECT_EQ(st["model"].Str(), "gpt-test");
    EXPECT_EQ(st["total"].Integer(), 2);
    ASSERT_EQ(st["entries"].Size(), 2u);
    EXPECT_EQ(st["entries"].Items()[0]["text"].Str(), "Salut");
    EXPECT_EQ(st["entries"].Items()[1]["role"].Str(), "assistant");
    EXPECT_FALSE(st["entries"].Items()[1].Contains("tool"));
    // A tail of 1 keeps one of the two entries. The text, the zero, the negative and the 2001
    // neither fail the request nor shorten the list.
    for (auto q : {"?tail=1", "?tail=abc", "?tail=0", "?tail=-1", "?tail=2001"})
        EXPECT_EQ(state(q)["entries"].Size(), std::string_view(q) == "?tail=1" ? 1u : 2u) << q;

    // Not ready: the reason in the state and as the error of a message.
    Settings s = studio_->cfg->Get();
    // The change takes effect on the next request of the same studio, without a restart.
    s.agentProvider = "anthropic";
    ASSERT_TRUE(studio_->cfg->Set(s));
    EXPECT_EQ(state()["reason"].Str(), "API_KEY_MISSING:anthropic");
    EXPECT_FALSE(state()["ready"].Boolean());
    // The missing key is reported by the post itself, as a 400, so no turn has to be awaited here.
    r = Json("POST", agent(), R"({"message": "encore"})");
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find("API_KEY_MISSING"), std::string::npos) << r.body;
}

// Two identical calls are proposed in one turn, then one is refused and the other approved, which
// shows that each is decided by its own id. The four entries are the message, the two waiting
// calls and the closing text.
TEST_F(AgentRoutes, ApprovalThroughTheEndpoint) {
    Settings s = studio_->cfg->Get();
    s.defaults.image = "openai";
    ASSERT_TRUE(studio_->cfg->Set(s));
    // The arguments are a string holding JSON, not a nested object, as the OpenAI chat format has
    // them.
    Value call = Value::MakeObject(
        {{"name", "generate_image"}, {"arguments", Value::MakeObject({{"prompt", "une tasse"}}).Dump()}});
    // The first reply asks for both calls; the second is what the model says once the turn goes
    // back to it.
    fake_->Script(Value::MakeArray({Value::MakeObject({{"tool_calls", Value::MakeArray({call, call})}}),
                                    Value::MakeObject({{"text", "J'attends."}})}));
    ASSERT_EQ(Json("POST", agent(), R"({"message": "Deux images"})").status, 202);
    ASSERT_TRUE(settled());
    auto entries = state()["entries"].Items();
    ASSERT_EQ(entries.size(), 4u);
    // The value under pending is the id that the approve endpoint expects.
    std::string refused = entries[1]["pending"].Str(), approved = entries[2]["pending"].Str();

    auto r = Json("POST", agent("/approve"), R"({"id": ")" + refused + R"(", "ok": false})");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, "{\"result\":\"\"}\n");
    // An id can be answered once: the second refusal finds nothing waiting.
    r = Json("POST", agent("/approve"), R"({"id": ")" + refused + R"(", "ok": false})");
    EXPECT_EQ(r.status, 404) << r.body;
    // The approved call runs inside the request: its result, or its error as the error reply.
    r = Json("POST", agent("/approve"), R"({"ID": ")" + approved + R"(", "OK": true})");
    EXPECT_EQ(r.status, 200) << r.body;
    // The result is itself JSON text inside a JSON string, hence the escaped quotes. It names a
    // job, so the 200 does not mean that an image was made.
    EXPECT_TRUE(r.body.starts_with(R"({"result":"{\"job\":\"j)")) << r.body;
    entries = state()["entries"].Items();
    EXPECT_EQ(entries[1]["text"].Str(), "refused");
    EXPECT_EQ(entries[2]["text"].Str(), "approved");
    // The key is gone, not just emptied, once the call has been decided.
    EXPECT_FALSE(entries[2].Contains("pending"));
}

// The entry shows its own fixed address, not the port of the fake server set in agentBaseUrl. Stop
// succeeds even though pid is 0, while restart is not an action of this service.
TEST_F(AgentRoutes, AssistantServiceEntry) {
    auto r = Get("/api/services");
    ASSERT_EQ(r.status, 200);
    auto v = json::Parse(r.body);
    ASSERT_TRUE(v && v->Size() == 2u) << r.body;
    const Value& st = v->Items()[1];
    EXPECT_EQ(st["id"].Str(), "assistant");
    EXPECT_EQ(st["url"].Str(), "http://127.0.0.1:8189");
    EXPECT_EQ(st["logPath"].Str(), (LogsDir() / "llm.log").string());
    EXPECT_FALSE(st["ours"].Boolean());
    EXPECT_EQ(st["pid"].Integer(), 0);
    EXPECT_EQ(Json("POST", "/api/services/assistant/stop", "").status, 200);
    r = Json("POST", "/api/services/assistant/restart", "");
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find("ACTION_UNKNOWN"), std::string::npos);
}

}  // namespace
}  // namespace studio::api
