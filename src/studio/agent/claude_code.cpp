#include "studio/agent/claude_code.h"

#include <map>
#include <optional>

#include "studio/agent/chat_completions.h"
#include "studio/core/codes.h"
#include "studio/core/fs.h"
#include "studio/core/process.h"
#include "studio/core/strings.h"
#include "studio/platform/dirs.h"
#include "studio/platform/executable.h"
#include "studio/projects/project_store.h"

namespace studio {
namespace fsys = std::filesystem;

namespace {

using json::Value;

constexpr size_t kStderrKept = 64 << 10;               // only the first 500 bytes are ever shown
constexpr std::chrono::milliseconds kStopGrace{3000};  // between SIGTERM and SIGKILL

std::string head(std::string_view s) { return std::string(s.substr(0, kClaudeErrorBytes)); }

// What the tool's result says the turn used: its cost in USD, when given, and its tokens.
struct TurnUsage {
    std::string model;
    Units units;
    std::optional<double> usd;
};

// Adds the tokens of a usage: input with cache writes, cached reads, output; the result's
// modelUsage spells the same counts in camel case.
void addTokens(Units& units, const Value& u, bool camel = false) {
    units["token-in"] += u[camel ? "inputTokens" : "input_tokens"].Number() +
                         u[camel ? "cacheCreationInputTokens" : "cache_creation_input_tokens"].Number();
    units["token-cached"] += u[camel ? "cacheReadInputTokens" : "cache_read_input_tokens"].Number();
    units["token-out"] += u[camel ? "outputTokens" : "output_tokens"].Number();
}

// The tokens of every model the turn used (modelUsage, which a result at the spending limit
// fills while its usage stays empty), else those of the usage.
TurnUsage usageOf(const Value& result, std::string model) {
    TurnUsage out{.model = std::move(model)};
    for (auto& [name, u] : result["modelUsage"].Members()) {
        if (out.model.empty()) out.model = name;
        addTokens(out.units, u, true);
    }
    if (out.units.empty()) addTokens(out.units, result["usage"]);
    if (const Value& c = result["total_cost_usd"]; c.IsNumber()) out.usd = c.Number();
    return out;
}

// What one turn reads from the event stream.
class Events {
  public:
    Events(TurnInput& t, fsys::path sessionFile, std::string resumed)
        : t_(t), sessionFile_(std::move(sessionFile)), written_(std::move(resumed)) {}

    void Line(std::string_view line) {
        auto v = json::ParseExact(line);
        if (!v || !v->IsObject()) return;  // a warning the tool printed, or a cut line
        const std::string& type = (*v)["type"].Str();
        // What the turn used counts even when it was stopped meanwhile.
        if (type == "system" && (*v)["subtype"].Str() == "init") model_ = (*v)["model"].Str();
        if (type == "result") usage_ = usageOf(*v, model_);
        if (type == "assistant")
            if (const Value& m = (*v)["message"]; m["usage"].IsObject() && !m["id"].Str().empty())
                replies_[m["id"].Str()] = m["usage"];
        if (t_.ctx.Ended()) return;  // stopped: the chat keeps what was read before
        if (const std::string& id = (*v)["session_id"].Str(); !id.empty() && id != written_) {
            // Rewritten as the id changes, so that the next turn resumes the newest conversation.
            if (MakeDirs(sessionFile_.parent_path(), 0755) && WriteFileAtomic(sessionFile_, id, 0600)) written_ = id;
        }
        if (type == "result" && (*v)["subtype"].Str() == "error_max_budget_usd") {
            budgetReached_ = true;
        } else if (type == "result" && (*v)["is_error"].Boolean()) {
            const std::string& result = (*v)["result"].Str();
            error_ = result.empty() ? (*v)["subtype"].Str() : result;
        } else if (type == "assistant") {
            for (auto& item : (*v)["message"]["content"].Items())
                if (item["type"].Str() == "text" && !TrimSpace(item["text"].Str()).empty())
                    t_.agent.Add(t_.project, t_.conv, {.role = "assistant", .text = item["text"].Str()});
        }
    }
    const std::optional<std::string>& Error() const { return error_; }
    // What the result reported; without one (a turn stopped before its end), the tokens of the
    // replies read, whose output counts are those of each reply's start: an underestimate.
    std::optional<TurnUsage> Usage() const {
        if (usage_ || replies_.empty()) return usage_;
        TurnUsage u{.model = model_};
        for (const auto& [_, r] : replies_) addTokens(u.units, r);
        return u;
    }
    bool BudgetReached() const { return budgetReached_; }

  private:
    TurnInput& t_;
    fsys::path sessionFile_;
    std::string written_;  // the id the resume file holds
    std::optional<std::string> error_;
    std::string model_;  // as the init event names it
    std::optional<TurnUsage> usage_;
    std::map<std::string, Value> replies_;  // the usage of each reply, by message id
    bool budgetReached_ = false;            // the tool ended the turn at the spending limit it was given
};

// Splits standard output into lines. A line over the limit ends the reading of events; the rest
// of the output is still drained so that the tool never blocks on a full pipe.
class LineReader {
  public:
    explicit LineReader(Events& events) : events_(events) {}
    void Feed(std::string_view chunk) {
        if (!reading_) return;
        buf_.append(chunk);
        size_t start = 0;
        for (;;) {
            size_t nl = buf_.find('\n', scanned_);
            if (nl == std::string::npos) {
                scanned_ = buf_.size();
                break;
            }
            if (nl - start > kClaudeMaxLine) return stop();
            events_.Line(std::string_view(buf_).substr(start, nl - start));
            start = scanned_ = nl + 1;
        }
        buf_.erase(0, start);
        scanned_ -= start;
        if (buf_.size() > kClaudeMaxLine) stop();
    }
    void End() {
        if (reading_ && !buf_.empty()) events_.Line(buf_);
        stop();
    }

