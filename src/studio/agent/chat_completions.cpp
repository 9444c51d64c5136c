/*
 * Runs an assistant turn as a loop of HTTP requests to a chat-completions service. Each round
 * sends the system prompt, the stored history and the tool list, then reads the first choice of
 * the reply and adds it to the history. If the reply asks for tools, their results join the
 * history as tool messages and the next round sends them back; a reply without tool calls ends the
 * turn. The history outlasts the turn, while the agent separately receives the entries for the
 * chat.
 */
#include "studio/agent/chat_completions.h"

#include <fmt/format.h>

#include "studio/core/codes.h"
#include "studio/core/strings.h"
#include "studio/net/http_client.h"
#include "studio/services/model_hosts.h"

namespace studio {
namespace {

using json::Value;

// Tools such as get_project, list_media and job_status are named in this text, so renaming a tool
// means changing it here too.
constexpr std::string_view kSystemPrompt =
    "You are the director's assistant of a local AI video studio on a Mac (Apple Silicon). You help the user make "
    "films (ads, series, several minutes to hours) inside one project.\n"
    "\n"
    "How you work:\n"
    "- Read the project with get_project before acting; never invent file paths: use list_media.\n"
    "- A project may belong to an espace (a brand or client): reuse its shared characters, sets and style (paths "
    "starting with espace/) so every campaign looks the same.\n"
    "- Facts about a product, an app or a trade come from search_knowledge, never from memory; if the knowledge base "
    "has no answer, say so and ask for the document.\n"
    "- Templates: publicite (story, characters, animated shots, voice, music), tutoriel (screen recordings and "
    "captures from the knowledge base, zooms, highlights, subtitles, voice-over that follows the real steps), "
    "formation (chapters, demonstrations, diagrams, a recap at the end of each module), serie (episodes sharing one "
    "bible).\n"
    "- Keep a project bible (style, characters, sets with reference images) and reuse the same references in every "
    "image so faces, clothes, proportions and the room layout stay identical from shot to shot.\n"
    "- Start images must already show the action in progress, with large faces and realistic proportions. Shot "
    "prompts describe motion only and must respect physics: nothing appears, disappears or passes through a body; "
    "hands keep what they hold.\n"
    "- For continuity between consecutive shots, extract the last frame of the previous take (extract_frames with "
    "-0.05) and use it as the next start image when the camera does not cut.\n"
    "- Local engines share one GPU: queue jobs and report their ids; check them with job_status instead of waiting.\n"
    "- Cloud engines (openai, replicate, elevenlabs) cost money: the user approves each such call in the interface.\n"
    "- Answer in the user's language (French by default), briefly: what you did, what is running, what you need from "
    "them.";

constexpr int kMaxSteps = 24;
// Counts messages, not turns: a question, an answer with two tool calls, their two results and the
// final text make five.
constexpr size_t kMaxHistory = 60;
constexpr size_t kErrorBodyBytes = 500;

Value toolList(const std::vector<Tool>& tools) {
    Value out = Value::MakeArray();
    for (auto& t : tools) {
        Value params = Value::MakeObject({{"type", "object"}, {"properties", t.props}});
        // "required" is left out when no property is mandatory, rather than sent as an empty list.
        if (!t.required.empty()) {
            Value req = Value::MakeArray();
            for (auto& r : t.required) req.Push(r);
            params.Set("required", std::move(req));
        }
        out.Push(Value::MakeObject(
            {{"type", "function"},
             {"function",
              Value::MakeObject({{"name", t.name}, {"description", t.description}, {"parameters", params}})}}));
    }
    return out;
}

// The arguments stay JSON text here, as the protocol carries them; they are parsed only when the
// tool is about to run.
struct Call {
    std::string id, name, arguments;
};

// What is read of a reply: the first choice's content and tool calls. Nullopt when the body is not
// the expected JSON.
struct Answer {
    std::string content;
    std::vector<Call> calls;
    Units usage;
};
std::optional<Answer> readAnswer(std::string_view body) {
    // The exact parse also refuses a valid object followed by other text.
    auto v = json::ParseExact(body);
    if (!v || !v->IsObject()) return std::nullopt;
    const Value& choices = (*v)["choices"];
    if (!choices.IsArray() || choices.Items().empty()) return std::nullopt;
    const Value& msg = choices.Items()[0]["message"];
    if (!msg.IsObject()) return std::nullopt;
    Answer a;
    const Value& u = (*v)["usage"];
    a.usage = {{"token-in", u["prompt_tokens"].Number()}, {"token-out", u["completion_tokens"].Number()}};
    const Value& content = msg["content"];
    // Null content is normal for a reply made only of tool calls and leaves the text empty; any
    // other type that is not a string rejects the whole reply.
    if (content.IsString()) a.content = content.Str();
    else if (!content.IsNull()) return std::nullopt;
    const Value& calls = msg["tool_calls"];
    if (!calls.IsNull() && !calls.IsArray()) return std::nullopt;
    for (auto& c : calls.Items()) {
        if (!c.IsObject()) return std::nullopt;
        const Value& f = c["function"];
        const Value& args = f["arguments"];
        // Some servers send the arguments as an object rather than its text.
        a.calls.push_back({c["id"].Str(), f["name"].Str(),
                           args.IsString() ? args.Str()
                           : args.IsNull() ? ""
                                           : args.Dump()});
    }
    return a;
}

}  // namespace

std::string_view SystemPrompt() { return kSystemPrompt; }

std::string StripThink(std::string_view text) {
    std::string s(text);
    // Each pass removes the first block left. In "un <think>a</think> deux", open is 3 and close
    // is 11, so 11 + 8 - 3 = 16 characters go, 8 being the length of "</think>", and both spaces
    // around the block remain.
    for (size_t open; (open = s.find("<think>")) != std::string::npos;) {
        size_t close = s.find("</think>", open);
        if (close == std::string::npos) {
            s.erase(open);
            break;
        }
        s.erase(open, close + 8 - open);
    }
    return std::string(TrimSpace(s));
}

// Messages are added to the history as the turn advances and nothing takes them back, so after an
// error the next turn still sends them.
Result<> ChatCompletionsTurn(TurnInput& t, const ChatService& service) {
    auto& history = t.histories.chat;
    // Checked only between turns: 60 messages are kept, 61 are all dropped. Clearing everything
    // avoids a partial cut that would leave a tool message without the assistant message holding
    // its call id. It also makes history.empty() true below, so FirstMessage is told that the
    // conversation starts afresh.
    if (history.size() > kMaxHistory) history.clear();
    history.push_back(
        Value::MakeObject({{"role", "user"}, {"content", t.agent.FirstMessage(t.conv, history.empty(), t.text)}}));
    const Value tools = toolList(t.agent.Tools());

    for (int step = 0;; ++step) {
        // Tested before sending: the tools asked for by the 24th reply still run, then the turn
        // fails without a 25th request.
        if (step >= kMaxSteps) return Fail(codes::kAgentTooManySteps);
        Value messages = Value::MakeArray({Value::MakeObject({{"role", "system"}, {"content", kSystemPrompt}})});
        // The system prompt is not stored in the history, so clearing the history never loses it.
        for (auto& m : history) messages.Push(m);
        Value body = Value::MakeObject({{"model", service.model},
                                        {"messages", std::move(messages)},
                                        {"tools", tools},
                                        {"max_tokens", 4096},
                                        {"temperature", 0.3}});
        net::Request req{.method = "POST", .url = service.baseURL + "/chat/completions"};
        req.headers = {{"Content-Type", "application/json"}};
        if (!service.key.empty()) req.headers.push_back({"Authorization", "Bearer " + service.key});
        req.body = body.Dump();
        // This limit covers a single request, so a turn of several steps can last longer.
        req.timeout = t.agent.Limits().requestLimit;
        req.cancel = t.ctx.Done();
        req.caFile = service.caFile;
        if (service.maxReply) req.maxBody = service.maxReply;
        // Asked again before every request, since the previous reply of the same turn may have
        // used up the budget.
        if (t.settings.agentProvider == "openai") TRY(TurnBudgetLeft(t));
        auto rep = net::Send(req);
        if (!rep) {
            // A cancelled request or an oversized reply does not mean that the host is
            // unreachable, so those two errors keep their own code.
            bool transport = !rep.error().Is(codes::kCancelled) && !rep.error().Is(codes::kReplyTooLarge);
            if (transport && !service.hostName.empty())
                return std::unexpected(HostUnreachable(service.hostName, rep.error()));
            return std::unexpected(rep.error());
        }
        if (!rep->Ok())
            return Failf("{}{}: {}", codes::kLLMHTTPStatus.text, rep->status,
                         std::string_view(rep->body).substr(0, kErrorBodyBytes));
        auto answer = readAnswer(rep->body);
        if (!answer) return Fail(codes::kLLMBadResponse);
        // The local server costs nothing; an OpenAI-compatible service bills its tokens.
        if (t.settings.agentProvider == "openai") RecordUsage(t, "openai-chat", body["model"].Str(), answer->usage);

        std::string content = StripThink(answer->content);
        // The stored message has the reasoning removed, so it is not sent back. A reply made only
        // of reasoning is stored with empty content but adds no chat entry.
        Value assistant = Value::MakeObject({{"role", "assistant"}, {"content", content}});
        if (!answer->calls.empty()) {
            Value calls = Value::MakeArray();
            for (size_t i = 0; i < answer->calls.size(); ++i) {
                Call& c = answer->calls[i];
                // Some ids arrive empty, yet each result must name its call. The second call of
                // the third reply becomes "call_2_1". As c is a reference, the tool message below
                // uses the same id.
                if (c.id.empty()) c.id = fmt::format("call_{}_{}", step, i);
                calls.Push(Value::MakeObject(
                    {{"id", c.id},
                     {"type", "function"},
                     {"function", Value::MakeObject({{"name", c.name}, {"arguments", c.arguments}})}}));
            }
            assistant.Set("tool_calls", std::move(calls));
        }
        // Must come before the tool results: the protocol expects tool messages to follow the
        // assistant message that made the calls.
        history.push_back(std::move(assistant));
        if (!content.empty()) t.agent.Add(t.project, t.conv, {.role = "assistant", .text = content});
        if (answer->calls.empty()) return {};

        for (auto& c : answer->calls) {
            std::string result;
            auto args = json::ParseExact(c.arguments);
            // Bad arguments do not end the turn; the model gets the error as the tool's result and
            // can try again. The text "null" runs the tool with an empty object, while empty text
            // or an array such as [1] is refused.
            if (!args || !(args->IsObject() || args->IsNull())) {
                result = "error: arguments are not valid JSON";
            } else {
                Value input = args->IsNull() ? Value::MakeObject() : std::move(*args);
                result = t.agent.Execute(t.project, t.conv, c.name, input).text;
            }
            // Every call gets one tool message, whether it ran or not, because the service expects
            // an answer for each id.
            history.push_back(Value::MakeObject({{"role", "tool"}, {"tool_call_id", c.id}, {"content", result}}));
        }
    }
}

}  // namespace studio
