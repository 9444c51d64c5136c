// The Claude Code driver with the real command-line tool (installed by scripts/setup into the
// build folder) talking to the fake Messages API: the tool calls the fake asks for travel through
// `orvalis --mcp` to the studio's tool endpoint on a loopback port, found through server.json. A
// small stand-in covers the outputs the real tool cannot be made to give on cue.
#include "studio/agent/claude_code.h"

#include <dirent.h>
#include <signal.h>

#include <cstdlib>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "studio/agent/agent_fixture_testing.h"
#include "studio/agent/anthropic_fake_testing.h"
#include "studio/agent/chat_completions.h"
#include "studio/api/routes.h"
#include "studio/app/server_info.h"
#include "studio/core/fs.h"
#include "studio/core/strings.h"
#include "studio/http/static_files.h"
#include "studio/platform/dirs.h"
#include "studio/projects/project_store.h"

namespace studio {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;
using json::Value;
using testing::FakeAnthropic;

constexpr const char* kCliKey = "sk-ant-cli-dummy-7d41";         // the user's own Claude Code login
constexpr const char* kStudioKey = "sk-ant-studio-secret-93be";  // must never reach the tool

fsys::path installedCli() { return fsys::path(ORVALIS_BINARY_DIR) / "tools/claude-code/claude"; }
fsys::path standin() { return fsys::path(ORVALIS_SOURCE_DIR) / "tests/fakes/claude-code/claude_standin.py"; }

Value tool(std::string name, Value input) {
    return Value::MakeObject({{"type", "tool_use"}, {"name", "mcp__orvalis__" + name}, {"input", std::move(input)}});
}
Value text(std::string t) { return Value::MakeObject({{"type", "text"}, {"text", std::move(t)}}); }
Value reply(std::initializer_list<Value> blocks) { return Value::MakeObject({{"content", Value::MakeArray(blocks)}}); }

// Processes of this test's turn: the tool and the MCP server it started carry both the private
// home and the approval variable the driver adds (the test's own fakes carry only the home).
std::vector<int> turnProcesses(const fsys::path& home) {
    std::vector<int> out;
    const std::string homeVar = "HOME=" + home.string();
    DIR* d = ::opendir("/proc");
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        int pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        auto env = ReadFile(fsys::path("/proc") / e->d_name / "environ");
        if (!env) continue;
        bool mine = false, approval = false;
        for (auto& v : Split(*env, '\0')) {
            mine = mine || v == homeVar;
            approval = approval || v == "ORVALIS_APPROVAL=1";
        }
        if (mine && approval) out.push_back(pid);
    }
    ::closedir(d);
    return out;
}

