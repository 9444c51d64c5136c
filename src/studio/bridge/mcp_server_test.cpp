// The MCP server in-process, its standard streams replaced by files: framing, ids and errors,
// the local tool listing, and calls forwarded to a real studio handler on a loopback port, found
// through a server file (or started by the launch hook when nothing answers).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include <optional>
#include <sstream>

#include "studio/agent/agent.h"
#include "studio/agent/agent_fixture_testing.h"
#include "studio/agent/chat_completions.h"
#include "studio/api/routes.h"
#include "studio/app/server_info.h"
#include "studio/app/studio.h"
#include "studio/bridge/mcp_server.h"
#include "studio/config/secrets.h"
#include "studio/config/settings.h"
#include "studio/core/fs.h"
#include "studio/projects/project_store.h"
#include "studio/testing/testing.h"

namespace studio {
namespace {

using namespace std::chrono_literals;
using json::Value;

// Holds a real Studio inside the test process. It listens on no port until serveStudio() runs,
// either from the test itself or from the launch hook, so a test chooses whether the bridge finds
// it, starts it or finds nothing.
class Bridge : public ::testing::Test {
  protected:
    Bridge() {
        // The store gets a pointer to keys_, so the destructor has to put the default store back
        // before the members go.
        UseSecretStore(std::make_unique<testing::MemorySecrets>(&keys_));
        studio_ = New();
        Settings s = studio_->cfg->Get();
        s.openaiBaseUrl = "http://127.0.0.1:1/v1";  // a paid call that runs goes nowhere
        EXPECT_TRUE(studio_->cfg->Set(s));
        auto p = studio_->projects->Create({.name = "Film"});
        EXPECT_TRUE(p);
        // EXPECT does not stop the constructor, so a failed creation leaves an empty id instead of
        // reading through an empty result.
        project_ = p ? p->id : "";
    }
    ~Bridge() override {
        // The server goes first because its handler holds a reference to *studio_.
        server_.reset();
        studio_.reset();
        UseSecretStore(DefaultSecretStore());
    }

    // The studio's handler on a port, named by the server file.
    void serveStudio() {
        server_.emplace([this](int port) { return api::BuildHandler(*studio_, http::EmbeddedTree(), port); });
        // Written once the server has its port. The pid is this test's own, so the bridge's check
        // for a living process passes.
        writeServerFile(server_->Port(), ::getpid(), ServerToken());
    }
    void writeServerFile(int port, int pid, const std::string& token) {
        // The token is pasted in without escaping, so it must hold no quotes or backslashes. A
        // failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(
            WriteFileAtomic(serverFile(), fmt::format(R"({{"port":{},"pid":{},"token":"{}"}})", port, pid, token)));
    }
    std::filesystem::path serverFile() const { return box_ / "server.json"; }

    McpServer& bridge() {
        // Built on first use, so approval_ must be set before that. Resetting bridge_ gives the
        // next call a bridge that remembers no address.
        if (!bridge_)
            bridge_.emplace(McpOptions{.serverFile = serverFile(),
                                       .launch =
                                           [this] {
                                               ++launches_;
                                               // onLaunch_ is looked up at launch time, so a test
                                               // can change it after the bridge exists. The launch
                                               // is counted even when no hook is set.
                                               if (onLaunch_) onLaunch_();
                                           },
                                       .probes = 3,
                                       .probeGap = 20ms,
                                       .approval = approval_,
                                       .version = "0.0.1"});
        return *bridge_;
    }
    // Serves the input to its end and gives the output lines.
    std::vector<std::string> serve(const std::string& input) {
        EXPECT_TRUE(WriteFileAtomic(box_ / "in", input));
        int in = ::open((box_ / "in").c_str(), O_RDONLY | O_CLOEXEC);
        // O_TRUNC lets a test serve twice: the second output does not start with the replies of
        // the first.
        int out = ::open((box_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        auto r = bridge().Serve(in, out);
        ::close(in), ::close(out);
        EXPECT_TRUE(r) << r.error().text;
        std::vector<std::string> lines;
        std::istringstream text(ReadFile(box_ / "out").value_or(""));
        // getline drops each line feed, and the one after the last reply adds no empty line.
        for (std::string l; std::getline(text, l);) lines.push_back(l);
        return lines;
    }
    // The result of one tools/call.
    Value call(std::string_view name, std::string_view args) {
        // Both parts are pasted into the JSON as they are: `args` may be any JSON value, such as
        // null, while `name` must need no escaping.
        std::string line = bridge().Handle(R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":")" +
                                           std::string(name) + R"(","arguments":)" + std::string(args) + "}}");
        auto v = json::Parse(line);
        EXPECT_TRUE(v) << line;
        return v ? (*v)["result"] : Value();
    }
    static std::string text(const Value& result) { return result["content"][size_t(0)]["text"].Str(); }
    std::string withProject(std::string_view rest = "") const {
        // `rest` starts with its own comma: R"(,"name":"x")" gives {"project":"<id>","name":"x"}.
        return R"({"project":")" + project_ + "\"" + std::string(rest) + "}";
    }

    // The folders are declared before studio_, so they exist before the constructor creates it and
    // are removed after it.
    testing::TempHome home_;
    testing::Sandbox box_;
    std::map<std::string, std::string> keys_;
    std::unique_ptr<Studio> studio_;
    std::string project_;
    std::optional<testing::TestServer> server_;
    bool approval_ = false;
    int launches_ = 0;
    std::function<void()> onLaunch_;
    std::optional<McpServer> bridge_;
};

