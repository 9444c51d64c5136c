#pragma once
// Method-and-path routing. "{name}" matches one non-empty segment; a literal segment beats a
// wildcard in the same place; a GET pattern also answers HEAD; a pattern ending in "/" matches
// every path under it, after every exact pattern.
#include <string>
#include <string_view>
#include <vector>

#include "studio/http/request.h"

namespace studio::http {

class Router {
  public:
    // pattern: "GET /api/jobs/{id}".
    // `atOnce`: the route may be called with Request::mustNotWait (it answers from memory or
    // defers).
    void Handle(std::string_view pattern, Route route, bool atOnce = false);
    void Get(std::string_view path, Route route) { Handle("GET " + std::string(path), std::move(route)); }
    void GetAtOnce(std::string_view path, Route route) { Handle("GET " + std::string(path), std::move(route), true); }
    void Post(std::string_view path, Route route) { Handle("POST " + std::string(path), std::move(route)); }
    void Put(std::string_view path, Route route) { Handle("PUT " + std::string(path), std::move(route)); }
    void Patch(std::string_view path, Route route) { Handle("PATCH " + std::string(path), std::move(route)); }
    void Delete(std::string_view path, Route route) { Handle("DELETE " + std::string(path), std::move(route)); }

    struct Match {
        const Route* route = nullptr;  // null: no pattern takes this method
        bool atOnce = false;
        std::map<std::string, std::string> params;
        std::string allow;  // for 405: methods of the patterns matching the path
    };
    Match Lookup(std::string_view method, std::string_view rawPath) const;
    size_t Size() const { return routes_.size(); }

  private:
    struct Segment {
        std::string text;
        bool wildcard = false;
    };
    struct Entry {
        std::string method;
        std::vector<Segment> segments;
        bool prefix = false;  // pattern ended in "/"
        bool atOnce = false;
        Route route;
    };
    bool Matches(const Entry& e, const std::vector<std::string>& segs,
                 std::map<std::string, std::string>* params) const;
    static bool MoreSpecific(const Entry& a, const Entry& b);
    std::vector<Entry> routes_;
};

// The path with "." and ".." resolved and repeated slashes collapsed; a trailing slash is kept.
std::string CleanURLPath(std::string_view p);

}  // namespace studio::http
