/*
 * Runs the assistant's turns, one at a time per project, each on a thread of its own. Send checks
 * the message, claims the conversation, records the user's entry and starts the task; RunTurn
 * hands it to the driver of the configured provider, which can call back into Execute for the
 * model's tool calls. What happens goes through Add, which appends to the conversation and lets
 * Save write the chat file. A paid call is parked in the conversation until Approve runs or drops
 * it. The agent's lock guards the sessions and drivers, each conversation has its own lock, and
 * neither is held while a driver or a tool runs.
 */
#include "studio/agent/agent.h"

#include <algorithm>

#include "studio/agent/providers.h"
#include "studio/core/codes.h"
#include "studio/core/change_actor.h"
#include "studio/core/fs.h"
#include "studio/core/strings.h"
#include "studio/core/unicode.h"
#include "studio/core/which.h"
#include "studio/projects/naming.h"
#include "studio/projects/project_store.h"

namespace studio {
namespace fsys = std::filesystem;

namespace {

// Counts entries before Recap filters them by role, so tool and approval entries use up places
// too.
constexpr size_t kRecapEntries = 16;
constexpr size_t kRecapTextBytes = 400;
constexpr std::string_view kWaiting =
    "This call uses a paid cloud engine. It now waits for the user's approval in the interface (approval id ";

// Cuts to at most n bytes of text; the mark comes on top of that. Bytes of the form 10xxxxxx
// continue a UTF-8 character, so the cut moves back to where that character starts: "é" is C3 A9,
// and n = 1 lands on A9 and falls back to 0.
std::string cut(std::string_view s, size_t n, std::string_view mark) {
    if (s.size() <= n) return std::string(s);
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;  // not inside a character
    return std::string(s.substr(0, n)) + std::string(mark);
}

// Orders object members by key at every depth, so equal inputs print alike whatever order the
// model wrote them in. Arrays keep their order, which carries meaning, and scalars come back
// unchanged.
json::Value sorted(const json::Value& v) {
    if (v.IsArray()) {
        json::Value out = json::Value::MakeArray();
        for (auto& item : v.Items()) out.Push(sorted(item));
        return out;
    }
    if (!v.IsObject()) return v;
    json::Object members;
    for (auto& [k, item] : v.Members()) members.emplace_back(k, sorted(item));
    std::stable_sort(members.begin(), members.end(), [](auto& a, auto& b) { return a.first < b.first; });
    return json::Value(std::move(members));
}

}  // namespace

std::string CutForChat(std::string_view result) { return cut(result, kChatResultBytes, "…"); }
std::string CutForModel(std::string_view result) {
    return cut(result, kModelResultBytes, "…(truncated, use pagination)");
}
std::string SortedJSON(const json::Value& v) { return sorted(v).Dump(); }
std::string InputForChat(const json::Value& input) { return cut(SortedJSON(input), kChatInputBytes, "…"); }

// The timer thread sleeps on the same signal that Cancel fires, so a turn that ends early also
// ends its timer. timer_ is declared last in the class: the signal and the flag exist before the
// thread starts, and outlive it on destruction.
TurnContext::TurnContext(std::chrono::milliseconds limit)
    : timer_([this, limit](std::stop_token) {
          if (!done_.WaitFor(limit)) {
              // Set before the signal fires, so whoever wakes on it already reads the right reason
              // from Err().
              expired_ = true;
              done_.Fire();
          }
      }) {}

// The timer ignores its stop token, so without this signal the join of timer_ would last until the
// time limit.
TurnContext::~TurnContext() {
    done_.Fire();  // wakes the timer, which then ends
}

Error TurnContext::Err() const { return Error::Of(expired_ ? codes::kAgentTimeout : codes::kCancelled); }

fsys::path ClaudeExecutable() {
    if (auto p = Which("claude"); !p.empty()) return p;
    fsys::path home = HomeDir();
    if (home.empty()) return {};
    for (auto rel : {".claude/local/claude", ".local/bin/claude"})
        if (IsFile(home / rel)) return home / rel;
    return {};
}

// drivers_ gets one entry per provider, in table order; SetDriver and RunTurn both find a driver
// by that row number.
Agent::Agent(GenerationDeps deps, AgentLimits limits) : deps_(std::move(deps)), limits_(limits), tools_(AgentTools()) {
    for (auto& p : Providers()) drivers_.push_back(p.turn);
}

Agent::~Agent() {
    std::vector<std::shared_ptr<Conversation>> all;
    {
        // The sessions are copied so that mu_ is free again before any conversation is locked or
        // joined.
        std::lock_guard l(mu_);
        for (auto& [id, c] : sessions_) all.push_back(c);
    }
    for (auto& c : all) {
        std::jthread t;
        {
            std::lock_guard l(c->mu);
            if (c->ctx) c->ctx->Cancel();
            // The thread is taken out under the lock but joined after it: a turn that is ending
            // needs c->mu for its last entry and to clear running, so joining under the lock would
            // deadlock.
            t = std::move(c->turn);
        }
        if (t.joinable()) t.join();
    }
}

// An id that matches no row changes nothing. A turn already under way keeps the copy of the driver
// it took in RunTurn.
void Agent::SetDriver(std::string_view provider, TurnDriver driver) {
    std::lock_guard l(mu_);
    auto all = Providers();
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].id == provider) drivers_[i] = std::move(driver);
}

