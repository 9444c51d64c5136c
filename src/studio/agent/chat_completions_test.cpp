// The chat-completions driver against the fake service: what each request carries, how replies are
// read, tools run in order, approvals, and the ways a turn fails.
#include "studio/agent/chat_completions.h"

#include <gtest/gtest.h>

#include "studio/agent/agent_fixture_testing.h"
#include "studio/core/fs.h"
#include "studio/jobs/job_ctx.h"
#include "studio/projects/project_store.h"
#include "studio/services/model_hosts.h"
#include "studio/services/port.h"
#include "studio/testing/tls_testing.h"

namespace studio {
namespace {

using namespace std::chrono_literals;
using json::Value;

Value call(std::string name, Value args, std::optional<std::string> id = std::nullopt) {
    Value c = Value::MakeObject({{"name", std::move(name)}, {"arguments", std::move(args)}});
    if (id) c.Set("id", *id);
    return c;
}
Value calls(std::initializer_list<Value> list) { return Value::MakeObject({{"tool_calls", Value::MakeArray(list)}}); }
Value text(std::string t) { return Value::MakeObject({{"text", std::move(t)}}); }

class ChatTurnTest : public testing::AgentFixture {
  protected:
    // The messages of one recorded request, system prompt first.
    const json::Array& messages(const Value& chat) { return chat["json"]["messages"].Items(); }
    // The tool messages of a request, in order.
    std::vector<Value> toolResults(const Value& chat) {
        std::vector<Value> out;
        for (auto& m : messages(chat))
            if (m["role"].Str() == "tool") out.push_back(m);
        return out;
    }
    std::string lastError() {
        auto e = entries();
        return e.empty() || e.back().role != "error" ? "" : e.back().text;
    }
};

TEST(ChatCompletions, SystemPromptAndThinkBlocks) {
    EXPECT_EQ(SystemPrompt().size(), 1900u);
    EXPECT_TRUE(SystemPrompt().starts_with("You are the director's assistant"));
    EXPECT_FALSE(SystemPrompt().ends_with("\n"));
    struct Case {
        std::string_view in, want;
    };
    const Case cases[] = {
        {"un <think>a</think> deux <think>b", "un  deux"},
        {"<think>never closed", ""},
        {"  <think>x</think>\n", ""},
        {"<think>a</think>b<think>c</think>d", "bd"},
        {"</think> stray", "</think> stray"},
        {"plain", "plain"},
    };
    for (auto [in, want] : cases) EXPECT_EQ(StripThink(in), want) << in;
}

// Two tools in one answer, a third in the next, then text: the tools act on the project, their
// results go back in order under their call ids, and every request follows the contract.
TEST_F(ChatTurnTest, ToolsActOnTheProjectEndToEnd) {
    keys_["agent-openai"] = "sk-test";
    Job j = root_.jobs->Submit(
        {.lane = "cpu", .type = "frames", .project = project_, .title = "Images", .run = [](JobCtx&) -> Result<> {
             return {};
         }});
    ASSERT_TRUE(root_.jobs->Wait(j.id, 5s));
    fake().Script(Value::MakeArray({
        calls({call("upsert_shot",
                    Value::MakeObject({{"name", "Ouverture"}, {"prompt", "slow dolly"}, {"duration", "4.5"}})),
               call("update_bible", Value::MakeObject({{"style", "  pastel  "}, {"negative", 3}}))}),
        calls({call("job_status", Value::MakeObject())}),
        text("<think>plan</think>C'est prêt."),
    }));
    turn("Prépare le premier plan");

    auto p = root_.projects->Load(project_);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->shots.size(), 1u);
    EXPECT_EQ(p->shots[0].name, "Ouverture");
    EXPECT_EQ(p->shots[0].duration, 4.5);
    EXPECT_EQ(p->style, "pastel");
    EXPECT_EQ(p->negative, "") << "a non-string text argument empties the field";

    auto e = entries();
    ASSERT_EQ(e.size(), 5u);
    EXPECT_EQ(e[1].role, "tool");
    EXPECT_EQ(e[1].tool, "upsert_shot");
    EXPECT_EQ(e[1].input, R"({"duration":"4.5","name":"Ouverture","prompt":"slow dolly"})");
    EXPECT_EQ(e[1].text, R"({"id":")" + p->shots[0].id + R"("})");
    EXPECT_EQ(e[2].tool, "update_bible");
    EXPECT_EQ(e[2].input, R"({"negative":3,"style":"  pastel  "})");
    EXPECT_EQ(e[2].text, "ok");
    EXPECT_EQ(e[3].tool, "job_status");
    EXPECT_NE(e[3].text.find(j.id), std::string::npos) << e[3].text;
    EXPECT_EQ(e[4].role, "assistant");
    EXPECT_EQ(e[4].text, "C'est prêt.");