TEST_F(Bridge, AnswersEachRequestLineWithItsIdAsReceived) {
    struct Case {
        std::string line, want;  // want empty: no reply at all
    };
    // Replies are compared as text, since parsing them would hide what is tested: 1.50 and the
    // 30-digit id would look right even if they had been rewritten as other spellings of a number.
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":"a-1","method":"ping"})", R"({"id":"a-1","jsonrpc":"2.0","result":{}})"},
        {R"({"jsonrpc":"2.0","id":7,"method":"ping"})", R"({"id":7,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":1.50,"method":"ping"})", R"({"id":1.50,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":123456789012345678901234567890,"method":"ping"})",
         R"({"id":123456789012345678901234567890,"jsonrpc":"2.0","result":{}})"},
        {R"({"method":"ping","id":null})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":{"k":[1,"}"]},"method":"ping"})", R"({"id":{"k":[1,"}"]},"jsonrpc":"2.0","result":{}})"},
        // Echoed as compact JSON, like the rest of the line; strings keep their spaces.
        {R"({"id" : [ 1 ,	"a b" ] , "method":"ping"})", R"({"id":[1,"a b"],"jsonrpc":"2.0","result":{}})"},
        {"{\"id\":\n  7 ,\"method\":\"ping\"}", R"({"id":7,"jsonrpc":"2.0","result":{}})"},
        // Parameters of a call that cannot be a call, answered without reaching the studio.
        {R"({"id":8,"method":"tools/call","params":{"name":"list_projects","arguments":[1]}})",
         R"({"error":{"code":-32602,"message":"invalid params: `arguments` must be an object"},"id":8,"jsonrpc":"2.0"})"},
        {R"({"id":8,"method":"tools/call","params":{"name":"list_projects","arguments":"x"}})",
         R"({"error":{"code":-32602,"message":"invalid params: `arguments` must be an object"},"id":8,"jsonrpc":"2.0"})"},
        {R"({"id":8,"method":"tools/call","params":{"arguments":{}}})",
         R"({"error":{"code":-32602,"message":"invalid params: `name` must be the name of a tool"},"id":8,"jsonrpc":"2.0"})"},
        {R"({"id":8,"method":"tools/call","params":[]})",
         R"({"error":{"code":-32602,"message":"invalid params: `name` must be the name of a tool"},"id":8,"jsonrpc":"2.0"})"},
        {R"({"id":"\"q\"","method":"ping","params":{"x":"id"}})", R"({"id":"\"q\"","jsonrpc":"2.0","result":{}})"},
        {R"({"id":3,"method":"resources/list"})",
         R"({"error":{"code":-32601,"message":"method not found: resources/list"},"id":3,"jsonrpc":"2.0"})"},
        {R"({"id":4})", R"({"error":{"code":-32601,"message":"method not found: "},"id":4,"jsonrpc":"2.0"})"},
        {"not json", R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"id":5,"method":"ping"} trailing)",
         R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})"},
        {R"([{"id":5,"method":"ping"}])",
         R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"id":6,"method":42})", R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
        {R"({"jsonrpc":"2.0","method":"unknown/notice"})", ""},
    };
    // No studio is served here, so every answer comes from the bridge alone.
    for (auto& c : cases) EXPECT_EQ(bridge().Handle(c.line), c.want) << c.line;
}