fsys::path Agent::ChatFile(std::string_view project) const {
    auto dir = deps_.projects->Dir(project);
    return dir ? *dir / ".studio" / "assistant.json" : fsys::path();
}

std::shared_ptr<Conversation> Agent::Session(std::string_view project) {
    // Held through the file read as well, so two first callers for one project cannot each load it
    // and end up with separate conversations.
    std::lock_guard l(mu_);
    if (auto it = sessions_.find(project); it != sessions_.end()) return it->second;
    auto c = std::make_shared<Conversation>();
    if (auto file = ChatFile(project); !file.empty()) {
        if (auto text = ReadFile(file)) {
            // Decoded into a separate list, so a file that fails halfway leaves the conversation
            // empty rather than partly filled.
            std::vector<ChatEntry> entries;
            if (json::DecodeInto(*text, entries)) c->entries = std::move(entries);
        }
    }
    sessions_.emplace(std::string(project), c);
    return c;
}

// Takes the snapshot under conv.mu and writes it under saveMu, so slow disk work does not block
// readers of the conversation. The caller must not hold conv.mu, which is not recursive.
void Agent::Save(std::string_view project, Conversation& conv) {
    std::string data;
    uint64_t version;
    {
        std::lock_guard l(conv.mu);
        version = conv.version;
        if (conv.entries.empty()) {
            data = "null";
        } else {
            // The file keeps the newest entries while memory keeps them all: with 560 entries,
            // from is 60 and 500 are written.
            size_t from = conv.entries.size() > kChatFileEntries ? conv.entries.size() - kChatFileEntries : 0;
            data = json::Encode(std::vector<ChatEntry>(conv.entries.begin() + from, conv.entries.end()));
        }
    }
    fsys::path file = ChatFile(project);
    if (file.empty()) return;
    // Saves of one conversation one at a time, and never an older snapshot over a newer one.
    std::lock_guard l(conv.saveMu);
    // If snapshots 7 and 8 are taken and 8 reaches the disk first, saved is 8 and the writer of 7
    // leaves here. An untouched conversation, with both at 0, writes nothing.
    if (version <= conv.saved) return;
    if (!MakeDirs(file.parent_path(), 0755)) return;
    // Replaced by rename, so a crash mid-write keeps the previous history whole.
    if (WriteFileAtomic(file, data, 0644)) conv.saved = version;
}

void Agent::Add(std::string_view project, Conversation& conv, ChatEntry entry) {
    entry.at = Time::Now();
    {
        std::lock_guard l(conv.mu);
        conv.entries.push_back(std::move(entry));
        // Raised under the same lock as the append, so a version number stands for one exact state
        // of the entries.
        ++conv.version;
    }
    Save(project, conv);
}

std::pair<bool, std::string> Agent::Ready() const {
    Settings s = deps_.cfg->Get();
    std::string reason = ProviderOf(s.agentProvider).unready(s);
    return {reason.empty(), reason};
}