    auto chats = fake().Chats();
    ASSERT_EQ(chats.size(), 3u);
    EXPECT_EQ(fake().Violations(), "");
    const Value& first = chats[0]["json"];
    EXPECT_EQ(first["model"].Str(), "gpt-test");
    EXPECT_EQ(first["max_tokens"].Integer(), 4096);
    EXPECT_EQ(first["temperature"].Number(), 0.3);
    EXPECT_EQ(messages(chats[0])[0]["role"].Str(), "system");
    EXPECT_EQ(messages(chats[0])[0]["content"].Str(), SystemPrompt());
    EXPECT_EQ(chats[0]["headers"]["authorization"].Str(), "Bearer sk-test");
    EXPECT_EQ(chats[0]["path"].Str(), "/v1/chat/completions") << "trailing slash of the base address dropped";
    ASSERT_EQ(first["tools"].Size(), 13u);
    EXPECT_EQ(first["tools"].Items()[0]["function"]["name"].Str(), "get_project");
    EXPECT_FALSE(first["tools"].Items()[0]["function"]["parameters"].Contains("required"));
    EXPECT_EQ(first["tools"].Items()[5]["function"]["parameters"]["required"].Dump(), R"(["prompt"])");

    auto results = toolResults(chats[1]);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0]["tool_call_id"].Str(), "call_fake_1_0");
    EXPECT_EQ(results[1]["tool_call_id"].Str(), "call_fake_1_1");
    EXPECT_EQ(results[1]["content"].Str(), "ok");
    auto later = toolResults(chats[2]);
    ASSERT_EQ(later.size(), 3u);
    EXPECT_NE(later[2]["content"].Str().find("\"Status\":\"done\""), std::string::npos);
    // The assistant message with the reasoning block removed stays in the history.
    turn("Merci");
    auto all = fake().Chats();
    auto& m = messages(all.back());
    ASSERT_GE(m.size(), 3u);
    EXPECT_EQ(m[m.size() - 2]["content"].Str(), "C'est prêt.");
}

TEST_F(ChatTurnTest, RepliesThatEndTheTurn) {
    std::string longBody(700, 'z');
    struct Case {
        Value step;
        std::string want;
    };
    const Case cases[] = {
        {Value::MakeObject({{"raw", "{not json"}}), "LLM_BAD_RESPONSE"},
        {Value::MakeObject({{"raw", "{\"choices\": [{\"message\": {\"content\": \"ok\"}}]} trailing"}}),
         "LLM_BAD_RESPONSE"},
        {Value::MakeObject({{"empty_choices", true}}), "LLM_BAD_RESPONSE"},
        {Value::MakeObject({{"status", 401}, {"body", longBody}}), "LLM_HTTP_401: " + std::string(500, 'z')},
        {Value::MakeObject({{"status", 500}, {"body", ""}}), "LLM_HTTP_500: "},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.want);
        fake().Script(Value::MakeArray({c.step}));
        turn("essai");
        EXPECT_EQ(lastError(), c.want);
    }
    EXPECT_EQ(fake().Violations(), "");

    // A model that asks for tools 24 times in a row.
    Value steps = Value::MakeArray();
    for (int i = 0; i < 25; ++i) steps.Push(calls({call("job_status", Value::MakeObject())}));
    fake().Script(steps);
    size_t before = fake().Chats().size();
    turn("boucle");
    EXPECT_EQ(lastError(), "AGENT_TOO_MANY_STEPS");
    EXPECT_EQ(fake().Chats().size() - before, 24u);
    EXPECT_EQ(fake().Remaining().Size(), 1u);
    EXPECT_EQ(fake().Violations(), "");

    // No service at the address: the transport error.
    configure([](Settings& s) { s.agentBaseUrl = "http://127.0.0.1:1/v1"; });
    turn("personne");
    EXPECT_NE(lastError().find("127.0.0.1:1"), std::string::npos) << lastError();
}

