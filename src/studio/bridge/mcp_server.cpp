/*
 * Answers JSON-RPC lines read from one descriptor and writes the replies to another. Serve cuts
 * the input into lines and Handle picks the answer; only tools/call leaves the process, through
 * callTool, which gets the studio's address from appBase and posts the arguments there. The
 * helpers at the top cut the id out of the raw text, so that it is echoed without passing through
 * a number type. The state that changes between lines is studio_: appBase fills it after a proven
 * probe, and a dead process, a failed send or a missing proof clears it. Lines are handled one
 * after another, so a long call holds up those behind it.
 */
#include "studio/bridge/mcp_server.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "studio/agent/chat.h"
#include "studio/core/fd.h"
#include "studio/agent/chat_completions.h"
#include "studio/agent/tool.h"
#include "studio/app/server_info.h"
#include "studio/bridge/tool_endpoint.h"
#include "studio/core/fs.h"
#include "studio/core/json.h"
#include "studio/core/strings.h"
#include "studio/net/http_client.h"

namespace studio {
namespace {

using json::Value;

constexpr std::string_view kProtocolVersion = "2025-06-18";
constexpr std::string_view kInstructionsLead =
    "Orvalis is the user's local AI video studio. Use list_projects to pick a project, get_project to read it, "
    "then the tools to write the bible, shots, start images, renders, audio and the edit. Long renders run as jobs: "
    "check them with job_status. ";
constexpr std::string_view kNotRunning = "Orvalis is not running and could not be opened";
constexpr size_t kReadBuffer = 1 << 20;

// Where a value starts and ends in valid JSON text, so that an id goes back exactly as it came
// (1.0 stays 1.0, a 30-digit number is not rounded).
size_t skipString(std::string_view s, size_t i) {
    // `i` stands on the opening quote, so the scan starts one past it.
    for (++i; i < s.size(); ++i) {
        if (s[i] == '\\') ++i;
        else if (s[i] == '"') return i + 1;
    }
    // Without a closing quote the end of the text is given, which keeps the callers' substr in
    // range.
    return s.size();
}
size_t skipSpace(std::string_view s, size_t i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    return i;
}
size_t skipValue(std::string_view s, size_t i) {
    if (i >= s.size()) return i;
    if (s[i] == '"') return skipString(s, i);
    if (s[i] == '{' || s[i] == '[') {
        // Both kinds of bracket share one counter, which is enough because the text has already
        // been parsed. In {"k":[1,"}"]} the depth goes 1, 2, 1, 0 and the result is 13, one past
        // the last brace; the brace inside the string is jumped over and not counted.
        int depth = 0;
        while (i < s.size()) {
            char c = s[i];
            if (c == '"') {
                i = skipString(s, i);
                continue;
            }
            if (c == '{' || c == '[') ++depth;
            if (c == '}' || c == ']') {
                if (--depth == 0) return i + 1;
            }
            ++i;
        }
        return i;
    }
    // Numbers, true, false and null have no closing mark, so they end before the next delimiter:
    // 1.50, stops at the comma and leaves 1.50.
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != ' ' && s[i] != '\t' && s[i] != '\n' &&
           s[i] != '\r')
        ++i;
    return i;
}

// The raw text of a top-level member of an object already known to be valid JSON; the last one
// when the key repeats, as the decoder keeps.
std::optional<std::string_view> rawMember(std::string_view obj, std::string_view key) {
    std::optional<std::string_view> found;
    size_t i = skipSpace(obj, 0);
    if (i >= obj.size() || obj[i] != '{') return found;
    i = skipSpace(obj, i + 1);
    while (i < obj.size() && obj[i] == '"') {
        size_t end = skipString(obj, i);
        auto name = json::ParseExact(obj.substr(i, end - i));
        i = skipSpace(obj, end);
        if (i >= obj.size() || obj[i] != ':') break;
        size_t start = skipSpace(obj, i + 1);
        // A nested value is stepped over whole, so {"params":{"id":3},"id":4} gives 4 and never
        // looks at the inner id.
        size_t stop = skipValue(obj, start);
        if (name && name->Str() == key) found = obj.substr(start, stop - start);
        i = skipSpace(obj, stop);
        // After a comma this lands on the next key's quote; at the closing brace nothing moves and
        // the loop ends.
        if (i < obj.size() && obj[i] == ',') i = skipSpace(obj, i + 1);
    }
    return found;
}

// The raw text without the white space between its tokens, as every reply line is written;
// strings and number literals stay exactly as they came.
std::string compact(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size();) {
        if (raw[i] == '"') {
            size_t end = skipString(raw, i);
            out.append(raw.substr(i, end - i));
            i = end;
        } else {
            // Line feeds between tokens must go too: one left in an id would split the reply into
            // two lines.
            if (raw[i] != ' ' && raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') out.push_back(raw[i]);
            ++i;
        }
    }
    return out;
}

// `id` is pasted in as JSON text, not quoted or escaped, so callers pass either a raw member or
// the word null.
std::string success(std::string_view id, const Value& result) {
    return fmt::format(R"({{"id":{},"jsonrpc":"2.0","result":{}}})", id, SortedJSON(result));
}
// The message goes through a Value because it can hold the client's own method name, whose quotes
// must be escaped.
std::string failure(std::string_view id, int code, std::string_view message) {
    Value err = Value::MakeObject({{"code", code}, {"message", Value(message)}});
    return fmt::format(R"({{"error":{},"id":{},"jsonrpc":"2.0"}})", SortedJSON(err), id);
}

// A tool that fails is still a JSON-RPC success: the failure is told by isError inside the result,
// where the client's model can read it.
Value toolResult(std::string_view text, bool isError) {
    Value item = Value::MakeObject({{"text", Value(text)}, {"type", "text"}});
    return Value::MakeObject({{"content", Value::MakeArray({std::move(item)})}, {"isError", isError}});
}

Value toolList() {
    Value tools = Value::MakeArray();
    for (auto& t : McpTools(AgentTools())) tools.Push(json::ToValue(t));
    return Value::MakeObject({{"tools", std::move(tools)}});
}

}  // namespace