class ClaudeCodeTest : public testing::AgentFixture {
  protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("ORVALIS_BIN"), nullptr);
        mcpCommand_ = std::getenv("ORVALIS_BIN");
        ASSERT_TRUE(fsys::exists(mcpCommand_)) << mcpCommand_ << ": the orvalis executable is built with the tests";
        configure([](Settings& s) { s.agentProvider = "claude-code"; });
        useDriver();
        server_.emplace([this](int port) { return api::BuildHandler(root_, http::EmbeddedTree(), port); });
        WriteServerInfo(server_->Port());
        // The user's Claude Code configuration: its own key (the studio passes none), and the
        // variables that keep it from calling home; every model request goes to the fake.
        ASSERT_TRUE(MakeDirs(home_.Path() / ".claude"));
        ASSERT_TRUE(
            WriteFileAtomic(home_.Path() / ".claude/settings.json",
                            Value::MakeObject({{"env", Value::MakeObject({{"ANTHROPIC_API_KEY", kCliKey}})}}).Dump()));
        env_.Set("ANTHROPIC_API_KEY", kStudioKey);
        env_.Set("ANTHROPIC_AUTH_TOKEN", kStudioKey);
        env_.Set("DISABLE_AUTOUPDATER", "1");
        env_.Set("DISABLE_TELEMETRY", "1");
        env_.Set("DISABLE_ERROR_REPORTING", "1");
        env_.Set("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1");
    }
    void TearDown() override {
        root_.agent.reset();  // stops a turn still running
        server_.reset();
    }

    // The driver as the studio registers it, with the built orvalis as the MCP server (this test
    // program has no MCP mode).
    void useDriver() {
        agent().SetDriver("claude-code",
                          [cmd = mcpCommand_](TurnInput& t) { return ClaudeCodeTurn(t, {.mcpCommand = cmd}); });
    }
    // The claude found on the search path: the real tool, or the stand-in.
    void install(const fsys::path& target) {
        auto link = home_.Path() / ".local/bin/claude";
        ASSERT_TRUE(MakeDirs(link.parent_path()));
        std::error_code ec;
        fsys::remove(link, ec);
        fsys::create_symlink(target, link);
    }
    bool useRealCli() {
        if (!fsys::exists(installedCli())) return false;
        FakeAnthropic::Get().Reset();
        env_.Set("ANTHROPIC_BASE_URL", FakeAnthropic::Get().Base());
        install(installedCli());
        return true;
    }
    FakeAnthropic& fake() { return FakeAnthropic::Get(); }
    fsys::path resumeFile() { return agent().ChatFile(project_).parent_path() / std::string(kClaudeSessionFile); }
    std::string lastError() {
        auto e = entries();
        return e.empty() || e.back().role != "error" ? "" : e.back().text;
    }
    std::vector<Value> modelRequests() {
        std::vector<Value> out;
        for (auto& r : fake().Records("request"))
            if (r["path"].Str() == "/v1/messages") out.push_back(r);
        return out;
    }

    fsys::path mcpCommand_;
    std::optional<testing::TestServer> server_;
    testing::ScopedEnv env_;
};

#define REQUIRE_CLI() \
    if (!useRealCli()) GTEST_SKIP() << "Claude Code is not installed at " << installedCli() << ": run scripts/setup"

// Two tools in one reply and a third in the next: they act on the project through the MCP
// bridge, are recorded as the tool endpoint's calls, and the final text reaches the chat.
TEST_F(ClaudeCodeTest, ToolsTravelThroughTheBridgeToTheStudio) {
    REQUIRE_CLI();
    fake().Script({
        reply({text("Je m'en occupe."),
               tool("upsert_shot",
                    Value::MakeObject({{"project", project_}, {"name", "Ouverture"}, {"prompt", "slow dolly"}})),
               tool("update_bible", Value::MakeObject({{"project", project_}, {"style", "pastel"}}))}),
        reply({tool("get_project", Value::MakeObject({{"project", project_}}))}),
        reply({text("C'est prêt.")}),
    });
    turn("Prépare le premier plan");
    EXPECT_EQ(fake().Violations(), "");
    EXPECT_EQ(lastError(), "");

    auto p = root_.projects->Load(project_);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->shots.size(), 1u);
    EXPECT_EQ(p->shots[0].name, "Ouverture");
    EXPECT_EQ(p->style, "pastel");

    auto e = entries();
    ASSERT_EQ(e.size(), 6u);
    EXPECT_EQ(e[0].role, "user");
    EXPECT_EQ(e[0].text, "Prépare le premier plan");
    EXPECT_EQ(e[1].role, "assistant");
    EXPECT_EQ(e[1].text, "Je m'en occupe.");
    std::set<std::string> first = {e[2].tool, e[3].tool};  // the tool may run the two at once
    EXPECT_EQ(first, (std::set<std::string>{"upsert_shot (Claude Code)", "update_bible (Claude Code)"}));
    EXPECT_EQ(e[4].tool, "get_project (Claude Code)");
    EXPECT_NE(e[4].text.find("pastel"), std::string::npos) << "the second step sees the first one's work";
    EXPECT_EQ(e[4].input, "{}") << "the project travels as an argument, not as tool input";
    EXPECT_EQ(e[5].role, "assistant");
    EXPECT_EQ(e[5].text, "C'est prêt.");

    // What the tool sent: the user's own key, never the studio's; the prompt names the project;
    // the bridge's results answered the calls.
    auto r = modelRequests();
    ASSERT_EQ(r.size(), 3u);
    for (auto& req : r) {
        EXPECT_EQ(req["headers"]["x-api-key"].Str(), kCliKey);
        EXPECT_FALSE(req["headers"].Contains("authorization"));
        EXPECT_EQ(req["json"]["stream"].Boolean(), true);
    }
    EXPECT_NE(r[0]["json"]["system"].Dump().find("The current project id is \\\"" + project_ + "\\\""),
              std::string::npos);
    EXPECT_NE(r[0]["json"]["messages"].Items().front().Dump().find("Prépare le premier plan"), std::string::npos);
    EXPECT_NE(r[2]["json"]["messages"].Dump().find("pastel"), std::string::npos);

    // Nothing of the studio's key anywhere the studio writes.
    std::string all = ReadFile(agent().ChatFile(project_)).value_or("") +
                      ReadFile(SupportDir() / std::string(kClaudeMcpConfigFile)).value_or("");
    EXPECT_EQ(all.find(kStudioKey), std::string::npos);
    auto config = json::Parse(ReadFile(SupportDir() / std::string(kClaudeMcpConfigFile)).value_or(""));
    ASSERT_TRUE(config);
    EXPECT_EQ((*config)["mcpServers"]["orvalis"]["command"].Str(), mcpCommand_.string());
}