AgentState Agent::State(std::string_view project, int tail) {
    // An out-of-range tail gets the default instead of being clamped: 2001 gives 100 entries, not
    // 2000.
    if (tail < 1 || tail > kMaxTail) tail = kDefaultTail;
    Settings s = deps_.cfg->Get();
    AgentState st{.provider = s.agentProvider, .model = ProviderOf(s.agentProvider).model(s)};
    auto conv = Session(project);
    {
        std::lock_guard l(conv->mu);
        st.running = conv->running;
        st.total = static_cast<int64_t>(conv->entries.size());
        size_t n = std::min(conv->entries.size(), static_cast<size_t>(tail));
        st.entries.assign(conv->entries.end() - static_cast<ptrdiff_t>(n), conv->entries.end());
    }
    std::tie(st.ready, st.reason) = Ready();
    return st;
}

// The checks run from project to message to readiness, and a refusal at any of them leaves no
// entry. Claiming the conversation comes last.
Result<> Agent::Send(std::string_view project, std::string_view message) {
    TRY(deps_.projects->Dir(project));
    std::string text(TrimSpace(message));
    if (IsBlank(text) || text.size() > kMaxMessage) return Fail(codes::kMessageInvalid);
    if (auto [ok, reason] = Ready(); !ok) return Fail(reason);

    auto conv = Session(project);
    std::shared_ptr<TurnContext> ctx;
    std::jthread previous;
    {
        std::lock_guard l(conv->mu);
        if (conv->running) return Fail(codes::kAgentBusy);
        // Set under the same lock as the check above, so of two simultaneous calls one starts a
        // turn and the other gets the busy error.
        conv->running = true;
        conv->group = NewID("t");
        ctx = std::make_shared<TurnContext>(limits_.turnLimit);
        conv->ctx = ctx;
        previous = std::move(conv->turn);
    }
    // The last turn's task has cleared running: it is ending, or has ended.
    if (previous.joinable()) previous.join();
    // Added before the task starts, so the message precedes whatever the turn records, and
    // FirstMessage can count on it being in the history.
    Add(project, *conv, {.role = "user", .text = text});

    std::string id(project);
    // The task needs this lock to finish, so it cannot clear running before conv->turn holds its
    // thread; the next Send or the destructor then finds a thread to join.
    std::lock_guard l(conv->mu);
    conv->turn = std::jthread([this, id, conv, ctx, text, group = conv->group] {
        Result<> r = FailMessage(codes::kPanic, "turn");
        // Whatever the turn changes in the project, through its tools or the jobs they start.
        ActorScope actor({.kind = "assistant", .detail = deps_.cfg->Get().agentProvider, .group = group});
        // A std::exception leaving a thread's function would end the whole process; here it
        // becomes an error entry.
        try {
            r = RunTurn(*ctx, id, *conv, text);
        } catch (const std::exception& e) {
            r = FailMessage(codes::kPanic, e.what());
        }
        if (!r) {
            // A request cut short by Stop or the time limit reports why the turn ended.
            Error e = ctx->Ended() && r.error().Is(codes::kCancelled) ? ctx->Err() : r.error();
            Add(id, *conv, {.role = "error", .text = e.text});
        }
        // Ends the timer and wakes anything still waiting on the context. It follows the choice of
        // error above, because from here on Ended() is true for every turn.
        ctx->Cancel();
        std::lock_guard l(conv->mu);
        conv->running = false;
        conv->group.clear();
        if (conv->ctx == ctx) conv->ctx.reset();
    });
    return {};
}

std::string Agent::TurnGroup(std::string_view project) {
    auto conv = Session(project);
    std::lock_guard l(conv->mu);
    return conv->running ? conv->group : std::string();
}

// Returns without waiting. The turn notices the signal, records its own error entry and then
// clears running; with no turn there is no context and nothing happens.
void Agent::Stop(std::string_view project) {
    auto conv = Session(project);
    std::lock_guard l(conv->mu);
    if (conv->ctx) conv->ctx->Cancel();
}

