// The multipart reader: no crash, and however the same body is cut into reads, the same parts
// come out with the same bytes and the same outcome; no byte is handed on outside a part.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "studio/http/multipart.h"

namespace {

using namespace studio;
using namespace studio::http;

struct Part {
    std::string head, data;
    bool ended = false;
    bool operator==(const Part&) const = default;
};

class Recorder : public PartHandler {
  public:
    Result<> Begin(const PartHeader& p) override {
        if (!parts.empty() && !parts.back().ended) std::abort();  // a part begun inside another
        std::string head = p.name + "\n" + p.fileName;
        for (auto& [k, v] : p.headers.All()) head += "\n" + k + ": " + v;
        parts.push_back({head, "", false});
        return {};
    }
    Result<> Data(std::string_view b) override {
        if (parts.empty() || parts.back().ended) std::abort();  // bytes outside a part
        parts.back().data += b;
        return {};
    }
    Result<> End() override {
        if (parts.empty() || parts.back().ended) std::abort();
        parts.back().ended = true;
        return {};
    }
    std::vector<Part> parts;
};

std::string outcome(const Result<>& r) { return r ? "ok" : r.error().text; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    std::string boundary = in.ConsumeBool() ? "----orvalisXyZ" : in.ConsumeRandomLengthString(80);
    if (auto b = MultipartBoundary("multipart/form-data; boundary=\"" + boundary + "\""); b) boundary = *b;
    else if (boundary.empty()) return 0;
    std::vector<size_t> cuts;
    for (int n = in.ConsumeIntegralInRange(0, 16); n > 0; --n) cuts.push_back(in.ConsumeIntegralInRange<size_t>(1, 64));
    const std::string body = in.ConsumeRemainingBytesAsString();

    // Reference: the whole body in one piece.
    Recorder whole;
    MultipartParser parser(boundary, whole);
    auto fed = parser.Feed(body);
    std::string want = outcome(fed ? parser.Finish() : fed);

    // The same body through the request's reader, in pieces of the chosen sizes (repeated).
    Request req;
    req.body = [&](const BodyChunk& chunk) -> Result<> {
        size_t at = 0, k = 0;
        while (at < body.size()) {
            size_t n = cuts.empty() ? 1 : cuts[k++ % cuts.size()];
            n = std::min(n, body.size() - at);
            if (!chunk(std::string_view(body).substr(at, n))) return {};
            at += n;
        }
        return {};
    };
    Recorder pieces;
    std::string got = outcome(ReadMultipart(req, boundary, body.size() + 1, pieces));
    if (got != want || (want == "ok" && pieces.parts != whole.parts)) {
        std::fprintf(stderr, "outcome whole: %s, in pieces: %s; parts %zu vs %zu\n", want.c_str(), got.c_str(),
                     whole.parts.size(), pieces.parts.size());
        std::abort();
    }
    if (want == "ok")
        for (auto& p : whole.parts)
            if (!p.ended) std::abort();  // a finished body leaves no part open
    return 0;
}