// A paid call from Claude Code is parked like the assistant's own: the tool hears it waits, and
// the job starts only on approval.
TEST_F(ClaudeCodeTest, PaidCallWaitsForApproval) {
    REQUIRE_CLI();
    configure([](Settings& s) {
        s.defaults.image = "openai";
        s.agentProvider = "claude-code";
    });
    fake().Script({reply({tool("generate_image", Value::MakeObject({{"project", project_}, {"prompt", "une tasse"}}))}),
                   reply({text("J'attends votre accord.")})});
    turn("Une image");
    EXPECT_EQ(fake().Violations(), "");
    EXPECT_EQ(lastError(), "");
    auto e = entries();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[1].role, "approval");
    EXPECT_EQ(e[1].tool, "generate_image");
    ASSERT_FALSE(e[1].pending.empty());
    EXPECT_EQ(e[2].text, "J'attends votre accord.");
    auto r = modelRequests();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_NE(r[1]["json"]["messages"].Dump().find("approval id " + e[1].pending), std::string::npos);
    EXPECT_TRUE(root_.jobs->List(project_, 10).empty());
    auto ok = agent().Approve(project_, e[1].pending, true);
    ASSERT_TRUE(ok) << ok.error().text;
    EXPECT_EQ(root_.jobs->List(project_, 10).size(), 1u);
}

// With a turn cap the real tool is given what the turn may spend: a first request whose usage
// passes it ends the turn before the second, and the cost the tool reports is the turn's entry.
TEST_F(ClaudeCodeTest, TheToolEndsATurnAtItsCapAndItsCostIsRecorded) {
    REQUIRE_CLI();
    configure([](Settings& s) {
        s.agentProvider = "claude-code";
        s.budget.turn = 0.05;
    });
    Value step = reply({tool("get_project", Value::MakeObject({{"project", project_}}))});
    step.Set("usage", Value::MakeObject({{"input_tokens", 200000},
                                         {"output_tokens", 10},
                                         {"cache_creation_input_tokens", 0},
                                         {"cache_read_input_tokens", 0}}));
    fake().Script({step, reply({text("trop tard")})});
    turn("Lis le projet");
    EXPECT_EQ(fake().Violations(), "");
    EXPECT_EQ(lastError(), "BUDGET_EXCEEDED: turn cap: cap 0.05 USD reached");
    EXPECT_EQ(modelRequests().size(), 1u) << "no request after the one that passed the cap";
    for (auto& e : entries()) EXPECT_NE(e.text, "trop tard");
    auto ledger = root_.ledger->Entries(project_);
    ASSERT_TRUE(ledger);
    ASSERT_EQ(ledger->size(), 1u);
    const LedgerEntry& e = ledger->front();
    EXPECT_EQ(e.engine, "claude-code");
    EXPECT_EQ(e.who, "assistant:claude-code");
    EXPECT_GT(e.cost, 0.05) << "the tool's own price of 200000 input tokens";
    EXPECT_GE(e.units.contains("token-in") ? e.units.at("token-in") : 0, 200000) << json::Encode(e);
    EXPECT_TRUE(e.billed);
}