void Agent::Reset(std::string_view project) {
    auto conv = Session(project);
    {
        std::lock_guard l(conv->mu);
        conv->entries.clear();
        // A running turn keeps the old object: nothing it appends reaches the next turn.
        auto fresh = std::make_shared<ModelHistories>();
        // Keeping the provider means RunTurn sees no change of provider merely because of the
        // reset.
        fresh->provider = conv->histories->provider;
        conv->histories = std::move(fresh);
        conv->pending.clear();
        // Without a new version Save would take the cleared history for one already on disk and
        // keep the old file.
        ++conv->version;
    }
    if (auto dir = deps_.projects->Dir(project)) {
        std::error_code ec;
        // The error code overload does not throw, so a session file that does not exist is no
        // problem.
        fsys::remove(*dir / ".studio" / "claude-code-session", ec);
    }
    Save(project, *conv);
}

std::string Agent::Recap(Conversation& conv) {
    std::string out;
    std::lock_guard l(conv.mu);
    size_t from = conv.entries.size() > kRecapEntries ? conv.entries.size() - kRecapEntries : 0;
    for (size_t i = from; i < conv.entries.size(); ++i) {
        const ChatEntry& e = conv.entries[i];
        if (e.role != "user" && e.role != "assistant") continue;
        out += e.role + ": " + cut(e.text, kRecapTextBytes, "…") + "\n";
    }
    return out;
}

// Prefixes the recap when the model history is fresh but the chat is not, as after a restart or a
// change of provider. The count is read in a block of its own because Recap takes the same lock.
std::string Agent::FirstMessage(Conversation& conv, bool fresh, std::string_view text) {
    size_t n;
    {
        std::lock_guard l(conv.mu);
        n = conv.entries.size();
    }
    // The user entry of this turn is already in the history: more than one means earlier talk.
    if (!fresh || n <= 1) return std::string(text);
    return "Earlier in this project (recap):\n" + Recap(conv) + "\nNew request: " + std::string(text);
}

// The pointer stays valid for the agent's life, since tools_ is const.
const Tool* Agent::FindTool(std::string_view name) const {
    for (auto& t : tools_)
        if (t.name == name) return &t;
    return nullptr;
}

// Drops units that are not above zero and writes no line when neither units nor a positive cost
// remain, so a reply without usage leaves no trace in the ledger.
void RecordUsage(TurnInput& t, std::string engine, std::string model, Units units, std::optional<double> cost) {
    std::erase_if(units, [](const auto& u) { return !(u.second > 0); });
    const auto& ledger = t.agent.Deps().ledger;
    if (!ledger || (units.empty() && !(cost.value_or(0) > 0))) return;
    (void)ledger->Record(
        {.project = t.project, .engine = std::move(engine), .model = std::move(model), .units = std::move(units)},
        CurrentAsker(), "done", true, cost);  // a failed write loses one line, never the turn
}

Error TurnCapReached(const TurnInput& t) {
    return Error::Message(codes::kBudgetExceeded, fmt::format("turn cap: cap {:.2f} {} reached", t.settings.budget.turn,
                                                              t.settings.budget.currency));
}

Result<> TurnBudgetLeft(TurnInput& t) {
    const auto& ledger = t.agent.Deps().ledger;
    if (!ledger) return {};
    double left = ledger->TurnRemaining(CurrentAsker().turn);
    // Negative and positive remainders both let the turn go on; a remainder of exactly 0 stops it.
    if (left < 0 || left > 0) return {};
    return std::unexpected(TurnCapReached(t));
}

