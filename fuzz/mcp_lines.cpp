// The MCP server's line framing and request decoding: no crash; every reply is one line of JSON
// with "jsonrpc": "2.0" and the request's id as it came (null for a request that cannot be
// read); and serving a stream cut into reads of
// any size writes exactly the replies of its lines taken one by one.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "studio/bridge/mcp_server.h"
#include "studio/core/json.h"

namespace {

using namespace studio;

[[noreturn]] void die(const std::string& what, std::string_view line, std::string_view reply) {
    std::fprintf(stderr, "%s\nline: %.*s\nreply: %.*s\n", what.c_str(), static_cast<int>(line.size()), line.data(),
                 static_cast<int>(reply.size()), reply.data());
    std::abort();
}

McpOptions options() {
    // No studio to find: tool calls fail at once with the "not running" text.
    return McpOptions{
        .serverFile = "/nonexistent/orvalis-fuzz/server.json", .launch = [] {}, .probes = 0, .version = "fuzz"};
}

void checkReply(std::string_view line, const std::string& reply) {
    if (reply.empty()) return;
    if (reply.find('\n') != std::string::npos) die("reply spans lines", line, reply);
    auto v = json::ParseExact(reply);
    if (!v || !v->IsObject()) die("reply is not a JSON object", line, reply);
    if ((*v)["jsonrpc"].Str() != "2.0") die("reply without jsonrpc 2.0", line, reply);
    if (!v->Contains("id")) die("reply without id", line, reply);
    if (v->Contains("result") == v->Contains("error")) die("reply needs one of result and error", line, reply);
    auto req = json::ParseExact(line);
    if (!req || !req->IsObject()) return;
    int ids = 0;
    for (auto& [k, _] : req->Members()) ids += k == "id";
    // A request that cannot be read has no id to answer with: null, as JSON-RPC says.
    const int64_t code = (*v)["error"]["code"].Integer();
    if (code == -32700 || code == -32600) {
        if (!(*v)["id"].IsNull()) die("unreadable request answered with an id", line, reply);
        return;
    }
    if (ids == 1 && !((*v)["id"] == (*req)["id"])) die("id changed", line, reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    std::vector<size_t> cuts;
    for (int n = in.ConsumeIntegralInRange(0, 8); n > 0; --n) cuts.push_back(in.ConsumeIntegralInRange<size_t>(1, 512));
    const std::string stream = in.ConsumeRemainingBytesAsString();

    // Line by line, as the framing should cut them.
    McpServer one(options());
    std::string want;
    size_t start = 0;
    for (;;) {
        size_t nl = stream.find('\n', start);
        std::string_view line =
            std::string_view(stream).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (nl != std::string::npos || !line.empty()) {
            std::string reply = one.Handle(line);
            checkReply(line, reply);
            if (!reply.empty()) want += reply + "\n";
        }
        if (nl == std::string::npos) break;
        start = nl + 1;
    }

    // The stream through Serve: packets keep the cut sizes, so each read returns one piece.
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0) std::abort();
    int out = memfd_create("mcp-out", 0);
    if (out < 0) std::abort();
    std::thread writer([&] {
        size_t at = 0, k = 0;
        while (at < stream.size()) {
            size_t n = std::min(cuts.empty() ? stream.size() : cuts[k++ % cuts.size()], stream.size() - at);
            n = std::min<size_t>(n, 64 * 1024);
            if (::write(sv[1], stream.data() + at, n) != static_cast<ssize_t>(n)) std::abort();
            at += n;
        }
        ::close(sv[1]);
    });
    McpServer served(options());
    auto r = served.Serve(sv[0], out);
    writer.join();
    ::close(sv[0]);
    if (!r) die("serve failed: " + r.error().text, stream, "");
    std::string got;
    char buf[65536];
    ::lseek(out, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(out, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    ::close(out);
    if (got != want) die("Serve and line-by-line replies differ", stream, got);
    return 0;
}