// The conversation id is kept per project and resumed; a reset starts a new conversation.
TEST_F(ClaudeCodeTest, ConversationIsResumedUntilReset) {
    REQUIRE_CLI();
    fake().Script({reply({text("Premier.")})});
    turn("un");
    auto id = ReadFile(resumeFile());
    ASSERT_TRUE(id) << "the resume file is written";
    EXPECT_FALSE(id->empty());
    EXPECT_EQ(fsys::status(resumeFile()).permissions() & fsys::perms::all,
              fsys::perms::owner_read | fsys::perms::owner_write);
    auto r = modelRequests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["headers"]["x-claude-code-session-id"].Str(), *id);

    fake().Script({reply({text("Second.")})});
    turn("deux");
    EXPECT_EQ(lastError(), "");
    r = modelRequests();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1]["headers"]["x-claude-code-session-id"].Str(), *id);
    std::string replayed = r[1]["json"]["messages"].Dump();
    EXPECT_NE(replayed.find("Premier."), std::string::npos) << "the second turn carries the first";
    EXPECT_EQ(replayed.find("Earlier in this project"), std::string::npos) << "no recap: the tool keeps the history";

    agent().Reset(project_);
    EXPECT_FALSE(fsys::exists(resumeFile()));
    fake().Script({reply({text("Nouveau.")})});
    turn("trois");
    r = modelRequests();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[2]["json"]["messages"].Dump().find("Premier."), std::string::npos);
    EXPECT_NE(r[2]["headers"]["x-claude-code-session-id"].Str(), *id);
    EXPECT_EQ(ReadFile(resumeFile()).value_or(""), r[2]["headers"]["x-claude-code-session-id"].Str());
    EXPECT_EQ(fake().Violations(), "");
}

// Messages that look like options or commands of the tool reach the model as the user's words.
TEST_F(ClaudeCodeTest, MessagesThatLookLikeOptionsAreWords) {
    REQUIRE_CLI();
    for (std::string message : {"- ajoute un plan", "--version", "-p", "update"}) {
        SCOPED_TRACE(message);
        fake().Reset();
        fake().Script({reply({text("Compris.")})});
        agent().Reset(project_);
        turn(message);
        EXPECT_EQ(lastError(), "");
        EXPECT_EQ(entries().back().text, "Compris.");
        auto r = modelRequests();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_NE(r[0]["json"]["messages"].Items().front().Dump().find(Value(message).Dump()), std::string::npos)
            << r[0]["json"]["messages"].Items().front().Dump();
    }
}

// Failures the real tool reports: an API error it gives up on, and a conversation it no longer
// has (its result event has no text, only its subtype).
TEST_F(ClaudeCodeTest, ToolFailuresBecomeErrorEntries) {
    REQUIRE_CLI();
    fake().Script({Value::MakeObject({{"status", 400}, {"error_type", "invalid_request_error"}, {"repeat", true}})});
    turn("essai");
    EXPECT_EQ(lastError(), "CLAUDE_CODE_ERROR: API Error: 400 fake error 400");

    fake().Reset();
    ASSERT_TRUE(WriteFileAtomic(resumeFile(), "0b7a0c55-1111-4222-8333-944444444444\n"));
    turn("encore");
    EXPECT_EQ(lastError(), "CLAUDE_CODE_ERROR: error_during_execution");
    EXPECT_TRUE(modelRequests().empty());
}