TEST_F(ChatTurnTest, ToolCallsAreReadLoosely) {
    fake().Script(Value::MakeArray({
        calls({call("job_status", Value::MakeObject())}),
        calls({call("job_status", Value::MakeObject())}),
        calls({call("job_status", Value::MakeObject(), "given"), call("job_status", Value(nullptr), ""),
               call("get_project", Value(""), "empty"), call("get_project", Value("[1]"), "array"),
               call("Get_Project", Value::MakeObject(), "case")}),
        text("<think>only thinking</think>"),
        text("suite"),
    }));
    turn("essai");
    EXPECT_EQ(fake().Violations(), "");
    auto chats = fake().Chats();
    ASSERT_EQ(chats.size(), 4u);
    auto r = toolResults(chats[3]);
    ASSERT_EQ(r.size(), 7u);
    EXPECT_EQ(r[2]["tool_call_id"].Str(), "given");
    EXPECT_EQ(r[3]["tool_call_id"].Str(), "call_2_1") << "third step, second position";
    EXPECT_EQ(r[3]["content"].Str(), "[]") << "null arguments run the tool with none";
    EXPECT_EQ(r[4]["content"].Str(), "error: arguments are not valid JSON");
    EXPECT_EQ(r[5]["content"].Str(), "error: arguments are not valid JSON");
    EXPECT_EQ(r[6]["content"].Str(), "error: unknown tool Get_Project");

    // Tool entries for the calls that ran; none for bad arguments or unknown names; no assistant
    // entry for an answer made only of reasoning.
    auto e = entries();
    ASSERT_EQ(e.size(), 5u);
    for (size_t i = 1; i < e.size(); ++i) EXPECT_EQ(e[i].tool, "job_status") << i;
    turn("et alors");
    auto all = fake().Chats();
    auto& m = messages(all.back());
    EXPECT_EQ(m[m.size() - 2]["role"].Str(), "assistant");
    EXPECT_EQ(m[m.size() - 2]["content"].Str(), "") << "kept with empty content";
}

// A paid call waits for the user: refused, nothing runs; approved, the tool runs inside the request
// and its result is the reply; a decided id is gone.
TEST_F(ChatTurnTest, PaidCallsWaitForApproval) {
    configure([](Settings& s) { s.defaults.image = "openai"; });
    fake().Script(Value::MakeArray({
        calls({call("generate_image", Value::MakeObject({{"prompt", "une tasse"}})),
               call("generate_image", Value::MakeObject({{"prompt", "un bol"}, {"engine", "replicate"}})),
               call("generate_image", Value::MakeObject({{"prompt", "local"}, {"engine", "qwen-edit"}}))}),
        text("J'attends ton accord."),
    }));
    turn("Deux images");
    auto e = entries();
    ASSERT_EQ(e.size(), 5u);
    ASSERT_EQ(e[1].role, "approval");
    ASSERT_EQ(e[2].role, "approval");
    EXPECT_EQ(e[1].text, "waiting");
    EXPECT_EQ(e[1].tool, "generate_image");
    EXPECT_EQ(e[1].input, R"({"prompt":"une tasse"})");
    EXPECT_TRUE(e[1].pending.starts_with("ap"));
    EXPECT_NE(e[1].pending, e[2].pending);
    EXPECT_EQ(e[3].role, "tool") << "a local engine runs at once";
    auto results = toolResults(fake().Chats()[1]);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(
        results[0]["content"].Str(),
        "This call uses a paid cloud engine. It now waits for the user's approval in the interface (approval id " +
            e[1].pending + "). Tell the user and continue with other work. Estimated cost: 0.25 USD.");
    EXPECT_TRUE(root_.jobs->List(project_, 10).empty()) << "nothing ran before the decision";

    auto refused = agent().Approve(project_, e[2].pending, false);
    ASSERT_TRUE(refused) << refused.error().text;
    EXPECT_EQ(*refused, "");
    EXPECT_TRUE(root_.jobs->List(project_, 10).empty());

    // An empty id matches no entry: the entries without a pending call keep their texts.
    auto none = agent().Approve(project_, "", true);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text, "APPROVAL_NOT_FOUND");
    EXPECT_EQ(entries()[0].text, "Deux images");
    EXPECT_EQ(entries()[3].role, "tool");
    EXPECT_NE(entries()[3].text, "approved");

    auto approved = agent().Approve(project_, e[1].pending, true);
    auto again = agent().Approve(project_, e[1].pending, true);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text, "APPROVAL_NOT_FOUND");
    e = entries();
    EXPECT_EQ(e[1].text, "approved");
    EXPECT_EQ(e[1].pending, "");
    EXPECT_EQ(e[2].text, "refused");
    EXPECT_EQ(e.size(), 5u) << "a decision adds no entry";
    auto onDisk = ReadFile(agent().ChatFile(project_)).value_or("");
    EXPECT_NE(onDisk.find("\"approved\""), std::string::npos);
    EXPECT_NE(onDisk.find("\"refused\""), std::string::npos);
    // The approved call ran inside the request with its stored input: its job exists and the model
    // can follow it with job_status.
    ASSERT_TRUE(approved) << approved.error().text;
    auto v = json::Parse(*approved);
    ASSERT_TRUE(v) << *approved;
    std::string jobId = (*v)["job"].Str();
    auto job = root_.jobs->Get(jobId);
    ASSERT_TRUE(job) << *approved;
    EXPECT_EQ(job->project, project_);
    EXPECT_EQ(job->type, "image");
    EXPECT_EQ(root_.jobs->List(project_, 10).size(), 1u) << "only the approved call started a job";
    fake().Script(Value::MakeArray(
        {calls({call("job_status", Value::MakeObject({{"ids", Value::MakeArray({jobId})}}))}), text("Lancé.")}));
    turn("Où en est-on ?");
    e = entries();
    ASSERT_EQ(e.size(), 8u);
    EXPECT_EQ(e[6].tool, "job_status");
    EXPECT_NE(e[6].text.find(jobId), std::string::npos) << e[6].text;

    // A stale entry (its call forgotten by a restart) takes the decision in memory, runs nothing,
    // and leaves the file as it was.
    configure([](Settings& s) { s.defaults.image = "replicate"; });
    fake().Script(
        Value::MakeArray({calls({call("generate_image", Value::MakeObject({{"prompt", "plus tard"}}))}), text("ok")}));
    turn("Une autre");
    std::string waiting = entries()[9].pending;
    ASSERT_FALSE(waiting.empty());
    Agent& fresh = newAgent();
    std::string before = ReadFile(fresh.ChatFile(project_)).value_or("");
    auto lost = fresh.Approve(project_, waiting, true);
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().text, "APPROVAL_NOT_FOUND");
    EXPECT_EQ(fresh.State(project_, 10).entries.back().role, "assistant");
    EXPECT_EQ(fresh.State(project_, 2).entries[0].text, "approved");
    EXPECT_EQ(ReadFile(fresh.ChatFile(project_)).value_or(""), before);
    EXPECT_EQ(root_.jobs->List(project_, 10).size(), 1u);
}