  private:
    void stop() {
        reading_ = false;
        std::string().swap(buf_);
    }
    Events& events_;
    std::string buf_;
    size_t scanned_ = 0;  // buf_ before this holds no line feed
    bool reading_ = true;
};

}  // namespace

std::string ClaudeMcpConfig(const fsys::path& command) {
    Value server = Value::MakeObject({{"args", Value::MakeArray({"--mcp"})},
                                      {"command", command.string()},
                                      {"env", Value::MakeObject({{"ORVALIS_APPROVAL", "1"}})}});
    return Value::MakeObject({{"mcpServers", Value::MakeObject({{"orvalis", std::move(server)}})}}).Dump();
}

std::string ClaudeAppendedPrompt(std::string_view project) {
    return std::string(SystemPrompt()) + "\n\nThe current project id is \"" + std::string(project) +
           "\": pass it as `project` to every Orvalis tool. Use only the Orvalis tools.";
}

std::vector<std::string> ClaudeArgs(const fsys::path& mcpConfig, std::string_view project, std::string_view resume,
                                    std::optional<double> maxBudgetUsd) {
    std::vector<std::string> args = {"-p",
                                     "--output-format",
                                     "stream-json",
                                     "--verbose",
                                     "--mcp-config",
                                     mcpConfig.string(),
                                     "--strict-mcp-config",
                                     "--allowedTools",
                                     "mcp__orvalis",
                                     "--append-system-prompt",
                                     ClaudeAppendedPrompt(project)};
    if (auto id = TrimSpace(resume); !id.empty()) {
        args.emplace_back("--resume");
        args.emplace_back(id);
    }
    if (maxBudgetUsd) {
        args.emplace_back("--max-budget-usd");
        args.emplace_back(fmt::format("{:.6f}", *maxBudgetUsd));
    }
    return args;
}

std::vector<std::string> ClaudeEnv(const std::vector<std::string>& environ) {
    std::vector<std::string> env;
    for (auto& e : environ)
        // The tool uses the user's own login; an earlier ORVALIS_APPROVAL would shadow ours.
        if (!e.starts_with("ANTHROPIC_API_KEY=") && !e.starts_with("ANTHROPIC_AUTH_TOKEN=") &&
            !e.starts_with("ORVALIS_APPROVAL="))
            env.push_back(e);
    env.emplace_back("ORVALIS_APPROVAL=1");
    return env;
}

Result<> ClaudeCodeTurn(TurnInput& t, const ClaudeCodeOptions& opts) {
    fsys::path claude = ClaudeExecutable();
    if (claude.empty()) return Fail(codes::kClaudeCodeMissing);
    fsys::path dir = TRY(t.agent.Deps().projects->Dir(t.project));

    fsys::path self = opts.mcpCommand.empty() ? ExecutablePath() : opts.mcpCommand;
    if (self.empty()) return FailMessage(codes::kExecutableUnknown, "the path of the running program cannot be found");
    fsys::path config = SupportDir() / kClaudeMcpConfigFile;
    TRY(MakeDirs(config.parent_path()));
    TRY(WriteFileAtomic(config, ClaudeMcpConfig(self), 0600));

    // The tool keeps the turn within its cap itself, in USD, the only currency it counts in: a
    // cap in another currency cannot be handed over, and such a turn's cost is only recorded.
    std::optional<double> maxBudget;
    if (t.settings.budget.turn > 0 && t.settings.budget.currency == "USD") {
        TRY(TurnBudgetLeft(t));
        const auto& ledger = t.agent.Deps().ledger;
        if (double left = ledger ? ledger->TurnRemaining(CurrentAsker().turn) : -1; left > 0) maxBudget = left;
    }

    fsys::path sessionFile = dir / ".studio" / kClaudeSessionFile;
    std::string resume = ReadFile(sessionFile).value_or("");
    Events events(t, sessionFile, std::string(TrimSpace(resume)));
    LineReader lines(events);
    // Stop and the time limit fire the turn's signal: the tool is asked to end (it then ends the
    // commands it runs in sessions of their own, beyond the reach of its group), and its group is
    // killed after the grace.
    // The message travels on standard input: as an argument, one that begins with "-" would be
    // read as an option, and one over 128 KiB could not be passed at all.
    Captured run = TRY(RunCapture({.program = claude,
                                   .args = ClaudeArgs(config, t.project, resume, maxBudget),
                                   .env = ClaudeEnv(Environ()),
                                   .cwd = dir},
                                  {.input = t.text,
                                   .cancel = &t.ctx.Done(),
                                   .termGrace = kStopGrace,
                                   .maxOutput = kStderrKept,
                                   .onOutput = [&](std::string_view chunk) { lines.Feed(chunk); },
                                   .untilExit = true}));
    lines.End();
    if (auto u = events.Usage()) {
        // The reported cost is in USD: a budget in another currency prices the tokens instead.
        std::optional<double> cost = t.settings.budget.currency == "USD" ? u->usd : std::nullopt;
        RecordUsage(t, "claude-code", u->model, u->units, cost);
    }

    if (events.BudgetReached()) return std::unexpected(TurnCapReached(t));
    if (events.Error()) return FailMessage(codes::kClaudeCodeError, head(*events.Error()));
    if (t.ctx.Ended()) {
        // A stop is the user's choice; the time limit is reported like the other providers do.
        if (Error e = t.ctx.Err(); e.Is(codes::kAgentTimeout)) return std::unexpected(e);
        return {};
    }
    if (run.status.Ok()) return {};
    std::string why(TrimSpace(run.err));
    return FailMessage(codes::kClaudeCodeError, head(why.empty() ? run.status.Describe() : why));
}

}  // namespace studio
