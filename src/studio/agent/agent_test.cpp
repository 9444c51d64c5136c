// Conversations: sending, readiness, the chat file, recaps, reset and stop, through the fake
// chat server reached over HTTP like the real service.
#include "studio/agent/agent.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "studio/agent/agent_fixture_testing.h"
#include "studio/core/change_actor.h"
#include "studio/core/fs.h"

namespace studio {
namespace {

using namespace std::chrono_literals;
using json::Value;

class AgentTest : public testing::AgentFixture {
  protected:
    // The content of the newest user message of a recorded chat request.
    static std::string lastUser(const Value& chat) {
        // Each user message overwrites the one before, so the last one remains.
        std::string out;
        for (auto& m : chat["json"]["messages"].Items())
            if (m["role"].Str() == "user") out = m["content"].Str();
        return out;
    }
    // Writes to disk behind the agent's back. A session already loaded is not read again, so tests
    // call newAgent() afterwards to make the file count.
    void writeChat(const std::vector<ChatEntry>& entries) {
        auto file = agent().ChatFile(project_);
        ASSERT_TRUE(MakeDirs(file.parent_path(), 0755));
        ASSERT_TRUE(WriteFileAtomic(file, json::Encode(entries), 0644));
    }
};

// Covers the checks of Send and the claim on the conversation: refusals leave no entry, the length
// limit applies after trimming, and a turn that failed does not block the next one.
TEST_F(AgentTest, SendRules) {
    struct Case {
        std::string project, text, want;
    };
    const std::string max(20000, 'x');
    // The blank cases include Unicode spaces as well as ASCII ones, and the long one is 20001
    // bytes, a single byte over the limit.
    const Case refused[] = {
        {project_, "   \n\t ", "MESSAGE_INVALID"},
        {project_, "\u00a0\u2003\u3000", "MESSAGE_INVALID"},
        {project_, "", "MESSAGE_INVALID"},
        {project_, max + "y", "MESSAGE_INVALID"},
        {"no-such-project", "bonjour", "PROJECT_NOT_FOUND"},
    };
    for (auto& c : refused) {
        auto r = agent().Send(c.project, c.text);
        ASSERT_FALSE(r) << c.want;
        EXPECT_EQ(r.error().text, c.want);
    }
    EXPECT_EQ(agent().State(project_, 0).total, 0) << "refused messages leave no entry";

    // 20000 bytes once trimmed are accepted; a second message while the turn runs is refused.
    fake().Script(Value::MakeArray({Value::MakeObject({{"hold", "go"}, {"status", 503}, {"body", "overloaded"}}),
                                    Value::MakeObject({{"text", "bien reçu"}})}));
    // The first scripted reply is held until "go" is released, so the turn is certain to be
    // running when the next message arrives.
    ASSERT_TRUE(agent().Send(project_, "  " + max + "\n"));
    auto busy = agent().Send(project_, "encore");
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().text, "AGENT_BUSY");
    fake().Release("go");
    ASSERT_TRUE(settled());

    // The turn ended in an error entry; the next message is accepted.
    turn("encore");
    auto e = entries();
    // Two turns of two entries each; the message refused as busy added none.
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].role, "user");
    EXPECT_EQ(e[0].text, max);
    EXPECT_EQ(e[1].role, "error");
    EXPECT_EQ(e[1].text, "LLM_HTTP_503: overloaded");
    EXPECT_EQ(e[2].text, "encore");
    EXPECT_EQ(e[3].role, "assistant");
    EXPECT_EQ(e[3].text, "bien reçu");
    EXPECT_EQ(fake().Violations(), "");
}