TEST_F(Bridge, ReadsLinesOfAnyLengthSkipsBlankOnesAndTakesALastLineWithoutLineFeed) {
    // 3 << 20 is 3145728 characters against a buffer of 1048576, so the second request is spread
    // over at least four reads and has to be joined.
    std::string padding(3 << 20, 'x');  // longer than the read buffer
    std::string input =
        "\n   \n"
        R"({"id":1,"method":"ping"})"
        "\r\n\t\n"
        R"({"id":2,"method":"ping","params":{"p":")" +
        padding +
        R"("}})"
        "\n\n"
        R"({"method":"notifications/initialized"})"
        "\n"
        R"({"id":"last","method":"ping"})";
    auto lines = serve(input);
    // Only the three pings are answered. The blank lines, those holding just spaces, a tab or a
    // carriage return, and the notification leave no line behind.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], R"({"id":1,"jsonrpc":"2.0","result":{}})");
    EXPECT_EQ(lines[1], R"({"id":2,"jsonrpc":"2.0","result":{}})");
    EXPECT_EQ(lines[2], R"({"id":"last","jsonrpc":"2.0","result":{}})");
    // Empty input ends at the first read with nothing kept, so no parse error is written for it.
    EXPECT_TRUE(serve("").empty());
}

TEST_F(Bridge, InitializesWithItsOwnProtocolVersionAndListsToolsWithoutTheStudio) {
    // A version the server does not have, to show that it is not echoed.
    auto line = bridge().Handle(R"({"id":1,"method":"initialize","params":{"protocolVersion":"2099-01-01"}})");
    // Checked on the raw line, because the order of the keys is lost to a check by name after
    // parsing.
    EXPECT_TRUE(line.starts_with(R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"instructions":")"))
        << line;
    auto v = json::Parse(line);
    ASSERT_TRUE(v);
    const Value& r = (*v)["result"];
    EXPECT_EQ(r["protocolVersion"].Str(), "2025-06-18");
    EXPECT_EQ(r["serverInfo"].Dump(), R"({"name":"orvalis","version":"0.0.1"})");
    EXPECT_EQ(
        r["instructions"].Str(),
        "Orvalis is the user's local AI video studio. Use list_projects to pick a project, get_project to read it, "
        "then the tools to write the bible, shots, start images, renders, audio and the edit. Long renders run as "
        "jobs: check them with job_status. " +
            std::string(SystemPrompt()));

    auto list = json::Parse(bridge().Handle(R"({"id":2,"method":"tools/list"})"));
    ASSERT_TRUE(list);
    const Value& tools = (*list)["result"]["tools"];
    // Fixes the number and the order of the tools: 15 of them, so index 14 is the last. Adding or
    // moving a tool means changing the indices below as well.
    ASSERT_EQ(tools.Size(), 15u);
    EXPECT_EQ(tools[size_t(0)]["name"].Str(), "list_projects");
    EXPECT_EQ(tools[size_t(14)]["name"].Str(), "job_status");
    EXPECT_EQ(tools[size_t(8)]["inputSchema"]["required"].Dump(), R"(["project","shot_id"])");
    // No server file exists in this test, so a look for the studio would have failed and ended in
    // a launch.
    EXPECT_EQ(launches_, 0) << "listing needs no running studio";
}