// The local provider on a model server of another machine, over https with its own authority
// and a token: the turn goes there (the studio starts no server of its own), asks for the model
// the host lists, and the token reaches the host only.
TEST_F(ChatTurnTest, TheLocalProviderRunsOnAModelHost) {
    const std::string token = "tok-0c4a77e2";
    auto tls = testing::SelfSignedCert(home_.Path() / "tls");
    int port = testing::FreePort();
    fake().StartOutside(port, "remote-8b",
                        {"--api-key", token, "--tls-keyfile", tls.key.string(), "--tls-certfile", tls.cert.string()});
    ASSERT_TRUE(SetSecret(HostSecretName("gpu"), token));
    auto useHost = [&](int p) {
        configure([&](Settings& s) {
            s.agentProvider = "local";
            s.modelHosts = {{.id = "gpu",
                             .name = "Station",
                             .url = "https://127.0.0.1:" + std::to_string(p) + "/v1",
                             .caFile = tls.cert.string()}};
            s.agentModelHost = "gpu";
        });
    };
    useHost(port);
    fake().Script(Value::MakeArray({calls({call("job_status", Value::MakeObject())}), text("Bonjour")}));
    size_t before = fake().Chats().size();
    turn("salut");
    ASSERT_EQ(lastError(), "");
    EXPECT_EQ(entries().back().text, "Bonjour");
    auto chats = fake().Chats();
    ASSERT_EQ(chats.size() - before, 2u);
    for (size_t i = before; i < chats.size(); ++i) {
        EXPECT_EQ(chats[i]["json"]["model"].Str(), "remote-8b");
        EXPECT_EQ(chats[i]["headers"]["authorization"].Str(), "Bearer " + token);
    }
    EXPECT_EQ(toolResults(chats.back()).size(), 1u);
    EXPECT_EQ(fake().Violations(), "");
    EXPECT_FALSE(PortOpen(llmPort_)) << "the studio's own model server was started";

    // A wrong token is refused by the host; the error does not carry it.
    ASSERT_TRUE(SetSecret(HostSecretName("gpu"), "wrong-91b3"));
    turn("encore");
    EXPECT_TRUE(lastError().starts_with("LLM_HTTP_401")) << lastError();
    EXPECT_EQ(lastError().find("wrong-91b3"), std::string::npos);

    // Nobody at the address: a clear error, and the services card shows the host offline (the
    // model chosen, so the chat request itself is what fails).
    useHost(testing::FreePort());
    configure([](Settings& s) { s.agentHostModel = "remote-8b"; });
    turn("personne");
    EXPECT_TRUE(lastError().starts_with("HOST_UNREACHABLE: Station: ")) << lastError();
    EXPECT_EQ(root_.services->ModelServers().States().at(0).state, "offline");

    // The token is in no file of the studio: settings, logs, chat history (the stand-in's own
    // recording of the requests aside).
    for (auto& e : std::filesystem::recursive_directory_iterator(home_.Path())) {
        if (!e.is_regular_file() || e.path().string().find("llm-env") != std::string::npos) continue;
        auto text = ReadFile(e.path());
        EXPECT_TRUE(!text || text->find(token) == std::string::npos) << e.path();
    }
}

}  // namespace
}  // namespace studio