TEST_F(AgentTest, ReadinessPerProvider) {
    auto local = models_ / "llm-env" / "bin" / "mlx_lm.server";
    // noLLMEnv and noModel hide the server program and the model directory for the row, and claude
    // puts an executable in the private home.
    struct Case {
        std::string provider, baseURL, secret, secretValue;
        bool claude, noLLMEnv, noModel;
        std::string reason;
    };
    const Case cases[] = {
        {"anthropic", "", "", "", false, false, false, "API_KEY_MISSING:anthropic"},
        {"anthropic", "", "anthropic", "k", false, false, false, ""},
        {"openai", "https://api.openai.com/v1", "", "", false, false, false, "API_KEY_MISSING:agent-openai"},
        {"openai", "http://localhost:8080/v1", "", "", false, false, false, "API_KEY_MISSING:agent-openai"},
        {"openai", "https://api.openai.com/v1", "agent-openai", "k", false, false, false, ""},
        {"openai", "http://127.0.0.1:8080/v1", "", "", false, false, false, ""},
        {"claude-code", "", "", "", false, false, false, "CLAUDE_CODE_MISSING"},
        {"claude-code", "", "", "", true, false, false, ""},
        {"local", "", "", "", false, false, false, ""},
        {"local", "", "", "", false, false, true, "COMPONENT_MISSING:orchestrator"},
        {"local", "", "", "", false, true, true, "COMPONENT_MISSING:llm-env"},
    };
    std::string path = getenv("PATH");
    // Keeps a claude installed on the test machine from being found through PATH, so only the one
    // placed under the home directory counts.
    setenv("PATH", "/nonexistent", 1);
    for (auto& c : cases) {
        SCOPED_TRACE(c.provider + " " + c.baseURL + " " + c.reason);
        keys_.clear();
        if (!c.secret.empty()) keys_[c.secret] = c.secretValue;
        configure([&](Settings& s) {
            s.agentProvider = c.provider;
            if (!c.baseURL.empty()) s.agentBaseUrl = c.baseURL;
        });
        // The second of the two home locations ClaudeExecutable tries once the PATH search finds
        // nothing.
        auto claude = home_.Path() / ".local" / "bin" / "claude";
        std::filesystem::remove(claude);
        if (c.claude) {
            ASSERT_TRUE(MakeDirs(claude.parent_path()));
            ASSERT_TRUE(WriteFileAtomic(claude, "#!/bin/sh\n", 0755));
        }
        // Renames only when the source exists, so it can be called in either state, and a row that
        // hides nothing leaves the tree alone.
        auto hide = [](const std::filesystem::path& p, bool hidden) {
            auto away = p.string() + ".away";
            if (hidden && std::filesystem::exists(p)) std::filesystem::rename(p, away);
            if (!hidden && std::filesystem::exists(away)) std::filesystem::rename(away, p);
        };
        hide(local, c.noLLMEnv);
        hide(models_ / "llm" / "orchestrator", c.noModel);

        auto st = agent().State(project_, 0);
        EXPECT_EQ(st.ready, c.reason.empty());
        EXPECT_EQ(st.reason, c.reason);
        EXPECT_EQ(st.provider, c.provider);
        // No row changes the model name, so every provider but the local one shows the name set by
        // the fixture.
        EXPECT_EQ(st.model, c.provider == "local" ? "orchestrator" : "gpt-test");
        if (!c.reason.empty()) {
            // Send and State both take the reason from Ready, so the refusal must match what the
            // interface shows.
            auto r = agent().Send(project_, "bonjour");
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text, c.reason);
        }
        // Put back after each row, so that the next one starts from a complete installation.
        hide(local, false);
        hide(models_ / "llm" / "orchestrator", false);
    }
    // The environment belongs to the whole process, so later tests need the old value back.
    setenv("PATH", path.c_str(), 1);
}