// Stop and the time limit kill the tool and everything it started: its MCP server, and a command
// it runs for the user (whose own settings allow it), which would outlive the tool alone. A stop
// adds no entry; the time limit is reported.
TEST_F(ClaudeCodeTest, StopAndTimeLimitKillTheWholeTree) {
    REQUIRE_CLI();
    ASSERT_TRUE(WriteFileAtomic(home_.Path() / ".claude/settings.json",
                                R"({"env":{"ANTHROPIC_API_KEY":")" + std::string(kCliKey) +
                                    R"j("},"permissions":{"allow":["Bash(sleep:*)"]}})j"));
    struct Case {
        bool stop;
        std::string want;
    };
    for (const Case& c : {Case{true, ""}, Case{false, "AGENT_TIMEOUT"}}) {
        SCOPED_TRACE(c.stop ? "stop" : "time limit");
        fake().Reset();
        newAgent({.turnLimit = c.stop ? std::chrono::milliseconds(60s) : std::chrono::milliseconds(6s)});
        useDriver();
        agent().Reset(project_);
        fake().Script({reply({Value::MakeObject(
                           {{"type", "tool_use"},
                            {"name", "Bash"},
                            {"input", Value::MakeObject({{"command", "sleep 300"}, {"description", "wait"}})}})}),
                       reply({text("trop tard")})});
        ASSERT_TRUE(agent().Send(project_, "attends"));
        ASSERT_TRUE(eventually([&] { return turnProcesses(home_.Path()).size() >= 3; }, 20s))
            << "the tool, its MCP server and the command run";
        if (c.stop) agent().Stop(project_);
        ASSERT_TRUE(settled(20s));
        EXPECT_TRUE(eventually([&] { return turnProcesses(home_.Path()).empty(); }, 5s)) << "no process left";
        EXPECT_EQ(lastError(), c.want);
        for (auto& e : entries()) EXPECT_NE(e.text, "trop tard");
    }
}

class ClaudeCodeStandIn : public ClaudeCodeTest {
  protected:
    void SetUp() override {
        ClaudeCodeTest::SetUp();
        install(standin());
        env_.Set("ORVALIS_STANDIN_RECORD", (home_.Path() / "standin.json").string());
    }
    Value recorded() {
        auto v = json::Parse(ReadFile(home_.Path() / "standin.json").value_or(""));
        return v ? *v : Value();
    }
};