// Failures come back as text with the error flag set instead of ending the turn, so the model can
// react to them. A parked call is not an error: the model is told to carry on.
Agent::Executed Agent::Execute(std::string_view project, Conversation& conv, std::string_view name,
                               const json::Value& input) {
    const Tool* tool = FindTool(name);
    if (!tool) return {"error: unknown tool " + std::string(name), true};
    std::string in = InputForChat(input.IsNull() ? json::Value::MakeObject() : input);
    if (tool->paid && tool->paid(deps_, project, input)) {
        std::string id = NewID("ap");
        auto quote = QuoteFor(deps_, *tool, project, input);
        {
            // Stored before its card is shown, so an approval given at once finds the call. It
            // keeps the full input; the card shows the shortened one.
            std::lock_guard l(conv.mu);
            conv.pending[id] = {.id = id, .tool = tool->name, .input = input, .created = Time::Now()};
        }
        Add(project, conv,
            {.role = "approval", .text = "waiting", .tool = tool->name, .input = in, .pending = id, .quote = quote});
        return {std::string(kWaiting) + id + "). Tell the user and continue with other work." + CostNote(quote), false};
    }
    auto r = tool->run(deps_, project, input);
    if (!r) {
        std::string text = "error: " + r.error().text;
        Add(project, conv, {.role = "tool", .text = text, .tool = tool->name, .input = in});
        return {text, true};
    }
    Add(project, conv, {.role = "tool", .text = CutForChat(*r), .tool = tool->name, .input = in});
    return {CutForModel(*r), false};
}

Result<std::string> Agent::Approve(std::string_view project, std::string_view id, bool ok) {
    auto conv = Session(project);
    std::optional<PendingCall> call;
    Time asked;  // the card of the call, found again after the run
    {
        std::lock_guard l(conv->mu);
        if (auto it = conv->pending.find(std::string(id)); it != conv->pending.end()) {
            call = std::move(it->second);
            // Removed under the lock, so a second approval of the same id finds no call and the
            // tool runs once.
            conv->pending.erase(it);
        }
        // Also a stale entry (from before a restart or a reset) shows the decision.
        for (auto& e : conv->entries) {
            if (e.pending.empty() || e.pending != id) continue;
            e.pending.clear();
            e.text = ok ? "approved" : "refused";
            asked = e.at;
            ++conv->version;
        }
    }
    if (!call) return Fail(codes::kApprovalNotFound);
    Save(project, *conv);
    if (!ok) return std::string();
    const Tool* tool = FindTool(call->tool);
    if (!tool) return Fail(codes::kToolUnknown);
    // The approved call gets a change group of its own, as the turn that asked for it may be long
    // over.
    ActorScope actor({.kind = "assistant", .detail = deps_.cfg->Get().agentProvider, .group = NewID("t")});
    auto r = tool->run(deps_, project, call->input);
    if (!r) {
        // Approved but not run (a cap passed since the request, a key removed): the card says
        // so, and the chat keeps the reason under it.
        {
            std::lock_guard l(conv->mu);
            // The card is searched for again because the lock was released during the run and
            // entries may have grown or been cleared. Its pending id is already blank, so time,
            // tool and text identify it.
            for (auto& e : conv->entries)
                if (e.role == "approval" && e.at == asked && e.tool == call->tool && e.text == "approved") {
                    e.text = "failed";
                    ++conv->version;
                }
        }
        Add(project, *conv, {.role = "error", .text = r.error().text, .tool = call->tool});
    }
    return r;
}

Result<> Agent::RunTurn(const TurnContext& ctx, const std::string& project, Conversation& conv,
                        const std::string& text) {
    Settings s = deps_.cfg->Get();
    // Holding this pointer keeps the histories alive through the turn, even if Reset gives the
    // conversation new ones; the driver works on a plain reference to them.
    std::shared_ptr<ModelHistories> histories;
    {
        std::lock_guard l(conv.mu);
        histories = conv.histories;
    }
    // The lists were built under another provider, so they are emptied; the chat entries stay and
    // can feed a recap.
    if (histories->provider != s.agentProvider) {
        histories->chat.clear();
        histories->messages.clear();
        histories->provider = s.agentProvider;
    }
    TurnInput in{*this, ctx, project, conv, *histories, text, s};

    const Provider& provider = ProviderOf(s.agentProvider);
    TurnDriver driver;
    {
        std::lock_guard l(mu_);
        // The row number is the distance from the start of the table, so ProviderOf must return a
        // reference into Providers(), not to a copy. The driver is copied so that SetDriver cannot
        // replace it during the call.
        driver = drivers_[static_cast<size_t>(&provider - Providers().data())];
    }
    // Calling an empty std::function would throw std::bad_function_call.
    if (!driver) return Fail(codes::kProviderUnavailable, provider.id);
    return driver(in);
}

}  // namespace studio