TEST_F(Bridge, ForwardsCallsToTheRunningStudioAndKeepsItsAddress) {
    serveStudio();
    // Null arguments must pass like absent ones.
    Value listed = call("list_projects", "null");
    EXPECT_EQ(listed["isError"].Boolean(true), false) << listed.Dump();
    EXPECT_NE(text(listed).find(project_), std::string::npos) << listed.Dump();

    Value upserted = call("upsert_shot", withProject(R"(,"name":"Ouverture","prompt":"a door opens")"));
    EXPECT_FALSE(upserted["isError"].Boolean(true)) << upserted.Dump();
    // Looks into the project itself, so a reply that only claims success would not be enough.
    auto doc = studio_->projects->Load(project_);
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->shots.size(), 1u);
    // The call is also recorded in the project's agent history, with the caller's name after the
    // tool's.
    EXPECT_EQ(studio_->agent->State(project_, 10).entries.back().tool, "upsert_shot (Claude Code)");

    // A refusal comes back as the error reply, and the address stays known: the server file is
    // not read again.
    std::filesystem::remove(serverFile());
    // With the file gone, a bridge that looked for the studio again would find nothing and launch;
    // the count of 0 below shows that it did not.
    Value refused = call("get_project", R"({"project":"nope"})");
    EXPECT_TRUE(refused["isError"].Boolean(false));
    EXPECT_EQ(text(refused), R"({"error":{"code":"PROJECT_NOT_FOUND","message":"PROJECT_NOT_FOUND"}})"
                             "\n")
        << "the whole body";
    // The space and the slash must be escaped: a bare slash would make two path segments, and the
    // request would miss the route that takes the tool name.
    Value unknown = call("no such/tool", withProject());
    EXPECT_TRUE(unknown["isError"].Boolean(false)) << unknown.Dump();
    EXPECT_NE(text(unknown).find("TOOL_UNKNOWN"), std::string::npos) << "one escaped path segment: " << text(unknown);
    EXPECT_EQ(launches_, 0);

    // A transport failure forgets it; with nothing to find, the studio is started and waited for.
    server_.reset();
    // The remembered pid is this test's own and still alive, so the bridge tries the old address
    // and fails to connect. The error text names that address.
    Value lost = call("list_projects", "{}");
    EXPECT_TRUE(lost["isError"].Boolean(false));
    EXPECT_NE(text(lost).find("127.0.0.1"), std::string::npos) << text(lost);
    // Now the address is forgotten and the file is gone: one launch with no hook set, three
    // probes, then the fixed message.
    Value none = call("list_projects", "{}");
    EXPECT_EQ(
        none.Dump(),
        R"({"content":[{"text":"Orvalis is not running and could not be opened","type":"text"}],"isError":true})");
    // One launch for two calls: the call that lost its connection reported the error and did not
    // start anything.
    EXPECT_EQ(launches_, 1);
}

TEST_F(Bridge, StartsTheStudioWhenTheServerFileNamesNothingThatAnswers) {
    struct Case {
        std::string name, file;
    };
    testing::Sandbox other;
    // Each case stops the probe at a different step: reading the file, parsing it, the range of
    // the port, and for port 1 the check of the pid or the connection.
    const Case cases[] = {
        {"no file", ""},
        {"not JSON", "{port"},
        {"port 0", R"({"port":0,"pid":1})"},
        {"a port nobody listens on", R"({"port":1,"pid":1})"},
    };
    for (auto& c : cases) {
        // Every case starts with no remembered address, no listener and no file, so the studio of
        // the case before cannot answer for this one.
        bridge_.reset();
        launches_ = 0;
        server_.reset();
        std::filesystem::remove(serverFile());
        if (!c.file.empty()) {
            ASSERT_TRUE(WriteFileAtomic(serverFile(), c.file));
        }
        // The studio comes up while the bridge probes.
        onLaunch_ = [this] { serveStudio(); };
        // The first probe fails, the hook serves the studio and rewrites the file before it
        // returns, and a later probe finds it within the same call.
        Value r = call("list_projects", "{}");
        EXPECT_FALSE(r["isError"].Boolean(true)) << c.name << ": " << r.Dump();
        EXPECT_EQ(launches_, 1) << c.name;
    }
}

// A program on the port of a server file: it answers like the studio but cannot prove the token.
class Impostor {
  public:
    // Port 0 leaves the choice to TestServer; a given port lets the test take over the one the
    // studio had.
    explicit Impostor(int firstPort = 0)
        : server_(
              [this](int port) {
                  http::Router r;
                  // The listing answers with status 200, so a probe is turned away by the proof
                  // alone. It is not counted: a probe may knock here, a call may not.
                  r.Handle("GET /api/tools", [](http::Request&, http::Response& res) { answer(res, "[]"); });
                  r.Handle("POST /api/tools/{name}", [this](http::Request&, http::Response& res) {
                      ++calls;
                      answer(res, R"({"result":"IMPOSTOR"})");
                  });
                  return std::make_shared<const http::Handler>(std::move(r), http::EmbeddedTree(), port);
              },
              firstPort) {}
    int Port() const { return server_.Port(); }
    // Atomic because the server's handler counts on another thread while the test waits in its
    // call. Declared before server_, so it exists before the first request and outlives the last.
    std::atomic<int> calls = 0;