// The local provider on a model server of another machine needs nothing of this one.
TEST_F(AgentTest, ReadinessOnAModelHost) {
    auto env = models_ / "llm-env";
    // With the environment moved away, a local model on this machine would report
    // COMPONENT_MISSING:llm-env; none of the rows below may do so.
    std::filesystem::rename(env, models_ / "llm-env.away");
    struct Case {
        std::string host, model;
        bool enabled;
        std::string reason, shown;
    };
    // The shown model is the host's name, preceded by the chosen model if there is one. For an
    // unknown host the id itself is shown, and a switched-off host still shows its name.
    const Case cases[] = {
        {"gpu", "", true, "", "Station"},
        {"gpu", "qwen3-30b", true, "", "qwen3-30b · Station"},
        {"gpu", "", false, "HOST_OFF:Station", "Station"},
        {"gone", "", true, "HOST_NOT_FOUND", "gone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host + " " + c.model);
        configure([&](Settings& s) {
            s.agentProvider = "local";
            s.modelHosts = {{.id = "gpu", .name = "Station", .url = "http://127.0.0.1:1/v1", .enabled = c.enabled}};
            s.agentModelHost = c.host;
            s.agentHostModel = c.model;
        });
        auto st = agent().State(project_, 0);
        EXPECT_EQ(st.reason, c.reason);
        EXPECT_EQ(st.model, c.shown);
    }
    std::filesystem::rename(models_ / "llm-env.away", env);
}

TEST_F(AgentTest, TailAndTheChatFile) {
    std::vector<ChatEntry> stored;
    // Each text is the entry's index, so the first and last texts show exactly which slice came
    // back.
    for (int i = 0; i < 150; ++i) stored.push_back({.role = i % 2 ? "assistant" : "user", .text = std::to_string(i)});
    writeChat(stored);
    newAgent();
    struct Case {
        int tail;
        size_t n;
    };
    // 0, -3 and 2001 are out of range and fall back to 100 entries, 1 and 2000 are the accepted
    // limits, and 2000 yields just the 150 there are. With a tail of 120 the first entry returned
    // is 150 - 120 = 30.
    for (auto [tail, n] : {Case{0, 100}, {-3, 100}, {2001, 100}, {1, 1}, {2000, 150}, {120, 120}}) {
        auto st = agent().State(project_, tail);
        EXPECT_EQ(st.total, 150) << tail;
        ASSERT_EQ(st.entries.size(), n) << tail;
        EXPECT_EQ(st.entries.back().text, "149") << "newest last";
        EXPECT_EQ(st.entries.front().text, std::to_string(150 - n)) << tail;
    }

    // A malformed file is an empty history, replaced at the next change.
    ASSERT_TRUE(WriteFileAtomic(agent().ChatFile(project_), "[{\"role\": 3}", 0644));
    // The new agent has to read the broken file; the old one would go on answering from memory.
    newAgent();
    EXPECT_EQ(agent().State(project_, 0).total, 0);
    fake().Script(Value::MakeArray({Value::MakeObject({{"text", "ok"}})}));
    turn("salut");
    auto text = ReadFile(agent().ChatFile(project_));
    ASSERT_TRUE(text);
    std::vector<ChatEntry> back;
    ASSERT_TRUE(json::DecodeInto(*text, back));
    // The new message and its reply, with nothing left of the malformed content.
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].text, "salut");
    EXPECT_FALSE(back[0].at.IsZero());
    // The permission bits must be those Save asks for: 0644 for the file and 0755 for its
    // directory.
    struct stat st {};
    ASSERT_EQ(::stat(agent().ChatFile(project_).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ASSERT_EQ(::stat(agent().ChatFile(project_).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

// Saves from many tasks at once: the file ends with the newest snapshot, capped at 500 entries.
TEST_F(AgentTest, ConcurrentSavesKeepTheNewestSnapshot) {
    auto conv = agent().Session(project_);
    {
        // The threads join at the end of this block, so all 8 × 70 = 560 entries are added and
        // saved before the file is read.
        std::vector<std::jthread> writers;
        for (int w = 0; w < 8; ++w)
            writers.emplace_back([&, w] {
                for (int i = 0; i < 70; ++i)
                    agent().Add(project_, *conv, {.role = "tool", .text = std::to_string(w * 100 + i)});
            });
    }
    auto text = ReadFile(agent().ChatFile(project_));
    ASSERT_TRUE(text);
    std::vector<ChatEntry> onDisk;
    ASSERT_TRUE(json::DecodeInto(*text, onDisk));
    // The order in which the writers interleave varies from run to run, so the file is compared
    // with the entries in memory and not with a fixed list.
    auto mem = agent().State(project_, Agent::kMaxTail).entries;
    ASSERT_EQ(mem.size(), 560u);
    ASSERT_EQ(onDisk.size(), 500u);
    // The file holds the last 500 of 560, so its entry i is entry 60 + i in memory.
    for (size_t i = 0; i < 500; ++i) EXPECT_EQ(onDisk[i].text, mem[60 + i].text) << i;
    // Makes sure there is something to look at; in an empty directory the loop below would pass
    // without checking a thing.
    EXPECT_TRUE(std::filesystem::directory_iterator(agent().ChatFile(project_).parent_path()) !=
                std::filesystem::directory_iterator());
    for (auto& f : std::filesystem::directory_iterator(agent().ChatFile(project_).parent_path()))
        EXPECT_EQ(f.path().string().find(".tmp"), std::string::npos) << "no temporary file left: " << f.path();
}

TEST_F(AgentTest, RecapAfterRestartNoneAfterReset) {
    // One byte over the recap's limit per entry, so the expected text ends in 400 letters and the
    // ellipsis.
    std::string long401(401, 'a');
    writeChat({{.role = "user", .text = "Fais un film sur le café"},
               {.role = "tool", .text = "{}", .tool = "get_project"},
               {.role = "approval", .text = "waiting", .tool = "generate_image", .pending = "ap1"},
               {.role = "error", .text = "LLM_TIMEOUT"},
               {.role = "assistant", .text = long401}});
    // The new agent loads the chat file but starts with empty model histories, which is the state
    // after a restart.
    newAgent();
    fake().Script(Value::MakeArray({Value::MakeObject({{"text", "suite"}}), Value::MakeObject({{"text", "re"}}),
                                    Value::MakeObject({{"text", "neuf"}})}));
    turn("Continue");
    turn("Et ensuite ?");
    auto chats = fake().Chats();
    ASSERT_EQ(chats.size(), 2u);
    // The tool, approval and error entries are left out. The new message appears twice, as the
    // last line of the recap and as the request, because Send records it before the recap is
    // built.
    EXPECT_EQ(lastUser(chats[0]),
              "Earlier in this project (recap):\n"
              "user: Fais un film sur le café\n"
              "assistant: " +
                  std::string(400, 'a') +
                  "…\n"
                  "user: Continue\n"
                  "\nNew request: Continue");
    EXPECT_EQ(lastUser(chats[1]), "Et ensuite ?") << "the history is no longer fresh";
    EXPECT_EQ(chats[1]["json"]["messages"].Size(), 4u) << "system, user, assistant, user";

    // After a reset: the file holds null, the resume file is gone, no recap is sent.
    auto resume = agent().ChatFile(project_).parent_path() / "claude-code-session";
    // Stands in for a stored Claude Code session, which Reset has to delete along with the
    // history.
    ASSERT_TRUE(WriteFileAtomic(resume, "abc", 0600));
    agent().Reset(project_);
    EXPECT_EQ(ReadFile(agent().ChatFile(project_)).value_or(""), "null");
    EXPECT_FALSE(std::filesystem::exists(resume));
    EXPECT_EQ(agent().State(project_, 0).total, 0);
    // After the reset this message is the sole entry, so FirstMessage returns it bare although the
    // model history is fresh.
    turn("On recommence");
    chats = fake().Chats();
    ASSERT_EQ(chats.size(), 3u);
    EXPECT_EQ(lastUser(chats[2]), "On recommence");
    EXPECT_EQ(chats[2]["json"]["messages"].Size(), 2u);
    EXPECT_EQ(fake().Violations(), "");
}

// A change of provider empties the model histories, so the next message carries the recap; the
// local provider starts its server through the service and sends the model name "default".
TEST_F(AgentTest, ProviderChangeEmptiesTheHistories) {
    fake().Script(Value::MakeArray({Value::MakeObject({{"text", "un"}}), Value::MakeObject({{"text", "deux"}})}));
    turn("Premier");
    // No new agent is needed: each turn reads the settings when it starts.
    configure([](Settings& s) { s.agentProvider = "local"; });
    turn("Second");
    auto chats = fake().Chats();
    ASSERT_EQ(chats.size(), 2u);
    EXPECT_EQ(chats[0]["json"]["model"].Str(), "gpt-test");
    EXPECT_EQ(chats[1]["json"]["model"].Str(), "default");
    // The system prompt and the new message: the first exchange is gone from the model history and
    // survives in the recap, which is built from the chat entries.
    EXPECT_EQ(chats[1]["json"]["messages"].Size(), 2u);
    EXPECT_EQ(lastUser(chats[1]),
              "Earlier in this project (recap):\nuser: Premier\nassistant: un\nuser: Second\n\nNew request: Second");
    // The fixture started the fake once as the outside service, so the start made by the local
    // provider is the second record.
    auto starts = fake().Records("start");
    ASSERT_EQ(starts.size(), 2u) << "the outside service, then the local server";
    EXPECT_EQ(starts[1]["port"].Integer(), llmPort_);
    EXPECT_EQ(starts[1]["model"].Str(), (models_ / "llm" / "orchestrator").string());
    EXPECT_EQ(chats[1]["headers"]["authorization"].Str(), "") << "no key for the local model";
}

TEST_F(AgentTest, StopDuringASlowReplyEndsTheTurnAtOnce) {
    fake().Script(Value::MakeArray({Value::MakeObject({{"delay", 30}, {"text", "trop tard"}})}));
    ASSERT_TRUE(agent().Send(project_, "Lent"));
    // Waits until the server has begun the slow reply, so that Stop interrupts a request in
    // progress and not one still to be sent.
    ASSERT_TRUE(eventually([&] { return !fake().Records("slow").empty(); }, 30s));
    auto t0 = std::chrono::steady_clock::now();
    agent().Stop(project_);
    ASSERT_TRUE(settled(5s));
    // The scripted delay is 30 seconds, so an end within 2 means the request was abandoned rather
    // than waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    auto e = entries();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[1].role, "error");
    EXPECT_EQ(e[1].text, "CANCELLED");
    agent().Stop(project_);  // nothing runs: nothing happens
    EXPECT_EQ(agent().State(project_, 0).total, 2);
}

TEST_F(AgentTest, TurnTimeLimit) {
    // The limit is far below the 30 second delay of the reply, so the timer ends the turn. The
    // entry then reads AGENT_TIMEOUT, where Stop gives CANCELLED.
    newAgent({.turnLimit = 500ms});
    fake().Script(Value::MakeArray({Value::MakeObject({{"delay", 30}, {"text", "trop tard"}})}));
    ASSERT_TRUE(agent().Send(project_, "Lent"));
    ASSERT_TRUE(settled(5s));
    auto e = entries();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[1].text, "AGENT_TIMEOUT");
}

// A reset while a turn runs: the turn's later entries still appear, but what it appends to the
// model history does not reach the next turn.
TEST_F(AgentTest, ResetWhileATurnRuns) {
    fake().Script(Value::MakeArray(
        {Value::MakeObject({{"hold", "go"}, {"text", "fini"}}), Value::MakeObject({{"text", "neuf"}})}));
    ASSERT_TRUE(agent().Send(project_, "Avant"));
    // The reset must fall between the request and its reply, so the test waits until the server
    // reports the request as held.
    ASSERT_TRUE(eventually([&] { return !fake().Records("held").empty(); }, 30s));
    agent().Reset(project_);
    fake().Release("go");
    ASSERT_TRUE(settled());
    auto e = entries();
    // "Avant" was erased by the reset; the reply came later and was added to the emptied list.
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].text, "fini");
    turn("Après");
    auto chats = fake().Chats();
    ASSERT_EQ(chats.size(), 2u);
    EXPECT_EQ(chats[1]["json"]["messages"].Size(), 2u) << "only the system prompt and the new message";
    // The chat has two entries by now while the new model history is empty, so the message carries
    // a recap, with the late reply in it.
    EXPECT_EQ(lastUser(chats[1]),
              "Earlier in this project (recap):\nassistant: fini\nuser: Après\n\nNew request: Après");
}

// Three tool calls spread over two model replies share the group of one turn, so they make a
// single history item and a single undo step.
TEST_F(AgentTest, ATurnsChangesUndoInOneStep) {
    {
        // An edit made before the turn, which its undo leaves alone.
        ActorScope ui({.kind = "interface", .group = "r1"});
        ASSERT_TRUE(root_.projects->Update(project_, [](Project& p) -> Result<> {
            p.description = "avant";
            return {};
        }));
    }
    auto call = [](const char* name, Value args) {
        return Value::MakeObject({{"name", name}, {"arguments", std::move(args)}});
    };
    // The turn goes back to the model after each round of tools: two shots first, then the style,
    // and the plain text ends it.
    fake().Script(Value::MakeArray({
        Value::MakeObject(
            {{"tool_calls", Value::MakeArray({call("upsert_shot", Value::MakeObject({{"name", "Ouverture"}})),
                                              call("upsert_shot", Value::MakeObject({{"name", "Fin"}}))})}}),
        Value::MakeObject(
            {{"tool_calls", Value::MakeArray({call("update_bible", Value::MakeObject({{"style", "noir"}}))})}}),
        Value::MakeObject({{"text", "fait"}}),
    }));
    turn("Prépare deux plans et le style");
    ASSERT_EQ(root_.projects->Load(project_)->shots.size(), 2u);

    auto h = root_.projects->History(project_, 0, 10);
    ASSERT_TRUE(h) << h.error().text;
    // One item for the interface's edit and one for the turn, newest first; the turn's item counts
    // 2 + 1 = 3 changes.
    ASSERT_EQ(h->total, 2u);
    EXPECT_EQ(h->items[0].actor, "assistant");
    EXPECT_EQ(h->items[0].detail, "openai");
    EXPECT_EQ(h->items[0].changes, 3);
    EXPECT_EQ(h->items[0].label, "Assistant : 3 modifications");
    EXPECT_EQ(h->items[1].actor, "interface");

    // A single call has to take back both shots and the style, and leave the description written
    // before the turn.
    auto undone = root_.projects->Undo(project_);
    ASSERT_TRUE(undone) << undone.error().text;
    EXPECT_TRUE(undone->shots.empty());
    EXPECT_EQ(undone->style, "");
    EXPECT_EQ(undone->description, "avant");
}

}  // namespace
}  // namespace studio