Result<> McpServer::Serve(int in, int out) {
    std::string buf(kReadBuffer, '\0');
    std::string line;  // the part of a line read so far; a line may be longer than the buffer
    auto handle = [&](std::string_view text) -> Result<> {
        std::string reply = Handle(text);
        // An empty reply writes nothing at all, not even a line feed.
        if (reply.empty()) return {};
        reply += '\n';
        return WriteAll(out, reply, "stdout");
    };
    for (;;) {
        ssize_t n = ReadSome(in, buf.data(), buf.size());
        if (n < 0) return Fail(SysError("read", "stdin", errno));
        if (n == 0) break;
        std::string_view chunk(buf.data(), static_cast<size_t>(n));
        // With "x" kept from the last read, the chunk "a\nb" handles "xa" and leaves "b".
        for (size_t nl; (nl = chunk.find('\n')) != std::string_view::npos; chunk.remove_prefix(nl + 1)) {
            line.append(chunk.substr(0, nl));
            auto r = handle(line);
            line.clear();
            if (!r) return r;
        }
        // The rest must be copied before the next read, which overwrites the buffer that `chunk`
        // looks into.
        line.append(chunk);
    }
    if (!line.empty()) return handle(line);
    return {};
}

std::string McpServer::Handle(std::string_view text) {
    // This also takes off the carriage return of a line ended by CR LF.
    text = TrimSpace(text);
    if (text.empty()) return {};
    auto v = json::ParseExact(text);
    const Value* method = v ? v->Find("method") : nullptr;
    // The id is null here even if the line had one, as in {"id":6,"method":42}. A batch array ends
    // here too.
    if (!v || !v->IsObject() || (method && !method->IsString())) return failure("null", -32700, "parse error");
    // Presence is what counts: "id":null is a request and gets a reply with a null id.
    auto rawID = rawMember(text, "id");
    if (!rawID) return {};  // a notification: no reply, no action
    const std::string id = compact(*rawID);
    // A request without a method becomes an empty name and falls through to "method not found".
    const std::string name = method ? method->Str() : "";
    // The version the client asks for is not read; the reply names this server's own.
    if (name == "initialize") {
        Value info = Value::MakeObject({{"name", "orvalis"}, {"version", Value(opts_.version)}});
        return success(id, Value::MakeObject({
                               {"capabilities", Value::MakeObject({{"tools", Value::MakeObject()}})},
                               {"instructions", Value(std::string(kInstructionsLead) + std::string(SystemPrompt()))},
                               {"protocolVersion", Value(kProtocolVersion)},
                               {"serverInfo", std::move(info)},
                           }));
    }
    if (name == "ping") return success(id, Value::MakeObject());
    if (name == "tools/list") return success(id, toolList());
    if (name == "tools/call") {
        const Value* params = v->Find("params");
        const Value* tool = params && params->IsObject() ? params->Find("name") : nullptr;
        const Value* args = params && params->IsObject() ? params->Find("arguments") : nullptr;
        if (!tool || !tool->IsString() || tool->Str().empty())
            return failure(id, -32602, "invalid params: `name` must be the name of a tool");
        if (args && !args->IsNull() && !args->IsObject())
            return failure(id, -32602, "invalid params: `arguments` must be an object");
        // callTool gives finished JSON text, so it is pasted in here; success() would need a
        // Value. Null or absent arguments are sent as an empty object.
        return fmt::format(R"({{"id":{},"jsonrpc":"2.0","result":{}}})", id,
                           callTool(tool->Str(), args && args->IsObject() ? *args : Value::MakeObject()));
    }
    return failure(id, -32601, "method not found: " + name);
}

