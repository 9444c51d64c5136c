/*
 * Checks and tidies the records of remote servers before they are stored. ValidateHosts puts every
 * record through hostID and hostURL and stops at the first broken rule. Config::Set calls it
 * before normalising, so the checks see addresses as they were given.
 */
#include "studio/config/engine_host.h"

#include <algorithm>
#include <set>

#include "studio/core/codes.h"
#include "studio/core/strings.h"

namespace studio {
namespace {

bool hostID(std::string_view id) {
    return !id.empty() && id.size() <= 24 && id != "local" &&
           std::all_of(id.begin(), id.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// http(s)://host[:port][/path], no user part, query or fragment: the token goes in a header only.
bool hostURL(std::string_view u) {
    std::string lower = ToLowerASCII(u);
    std::string_view rest = lower;
    if (rest.starts_with("http://")) rest.remove_prefix(7);
    else if (rest.starts_with("https://")) rest.remove_prefix(8);
    else return false;
    if (rest.find_first_of("?#@ \t\r\n") != std::string_view::npos) return false;
    std::string_view authority = rest.substr(0, rest.find('/'));
    // An IPv6 host contains colons, so cutting at the first one would leave "[fd00".
    if (authority.starts_with("[")) return authority.find(']') != std::string_view::npos && authority.size() > 2;
    std::string_view host = authority.substr(0, authority.find(':'));
    return !host.empty();
}

}  // namespace

Result<> ValidateHosts(const std::vector<EngineHost>& hosts) {
    std::set<std::string> seen;
    for (const auto& h : hosts) {
        // The insert doubles as the duplicate check: the second "gpu1" gets the same error as a
        // malformed id.
        if (!hostID(h.id) || !seen.insert(h.id).second) return Fail(codes::kHostIDInvalid);
        if (TrimSpace(h.name).empty() || h.name.size() > 80) return Fail(codes::kHostNameInvalid);
        if (!hostURL(h.url)) return Fail(codes::kHostURLInvalid);
        if (!h.caFile.empty() && !h.caFile.starts_with("/")) return Fail(codes::kHostCAInvalid);
    }
    return {};
}

void NormalizeHosts(std::vector<EngineHost>& hosts, NoDefault) {
    for (auto& h : hosts)
        while (h.url.ends_with("/")) h.url.pop_back();
}

std::string HostSecretName(std::string_view id) { return "host-" + std::string(id); }

}  // namespace studio