// The command line, folder and environment the tool is started with.
TEST_F(ClaudeCodeStandIn, ArgumentsAndEnvironment) {
    env_.Set("ORVALIS_STANDIN_MODE", "noise");
    env_.Set("ORVALIS_APPROVAL", "0");
    for (std::string resume : {"", " \n\t", "  4f1c-id \n"}) {
        SCOPED_TRACE("resume file: " + resume);
        std::error_code ec;
        fsys::remove(resumeFile(), ec);
        if (!resume.empty()) {
            ASSERT_TRUE(WriteFileAtomic(resumeFile(), resume));
        }
        turn("Bonjour  ");
        EXPECT_EQ(lastError(), "");
        Value rec = recorded();
        std::vector<std::string> want = {"-p",
                                         "--output-format",
                                         "stream-json",
                                         "--verbose",
                                         "--mcp-config",
                                         (SupportDir() / "claude-code-mcp.json").string(),
                                         "--strict-mcp-config",
                                         "--allowedTools",
                                         "mcp__orvalis",
                                         "--append-system-prompt",
                                         ClaudeAppendedPrompt(project_)};
        if (resume == "  4f1c-id \n") want.insert(want.end(), {"--resume", "4f1c-id"});
        std::vector<std::string> argv;
        for (auto& a : rec["argv"].Items()) argv.push_back(a.Str());
        EXPECT_EQ(argv, want);
        EXPECT_EQ(rec["stdin"].Str(), "Bonjour") << "the message travels on standard input";
        EXPECT_EQ(fsys::path(rec["cwd"].Str()),
                  fsys::canonical(agent().ChatFile(project_).parent_path().parent_path()));
        EXPECT_FALSE(rec["env"].Contains("ANTHROPIC_API_KEY"));
        EXPECT_FALSE(rec["env"].Contains("ANTHROPIC_AUTH_TOKEN"));
        EXPECT_EQ(rec["env"]["ORVALIS_APPROVAL"].Str(), "1");
        EXPECT_EQ(rec["env"]["HOME"].Str(), home_.Path().string()) << "the rest of the environment is kept";
        EXPECT_EQ(rec.Dump().find(kStudioKey), std::string::npos);
    }
    // Words that look like the tool's options or commands stay the user's words: the command
    // line is the one an ordinary message gets.
    turn("ordinaire");
    const std::string ordinary = recorded()["argv"].Dump();
    for (std::string message : {"--version", "-p", "- ajoute un plan", "update"}) {
        turn(message);
        EXPECT_EQ(lastError(), "") << message;
        Value rec = recorded();
        EXPECT_EQ(rec["stdin"].Str(), message);
        EXPECT_EQ(rec["argv"].Dump(), ordinary) << message;
    }
    EXPECT_TRUE(ClaudeAppendedPrompt("p1").starts_with(SystemPrompt()));
    EXPECT_TRUE(
        ClaudeAppendedPrompt("p1").ends_with("\n\nThe current project id is \"p1\": pass it as `project` to every "
                                             "Orvalis tool. Use only the Orvalis tools."));
    auto config = ReadFile(SupportDir() / "claude-code-mcp.json");
    ASSERT_TRUE(config);
    EXPECT_EQ(*config, R"({"mcpServers":{"orvalis":{"args":["--mcp"],"command":")" + mcpCommand_.string() +
                           R"(","env":{"ORVALIS_APPROVAL":"1"}}}})");
    EXPECT_EQ(fsys::status(SupportDir() / "claude-code-mcp.json").permissions() & fsys::perms::all,
              fsys::perms::owner_read | fsys::perms::owner_write);
}

// How the event stream is read and how the turn ends, for outputs only the stand-in gives.
TEST_F(ClaudeCodeStandIn, ReadingAndOutcomes) {
    struct Case {
        std::string mode;
        std::vector<std::string> assistant;  // the assistant entries
        std::string error;                   // the error entry, or none
    };
    const std::string crash = "Error: the stand-in crashed. " + std::string(700, 'x');
    const Case cases[] = {
        {"noise", {"Voilà."}, ""},
        {"limit", {"Je continue."}, "CLAUDE_CODE_ERROR: error_max_turns"},
        {"api-error", {}, "CLAUDE_CODE_ERROR: API Error: 400 stand-in refused"},
        {"crash", {}, "CLAUDE_CODE_ERROR: " + crash.substr(0, 500)},
        {"silent-crash", {}, "CLAUDE_CODE_ERROR: exit status 2"},
        // The line over 16 MiB ends the reading: nothing after it counts, not even the error
        // result, yet the tool is drained to its end instead of blocking on a full pipe.
        {"overlong", {}, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.mode);
        newAgent({.turnLimit = 60s});
        useDriver();
        agent().Reset(project_);
        EXPECT_FALSE(fsys::exists(resumeFile())) << "a reset forgets the conversation";
        env_.Set("ORVALIS_STANDIN_MODE", c.mode);
        auto start = std::chrono::steady_clock::now();
        turn("essai");
        for (auto& a : recorded()["argv"].Items()) EXPECT_NE(a.Str(), "--resume");
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "the turn ended with the tool, not at its limit";
        std::vector<std::string> assistant;
        for (auto& e : entries())
            if (e.role == "assistant") assistant.push_back(e.text);
        EXPECT_EQ(assistant, c.assistant);
        EXPECT_EQ(lastError(), c.error);
        if (c.mode != "crash" && c.mode != "silent-crash") {
            EXPECT_EQ(ReadFile(resumeFile()).value_or(""), "5e55a0aa-0000-4000-8000-standin00001");
        }
    }
}

