#pragma once
// The assistant: one conversation per project or espace, a turn at a time on a task of its own,
// through the provider chosen in the settings. A turn sends the model history and the tool
// catalogue, runs the tools the model asks for (paid ones wait for the user's approval) and loops
// until the model answers without tools.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "studio/agent/chat.h"
#include "studio/agent/tool.h"
#include "studio/config/settings.h"
#include "studio/core/cancel.h"
#include "studio/core/error.h"

namespace studio {

// The cancellation of one turn: fired by Stop, or by its time limit.
class TurnContext {
  public:
    explicit TurnContext(std::chrono::milliseconds limit);
    ~TurnContext();  // ends the timer
    TurnContext(const TurnContext&) = delete;
    TurnContext& operator=(const TurnContext&) = delete;

    void Cancel() const { done_.Fire(); }
    const CancelSignal& Done() const { return done_; }
    bool Ended() const { return done_.Fired(); }
    // Why it ended: "AGENT_TIMEOUT" after the time limit, else "CANCELLED".
    Error Err() const;

  private:
    CancelSignal done_;
    std::atomic<bool> expired_{false};
    std::jthread timer_;
};

// The message histories replayed to the model, one list per protocol, and the provider they were
// built under. A turn keeps the object it started with, so a reset (which gives the conversation
// a new one) leaves the running turn writing into a history nobody will read again.
struct ModelHistories {
    std::vector<json::Value> chat;      // chat-completions messages, system message excluded
    std::vector<json::Value> messages;  // Messages API message parameters
    std::string provider;
};

struct Conversation {
    std::mutex mu;  // guards every field below but the save order
    bool running = false;
    std::shared_ptr<TurnContext> ctx;  // of the running turn
    std::vector<ChatEntry> entries;
    std::shared_ptr<ModelHistories> histories = std::make_shared<ModelHistories>();
    std::map<std::string, PendingCall> pending;
    uint64_t version = 0;  // bumped at every change of the entries
    std::jthread turn;     // the task of the running (or last) turn
    std::string group;     // of the running turn: its project changes undo as one step

    std::mutex saveMu;   // orders the writes of the chat file
    uint64_t saved = 0;  // version of the snapshot on disk (under saveMu)
};

class Agent;

// What a turn driver is given.
struct TurnInput {
    Agent& agent;
    const TurnContext& ctx;
    std::string project;
    Conversation& conv;
    ModelHistories& histories;
    std::string text;   // the user's message as sent
    Settings settings;  // read at the start of the turn
};
using TurnDriver = std::function<Result<>(TurnInput&)>;

// A cloud model's request of the turn, priced from the usage its reply gave, in the ledger; `cost`
// is the cost the service reported, in the budget's currency, when it reports one.
void RecordUsage(TurnInput& t, std::string engine, std::string model, Units units,
                 std::optional<double> cost = std::nullopt);
// "BUDGET_EXCEEDED" once the turn has spent its cap: the next model request would pass it.
Result<> TurnBudgetLeft(TurnInput& t);
// The error of a turn that reached its cap.
Error TurnCapReached(const TurnInput& t);

// Limits of the assistant; tests shorten them.
struct AgentLimits {
    std::chrono::milliseconds turnLimit = std::chrono::minutes(20);
    std::chrono::milliseconds requestLimit = std::chrono::seconds(600);  // one model request
};

// The claude executable of Claude Code, or empty: `which` "claude", then ~/.claude/local/claude,
// then ~/.local/bin/claude.
std::filesystem::path ClaudeExecutable();

class Agent {
  public:
    static constexpr size_t kMaxMessage = 20000;  // bytes, after trimming
    static constexpr size_t kChatFileEntries = 500;
    static constexpr int kDefaultTail = 100, kMaxTail = 2000;

    explicit Agent(GenerationDeps deps, AgentLimits limits = {});
    ~Agent();  // stops the running turns and waits for them
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    // The newest `tail` entries (1 to 2000; anything else 100) and the readiness.
    AgentState State(std::string_view project, int tail);
    // Starts a turn and returns at once. "PROJECT_NOT_FOUND", "MESSAGE_INVALID", the readiness
    // reason, "AGENT_BUSY".
    Result<> Send(std::string_view project, std::string_view text);
    void Stop(std::string_view project);
    // Forgets the history, the model histories and the pending calls; a running turn goes on.
    void Reset(std::string_view project);
    // Runs (ok) or drops a parked call: the tool's result unchanged, or "APPROVAL_NOT_FOUND",
    // "TOOL_UNKNOWN", the tool's error.
    Result<std::string> Approve(std::string_view project, std::string_view id, bool ok);

    // Replaces the turn driver of a provider of the table (providers.h); tests put fakes there.
    void SetDriver(std::string_view provider, TurnDriver driver);

    // Within the subsystem: drivers and the tool endpoint.
    std::shared_ptr<Conversation> Session(std::string_view project);
    // The change group of the project's running turn, or empty when none runs.
    std::string TurnGroup(std::string_view project);
    // Stamps the entry, appends it and saves the chat file.
    void Add(std::string_view project, Conversation& conv, ChatEntry entry);
    void Save(std::string_view project, Conversation& conv);
    std::pair<bool, std::string> Ready() const;
    std::string Recap(Conversation& conv);
    std::string FirstMessage(Conversation& conv, bool fresh, std::string_view text);
    struct Executed {
        std::string text;  // for the model
        bool error = false;
    };
    // One tool call of a model: run, or parked when it uses a paid engine; recorded in the chat.
    Executed Execute(std::string_view project, Conversation& conv, std::string_view name, const json::Value& input);

    const std::vector<Tool>& Tools() const { return tools_; }
    const AgentLimits& Limits() const { return limits_; }
    const ToolDeps& Deps() const { return deps_; }
    std::filesystem::path ChatFile(std::string_view project) const;  // empty when the project is unknown

  private:
    Result<> RunTurn(const TurnContext& ctx, const std::string& project, Conversation& conv, const std::string& text);
    const Tool* FindTool(std::string_view name) const;

    const ToolDeps deps_;
    const AgentLimits limits_;
    const std::vector<Tool> tools_;
    std::mutex mu_;  // guards sessions_ and drivers_; never held while a conversation's lock is taken
    std::map<std::string, std::shared_ptr<Conversation>, std::less<>> sessions_;
    std::vector<TurnDriver> drivers_;  // by row of the providers table
};

}  // namespace studio