std::string McpServer::callTool(const std::string& name, const Value& args) {
    auto result = [](std::string_view text, bool isError) { return SortedJSON(toolResult(text, isError)); };

    auto found = appBase();
    if (!found) return result(found.error().text, true);
    const std::string base = found->base, token = found->token;
    // A new nonce for each request ties the proof to this very exchange.
    const std::string nonce = NewNonce();
    net::Request req{.method = "POST", .url = base + "/api/tools/" + PathEscape(name)};
    req.headers = {{"X-Studio", "1"},
                   {"Content-Type", "application/json"},
                   {"Host", base.substr(7)},
                   {std::string(kNonceHeader), nonce}};
    if (opts_.approval) req.headers.push_back({"X-Studio-Approval", "1"});
    req.body = args.Dump();
    req.timeout = opts_.callLimit;
    auto rep = net::Send(req);
    if (!rep) {
        studio_.reset();  // a restarted studio is found again on the next call
        return result(rep.error().text, true);
    }
    // Whatever answers without the proof is not the studio (it died, and another program took
    // its port): nothing it says reaches the client.
    if (!ProofHolds(token, nonce, rep->body, rep->HeaderValue(kProofHeader))) {
        studio_.reset();
        return result(fmt::format("{} is not Orvalis: the reply was dropped", base), true);
    }
    // The studio has proven itself by now, so a refusal keeps the address and hands over its whole
    // body as the error text.
    if (rep->status != 200) return result(rep->body, true);
    auto v = json::ParseExact(rep->body);
    // A body that is no object, or whose `result` is neither a string nor null, is passed on
    // unchanged; only a string result is unwrapped.
    if (!v || !v->IsObject()) return result(rep->body, false);
    const Value* text = v->Find("result");
    if (text && !text->IsString() && !text->IsNull()) return result(rep->body, false);
    return result(text ? text->Str() : "", false);
}

std::optional<McpServer::Found> McpServer::probe() {
    auto file = ReadFile(opts_.serverFile);
    if (!file) return std::nullopt;
    auto info = json::ParseExact(*file);
    if (!info || !info->IsObject()) return std::nullopt;
    const Value& port = (*info)["port"];
    // Zero must be refused below: kill(0, 0) asks about the caller's own process group and would
    // succeed.
    const Value& pid = (*info)["pid"];
    const Value& token = (*info)["token"];
    if (!port.IsInt() || port.Integer() <= 0 || port.Integer() > 65535) return std::nullopt;
    // The studio named is gone (a crash leaves the file behind): nobody on its port is it.
    if (!pid.IsInt() || pid.Integer() <= 0 || pid.Integer() > INT32_MAX ||
        ::kill(static_cast<pid_t>(pid.Integer()), 0) != 0)
        return std::nullopt;
    if (!token.IsString() || token.Str().empty()) return std::nullopt;
    std::string host = fmt::format("127.0.0.1:{}", port.Integer());
    std::string nonce = NewNonce();
    // The token is not sent: the nonce goes out, and the answer has to show that it knows the
    // token.
    net::Request req{.method = "GET",
                     .url = "http://" + host + "/api/tools",
                     .headers = {{"Host", host}, {std::string(kNonceHeader), nonce}}};
    req.timeout = opts_.probeLimit;
    auto rep = net::Send(req);
    if (!rep || rep->status != 200) return std::nullopt;
    if (!ProofHolds(token.Str(), nonce, rep->body, rep->HeaderValue(kProofHeader))) return std::nullopt;
    return Found{.base = "http://" + host, .token = token.Str(), .pid = static_cast<pid_t>(pid.Integer())};
}

Result<McpServer::Found> McpServer::appBase() {
    // A studio that has died since is looked for again before its port hears any arguments.
    if (studio_ && ::kill(studio_->pid, 0) != 0) studio_.reset();
    if (studio_) return *studio_;
    auto found = probe();
    if (!found) {
        // The launch happens at most once per call. By default 60 probes follow with 500 ms before
        // each, 30 s of waiting plus the time the probes take.
        if (opts_.launch) opts_.launch();
        for (int i = 0; i < opts_.probes && !found; ++i) {
            std::this_thread::sleep_for(opts_.probeGap);
            found = probe();
        }
    }
    if (!found) return Fail(std::string(kNotRunning));
    studio_ = *found;
    return *studio_;
}

}  // namespace studio