  private:
    static void answer(http::Response& res, std::string body) {
        res.headers.Set("Content-Type", "application/json");
        // The header is there but was not worked out from the nonce, so the test covers a wrong
        // proof and not just a missing one.
        res.headers.Set(kProofHeader, std::string(64, '0'));
        res.body = std::move(body);
    }
    testing::TestServer server_;
};

// Gives a pid that belonged to a real process which has ended. The wait matters: until its parent
// collects it, an ended child still counts as existing for kill(pid, 0). The system could hand the
// number out again later, so it is meant for use soon after.
int deadPid() {
    pid_t pid = ::fork();
    // _exit leaves the child without running exit handlers or flushing the output buffers copied
    // from the test.
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// After a crash, server.json names a dead studio whose port another program may hold: the bridge
// believes only a living studio that proves the file's token, and so starts the real one.
TEST_F(Bridge, BelievesOnlyTheStudioThatProvesTheServerFilesToken) {
    Impostor impostor;
    struct Case {
        std::string name;
        int pid;
        std::string token;
    };
    // The first case fails at the check for a living process and the second at the proof, after a
    // real request. The last two are refused from the file alone, before anything is sent.
    const Case cases[] = {
        {"the studio named has died", deadPid(), ServerToken()},
        {"a living process, another token", ::getpid(), std::string(64, 'f')},
        {"a file without a token", ::getpid(), ""},
        {"no pid", 0, ServerToken()},
    };
    for (auto& c : cases) {
        bridge_.reset();
        launches_ = 0;
        server_.reset();
        writeServerFile(impostor.Port(), c.pid, c.token);
        // Serving the studio overwrites the file that names the impostor, so the probes after the
        // launch go to the real port.
        onLaunch_ = [this] { serveStudio(); };
        Value r = call("list_projects", "{}");
        EXPECT_FALSE(r["isError"].Boolean(true)) << c.name << ": " << r.Dump();
        EXPECT_NE(text(r).find(project_), std::string::npos) << c.name << ": the real studio answered";
        EXPECT_EQ(launches_, 1) << c.name;
        EXPECT_EQ(impostor.calls, 0) << c.name << ": the impostor never hears a call";
    }

    // The studio found goes away and an impostor takes its very port: its reply is dropped.
    server_.reset();
    // The bridge of the last case keeps its address, and the file still names that port. Without a
    // hook, a launch can no longer bring the real studio back.
    onLaunch_ = nullptr;
    int port = ReadFile(serverFile()) ? (*json::Parse(*ReadFile(serverFile())))["port"].Integer() : 0;
    Impostor onTheSamePort(static_cast<int>(port));
    // On another port the call would merely fail to connect, and the test would pass over the
    // dropped reply without trying it.
    ASSERT_EQ(onTheSamePort.Port(), port);
    // The remembered pid is still alive, so the call goes straight to the impostor without a
    // probe; callTool's own check of the proof has to reject the reply.
    Value dropped = call("list_projects", "{}");
    EXPECT_TRUE(dropped["isError"].Boolean(false)) << dropped.Dump();
    EXPECT_EQ(dropped.Dump().find("IMPOSTOR"), std::string::npos) << dropped.Dump();
    EXPECT_NE(text(dropped).find("is not Orvalis"), std::string::npos) << text(dropped);
    // The address was forgotten with the dropped reply, so this call probes the same port through
    // the file. The proof fails there too, and after the launch and three more probes the bridge
    // gives up.
    Value again = call("list_projects", "{}");
    EXPECT_EQ(text(again), "Orvalis is not running and could not be opened") << "found again, not believed";
}

TEST_F(Bridge, AsksForApprovalOfPaidCallsWhenConfigured) {
    // Set before the first bridge() call, which copies it into the options.
    approval_ = true;
    serveStudio();
    Value r = call("generate_image", withProject(R"(,"prompt":"a lighthouse","engine":"openai")"));
    // A parked call is not an error: the client gets a normal result whose text says that it waits
    // for approval.
    EXPECT_FALSE(r["isError"].Boolean(true));
    EXPECT_TRUE(text(r).starts_with("This call uses a paid cloud engine.")) << text(r);
    auto entries = studio_->agent->State(project_, 10).entries;
    // The approval is the only entry, so the tool has left no record of having run.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].role, "approval");
    // The reply carries the entry's `pending` value, which ties it to the call that waits.
    EXPECT_NE(text(r).find(entries[0].pending), std::string::npos);
}

}  // namespace
}  // namespace studio
