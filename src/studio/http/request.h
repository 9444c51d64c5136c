#pragma once
// The studio's own request and response types. Both transports (the TCP server and the desktop
// web view) translate into these, so every handler is written once.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "studio/core/error.h"

namespace studio::http {

// Header names compared without letter case; several values per name are kept in order.
class Headers {
  public:
    std::string Get(std::string_view name) const;  // first value, empty when absent
    bool Has(std::string_view name) const;
    void Set(std::string_view name, std::string_view value);  // replaces every value
    void Add(std::string_view name, std::string_view value);
    void Erase(std::string_view name);
    const std::vector<std::pair<std::string, std::string>>& All() const { return h_; }

  private:
    std::vector<std::pair<std::string, std::string>> h_;
};

// Called with each piece of the body in order; returning false stops the reading.
using BodyChunk = std::function<bool(std::string_view)>;
// Reads the whole body through `chunk`; may be called once. An error means the transfer broke.
using BodyReader = std::function<Result<>(const BodyChunk& chunk)>;

struct Request {
    std::string method;
    std::string path;      // decoded URL path
    std::string rawPath;   // as sent, percent-escapes kept
    std::string rawQuery;  // after "?", without it
    Headers headers;
    BodyReader body;
    std::map<std::string, std::string> params;  // wildcard segments, decoded
    // Served on a thread that must not wait (a transport's event thread): a route that would
    // read or parse a file, or call out, sets Response::deferred instead, and is called again
    // on a thread that may.
    bool mustNotWait = false;

    std::string Header(std::string_view name) const { return headers.Get(name); }
    std::string Param(std::string_view name) const;
    std::string Query(std::string_view name) const;  // first value, decoded; empty when absent
    // The whole body, failing when it is longer than `limit` bytes.
    Result<std::string> ReadBody(size_t limit) const;
};

// A body too large to hold in memory: served by reading ranges of it.
class BodySource {
  public:
    virtual ~BodySource() = default;
    virtual uint64_t Size() const = 0;
    // Reads up to n bytes at `offset`; 0 only at the end.
    virtual Result<size_t> Read(uint64_t offset, char* buf, size_t n) = 0;
    // The whole body as pieces already in memory, so a transport can write them as they lie;
    // empty when the body must be read.
    virtual std::vector<std::string_view> InMemory() const { return {}; }
};

struct Response {
    int status = 200;
    Headers headers;
    std::string body;
    std::shared_ptr<BodySource> stream;  // when set, the body comes from here instead
    bool deferred = false;               // see Request::mustNotWait

    // A plain-text reply, as the guard, the router and the fault recovery send them.
    void Text(int status, std::string_view message);
};

using Route = std::function<void(Request&, Response&)>;

// A query value that is a decimal integer with an optional sign and nothing else; nullopt for
// anything else, an out-of-range number included.
std::optional<int64_t> ParseQueryInt(std::string_view s);

// Percent-decoding of a path segment or query component ('+' is a space only in queries).
std::string PercentDecode(std::string_view s, bool plusIsSpace = false);

}  // namespace studio::http
