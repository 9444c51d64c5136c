/*
 * Finds the route for a request's method and path and hands it back without calling it. Handle
 * parses each pattern into an Entry; Lookup splits and decodes the request path once, tests it
 * with Matches and settles competing hits with MoreSpecific. When no entry takes the method, it
 * gathers the allowed methods instead. Register routes before looking any up: a Match points into
 * the route list, which may move as it grows.
 */
#include "studio/http/router.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace studio::http {
namespace {

// Empty segments are kept, and prefix matching relies on it: "/files/" gives "files" and "", while
// "/files" gives "files" alone. Even an empty path gives one segment.
std::vector<std::string> splitRaw(std::string_view path) {
    std::vector<std::string> segs;
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    size_t start = 0;
    for (;;) {
        size_t end = path.find('/', start);
        segs.emplace_back(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return segs;
}

}  // namespace

void Router::Handle(std::string_view pattern, Route route, bool atOnce) {
    auto sp = pattern.find(' ');
    if (sp == std::string_view::npos || sp + 1 >= pattern.size() || pattern[sp + 1] != '/')
        throw std::invalid_argument("bad route pattern");
    Entry e;
    e.method = std::string(pattern.substr(0, sp));
    std::string_view path = pattern.substr(sp + 1);
    e.prefix = path.back() == '/';
    if (e.prefix) path.remove_suffix(1);
    // For the pattern "/" nothing is left to split. Splitting anyway would add an empty segment,
    // and "/jobs" would no longer match.
    if (!path.empty())
        for (auto& s : splitRaw(path)) {
            Segment seg;
            if (s.size() > 2 && s.front() == '{' && s.back() == '}')
                seg.wildcard = true, seg.text = s.substr(1, s.size() - 2);
            else seg.text = s;
            e.segments.push_back(std::move(seg));
        }
    e.route = std::move(route);
    e.atOnce = atOnce;
    routes_.push_back(std::move(e));
}

bool Router::Matches(const Entry& e, const std::vector<std::string>& segs,
                     std::map<std::string, std::string>* params) const {
    // A prefix needs at least one segment beyond its own, so "/files/" takes "/files/" and
    // "/files/a/b" but not "/files".
    if (e.prefix ? segs.size() < e.segments.size() + 1 : segs.size() != e.segments.size()) return false;
    for (size_t i = 0; i < e.segments.size(); ++i) {
        const std::string& decoded = segs[i];
        if (e.segments[i].wildcard) {
            if (decoded.empty()) return false;
            if (params) (*params)[e.segments[i].text] = decoded;
        } else if (decoded != e.segments[i].text) {
            return false;
        }
    }
    return true;
}

// Patterns of the same shape are not more specific than each other, so Lookup keeps the one
// registered first.
bool Router::MoreSpecific(const Entry& a, const Entry& b) {
    if (a.prefix != b.prefix) return !a.prefix;
    size_t n = std::min(a.segments.size(), b.segments.size());
    for (size_t i = 0; i < n; ++i)
        if (a.segments[i].wildcard != b.segments[i].wildcard) return !a.segments[i].wildcard;
    return a.segments.size() > b.segments.size();
}

Router::Match Router::Lookup(std::string_view method, std::string_view rawPath) const {
    // Decoded once here rather than for every pattern.
    auto segs = splitRaw(rawPath);
    // Decoding follows the split, so "%2F" becomes a slash inside its segment and cannot change
    // how many segments there are.
    for (auto& s : segs)
        if (s.find('%') != std::string::npos) s = PercentDecode(s);
    Match m;
    const Entry* best = nullptr;
    for (auto& e : routes_) {
        bool takes = e.method == method || (e.method == "GET" && method == "HEAD");
        if (takes && (!best || MoreSpecific(e, *best)) && Matches(e, segs, nullptr)) best = &e;
    }
    if (best) {
        Matches(*best, segs, &m.params);
        m.route = &best->route;
        m.atOnce = best->atOnce;
        return m;
    }
    // No pattern takes the method: the methods of those matching the path, for a 405.
    std::set<std::string> allow;
    // The set sorts and removes duplicates: GET and POST patterns on one path give "GET, HEAD,
    // POST". An empty result means that no pattern matches the path.
    for (auto& e : routes_) {
        if (!Matches(e, segs, nullptr)) continue;
        allow.insert(e.method);
        if (e.method == "GET") allow.insert("HEAD");
    }
    for (auto& a : allow) {
        if (!m.allow.empty()) m.allow += ", ";
        m.allow += a;
    }
    return m;
}

std::string CleanURLPath(std::string_view p) {
    if (p.empty()) return "/";
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < p.size()) {
        while (i < p.size() && p[i] == '/') ++i;
        size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        std::string_view seg = p.substr(i, j - i);
        if (seg == "..") {
            // A ".." at the root is dropped, so "/../a" becomes "/a".
            if (!out.empty()) out.pop_back();
        } else if (!seg.empty() && seg != ".") {
            out.push_back(seg);
        }
        i = j;
    }
    std::string r;
    for (auto s : out) r += '/', r += s;
    if (r.empty()) r = "/";
    // A final "." or ".." names a folder, so "/a/b/.." becomes "/a/" rather than "/a".
    bool trailing = p.back() == '/' || p.ends_with("/.") || p.ends_with("/..") || p == "." || p == "..";
    if (trailing && r.back() != '/') r += '/';
    return r;
}

}  // namespace studio::http
