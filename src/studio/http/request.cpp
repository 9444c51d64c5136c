/*
 * Implements header lookup, query and body access for requests, plain text replies and
 * percent-decoding. Headers are a list searched from the front without regard to ASCII case, so
 * Get returns the first match while Add may leave several. Query decodes the raw string anew on
 * each call.
 */
#include "studio/http/request.h"

#include <charconv>

#include "studio/core/json.h"
#include "studio/core/strings.h"

namespace studio::http {
namespace {

bool sameName(std::string_view a, std::string_view b) { return EqualFoldASCII(a, b); }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

template <class F>
void eachQuery(std::string_view raw, F&& f) {
    size_t start = 0;
    // When the last pair ends at raw.size(), start becomes one more than that and the loop ends; a
    // trailing & only gives an empty pair, which is skipped.
    while (start <= raw.size() && !raw.empty()) {
        size_t end = raw.find('&', start);
        if (end == std::string_view::npos) end = raw.size();
        std::string_view pair = raw.substr(start, end - start);
        if (!pair.empty()) {
            size_t eq = pair.find('=');
            // Splitting comes before decoding, so %26 and %3D can stand inside a name or value. A
            // pair without = becomes a name with an empty value.
            std::string k = PercentDecode(pair.substr(0, eq), true);
            std::string v = eq == std::string_view::npos ? "" : PercentDecode(pair.substr(eq + 1), true);
            if (f(k, v)) return;
        }
        start = end + 1;
    }
}

}  // namespace

std::string Headers::Get(std::string_view name) const {
    for (auto& [k, v] : h_)
        if (sameName(k, name)) return v;
    return {};
}
bool Headers::Has(std::string_view name) const {
    for (auto& [k, v] : h_)
        if (sameName(k, name)) return true;
    return false;
}
void Headers::Set(std::string_view name, std::string_view value) {
    Erase(name);
    Add(name, value);
}
void Headers::Add(std::string_view name, std::string_view value) { h_.emplace_back(name, value); }
void Headers::Erase(std::string_view name) {
    std::erase_if(h_, [&](auto& kv) { return sameName(kv.first, name); });
}

std::string Request::Param(std::string_view name) const {
    auto it = params.find(std::string(name));
    return it == params.end() ? std::string() : it->second;
}
std::string Request::Query(std::string_view name) const {
    std::string out;
    eachQuery(rawQuery, [&](const std::string& k, const std::string& v) {
        if (k != name) return false;
        out = v;
        return true;
    });
    return out;
}

Result<std::string> Request::ReadBody(size_t limit) const {
    std::string out;
    if (!body) return out;
    bool tooLarge = false;
    auto r = body([&](std::string_view chunk) {
        // Tested before appending, so out never grows beyond limit.
        if (out.size() + chunk.size() > limit) {
            tooLarge = true;
            return false;
        }
        out.append(chunk);
        return true;
    });
    if (tooLarge) return Fail("http: request body too large");
    if (!r) return std::unexpected(r.error());
    return out;
}

void Response::Text(int st, std::string_view message) {
    status = st;
    headers.Set("Content-Type", "text/plain; charset=utf-8");
    body = std::string(message) + "\n";
    stream.reset();
}

std::string PercentDecode(std::string_view s, bool plusIsSpace) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // A malformed or cut-off escape such as %zz or %4 stays as literal text, while %41 gives
        // 4*16+1 = 65, the letter A.
        if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else if (plusIsSpace && s[i] == '+') {
            out += ' ';
        } else {
            out += s[i];
        }
    }
    return out;
}

std::optional<int64_t> ParseQueryInt(std::string_view s) {
    // from_chars accepts no leading plus, so one is removed here: +5 gives 5. In +-5 it stays and
    // makes the parse fail.
    if (s.size() > 1 && s[0] == '+' && s[1] != '-') s.remove_prefix(1);
    int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text has to be a number that fits: 12x stops early and an overflow sets ec, so
    // both give nullopt.
    if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace studio::http