// The cost and tokens the tool's result reports are the turn's ledger entry; a turn cap in USD is
// handed to the tool, which ends the turn there.
TEST_F(ClaudeCodeStandIn, TheTurnsReportedCostIsRecordedAndItsCapHandedOver) {
    struct Case {
        std::string name, mode, currency;
        double turnCap;
        std::string limitArg;  // the --max-budget-usd value, or none
        double cost;           // the entry's
        std::string error;
    };
    // Priced by the table when the budget is not in USD: 1500 in, 5000 cached, 80 out.
    const double euros = 1500 * 0.01 + 5000 * 0.001 + 80 * 0.1;
    const Case cases[] = {
        {"reported cost", "cost", "USD", 0, "", 0.0123, ""},
        {"another currency", "cost", "EUR", 0, "", euros, ""},
        {"a cap in USD goes to the tool", "cost", "USD", 0.5, "0.500000", 0.0123, ""},
        {"the tool stops at it", "budget", "USD", 0.5, "0.500000", 0.0123,
         "BUDGET_EXCEEDED: turn cap: cap 0.50 USD reached"},
        // The tool counts in USD alone: a cap in another currency applies once the turn is priced.
        {"a cap in another currency", "cost", "EUR", 0.5, "", euros, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        configure([&](Settings& s) {
            s.agentProvider = "claude-code";
            s.budget.currency = c.currency;
            s.budget.turn = c.turnCap;
            s.budget.prices = {{"claude-code", "*", "token-in", 0.01},
                               {"claude-code", "*", "token-cached", 0.001},
                               {"claude-code", "*", "token-out", 0.1}};
        });
        env_.Set("ORVALIS_STANDIN_MODE", c.mode);
        auto before = root_.ledger->Entries(project_);
        ASSERT_TRUE(before);
        turn("Combien ?");
        EXPECT_EQ(lastError(), c.error);

        Value rec = recorded();
        std::vector<std::string> argv;
        for (auto& a : rec["argv"].Items()) argv.push_back(a.Str());
        auto flag = std::ranges::find(argv, "--max-budget-usd");
        if (c.limitArg.empty()) EXPECT_EQ(flag, argv.end());
        else {
            ASSERT_NE(flag, argv.end());
            ASSERT_NE(flag + 1, argv.end());
            EXPECT_EQ(*(flag + 1), c.limitArg);
        }

        auto ledger = root_.ledger->Entries(project_);
        ASSERT_TRUE(ledger);
        ASSERT_EQ(ledger->size(), before->size() + 1);
        const LedgerEntry& e = ledger->back();
        EXPECT_EQ(e.engine, "claude-code");
        EXPECT_EQ(e.model, "claude-standin");
        EXPECT_EQ(e.who, "assistant:claude-code");
        EXPECT_EQ(e.units, (Units{{"token-in", 1500}, {"token-cached", 5000}, {"token-out", 80}}));
        EXPECT_NEAR(e.cost, c.cost, 1e-9);
        EXPECT_EQ(e.currency, c.currency);
        EXPECT_EQ(e.outcome, "done");
        EXPECT_TRUE(e.billed);
    }
}

// A turn stopped before the tool's result still leaves its entry: the replies read so far, each
// counted once however many events it came in, priced by the table.
TEST_F(ClaudeCodeStandIn, AStoppedTurnIsRecordedFromTheRepliesRead) {
    configure([](Settings& s) {
        s.agentProvider = "claude-code";
        s.budget.prices = {{"claude-code", "*", "token-in", 0.01},
                           {"claude-code", "*", "token-cached", 0.001},
                           {"claude-code", "*", "token-out", 0.1}};
    });
    env_.Set("ORVALIS_STANDIN_MODE", "stalled");
    ASSERT_TRUE(agent().Send(project_, "Lis le projet"));
    ASSERT_TRUE(eventually([&] {
        for (auto& e : entries())
            if (e.text == "Je réfléchis.") return true;
        return false;
    }));
    agent().Stop(project_);
    ASSERT_TRUE(settled());
    auto ledger = root_.ledger->Entries(project_);
    ASSERT_TRUE(ledger);
    ASSERT_EQ(ledger->size(), 1u);
    const LedgerEntry& e = ledger->front();
    EXPECT_EQ(e.engine, "claude-code");
    EXPECT_EQ(e.model, "claude-standin");
    EXPECT_EQ(e.who, "assistant:claude-code");
    EXPECT_EQ(e.units, (Units{{"token-in", 2600}, {"token-cached", 200}, {"token-out", 2}}));
    EXPECT_NEAR(e.cost, 2600 * 0.01 + 200 * 0.001 + 2 * 0.1, 1e-9);
}

// Stop and the time limit end the tool and the command it started; a stop adds no entry, the
// time limit is reported.
TEST_F(ClaudeCodeStandIn, StopAndTimeLimitEndTheToolAndWhatItStarted) {
    env_.Set("ORVALIS_STANDIN_MODE", "hang");
    struct Case {
        bool stop;
        std::string want;
    };
    for (const Case& c : {Case{true, ""}, Case{false, "AGENT_TIMEOUT"}}) {
        SCOPED_TRACE(c.stop ? "stop" : "time limit");
        newAgent({.turnLimit = c.stop ? std::chrono::milliseconds(60s) : std::chrono::milliseconds(3s)});
        useDriver();
        agent().Reset(project_);
        ASSERT_TRUE(agent().Send(project_, "attends"));
        ASSERT_TRUE(eventually([&] { return turnProcesses(home_.Path()).size() >= 2; }, 20s))
            << "the tool and its command run";
        if (c.stop) agent().Stop(project_);
        ASSERT_TRUE(settled(20s));
        EXPECT_TRUE(eventually([&] { return turnProcesses(home_.Path()).empty(); }, 5s)) << "no process left";
        EXPECT_EQ(lastError(), c.want);
    }
}

// Where the tool is looked for, and what happens when it is not there (or went away after the
// readiness test).
TEST_F(ClaudeCodeStandIn, SearchOrderAndMissingTool) {
    const fsys::path bin = home_.Path() / ".local/bin/claude", local = home_.Path() / ".claude/local/claude";
    EXPECT_EQ(ClaudeExecutable(), bin);
    ASSERT_TRUE(MakeDirs(local.parent_path()));
    ASSERT_TRUE(WriteFileAtomic(local, "#!/bin/sh\n", 0755));
    EXPECT_EQ(ClaudeExecutable(), bin) << "the search path comes first";
    std::error_code ec;
    fsys::remove(bin, ec);
    EXPECT_EQ(ClaudeExecutable(), local);
    ASSERT_TRUE(MakeDirs(bin));
    EXPECT_EQ(ClaudeExecutable(), local) << "a folder named claude is passed over";
    fsys::remove(local, ec);
    EXPECT_EQ(ClaudeExecutable(), fsys::path());

    auto sent = agent().Send(project_, "bonjour");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().text, "CLAUDE_CODE_MISSING") << "caught by the readiness test";
    TurnContext ctx(10s);
    auto conv = agent().Session(project_);
    ModelHistories histories;
    TurnInput in{agent(), ctx, project_, *conv, histories, "bonjour", root_.cfg->Get()};
    auto r = ClaudeCodeTurn(in, {.mcpCommand = mcpCommand_});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "CLAUDE_CODE_MISSING");
}

}  // namespace
}  // namespace studio
