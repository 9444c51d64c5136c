#pragma once
// The assistant's tools: the fixed catalogue through which a language model reads and edits a
// project and starts jobs, and the loose reading of their arguments that every tool shares.
#include <cstdint>
#include <functional>
#include <optional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "studio/core/error.h"
#include "studio/core/json.h"
#include "studio/generate/generation_deps.h"
#include "studio/ledger/ledger.h"

namespace studio {

// What a tool reaches of the studio: the subsystems a generation request reaches, no more.
using ToolDeps = GenerationDeps;
struct Settings;

struct Tool {
    std::string name;
    std::string description;  // a prompt for the model, word for word
    json::Value props;        // property name -> schema, keys sorted
    std::vector<std::string> required;
    // Whether the call uses a paid cloud engine (by its input, the settings, or what the project
    // says, as for a shot's engine); a tool without one never waits for approval.
    std::function<bool(const ToolDeps& deps, std::string_view project, const json::Value& input)> paid;
    // The paid call as the ledger prices it, for the estimate the model and the approval card see.
    std::function<std::optional<Ledger::Call>(const ToolDeps& deps, std::string_view project, const json::Value& input)>
        price;
    // The result text for the model (mostly compact JSON), or the operation's error.
    std::function<Result<std::string>(const ToolDeps& deps, std::string_view project, const json::Value& input)> run;
};

// The thirteen tools, in the order they are offered to the model.
std::vector<Tool> AgentTools();

// What a paid call is estimated to cost and what the caps leave after it; none for a tool without
// a price or a ledger.
std::optional<Ledger::Quote> QuoteFor(const ToolDeps& deps, const Tool& tool, std::string_view project,
                                      const json::Value& input);
// " Estimated cost: 0.25 USD; left under the spending caps after it: 4.75 USD." (without the
// second part when no cap applies), for the model; empty without a quote.
std::string CostNote(const std::optional<Ledger::Quote>& q);

// Argument rules, the same for every tool and the tool endpoint:
// a number, or a text read as a number from its start; anything else 0.
double Num(const json::Value& input, std::string_view key);
// Num cut to a whole number (toward zero); values beyond the integer range saturate.
int64_t WholeNum(const json::Value& input, std::string_view key);
// The string elements of an array, trimmed, blank ones left out; anything else an empty list.
std::vector<std::string> Strs(const json::Value& input, std::string_view key);
// A string, trimmed; anything else empty.
std::string Text(const json::Value& input, std::string_view key);
// True only for the JSON literal true.
bool Flag(const json::Value& input, std::string_view key);

// The same rules applied to one value, as readers of the tool input tables (tool_inputs.h).
void ReadNum(const json::Value& v, double& out);
void ReadWholeNum(const json::Value& v, int64_t& out);
void ReadStrs(const json::Value& v, std::vector<std::string>& out);
void ReadText(const json::Value& v, std::string& out);
void ReadFlag(const json::Value& v, bool& out);
// The string members of an object, untrimmed; anything else an empty map.
void ReadTextMap(const json::Value& v, std::map<std::string, std::string>& out);

}  // namespace studio
