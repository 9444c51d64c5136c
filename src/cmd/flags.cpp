/*
 * Turns the argument list into a ParseOutcome in one left-to-right pass. ParseFlags splits each
 * argument into a name and an optional value, finds the Flags field for that name, and lets
 * parseBool or parseInt write into it. Fields start at the defaults of Flags, and a repeated flag
 * overwrites its earlier value. The first bad flag ends the pass with exit code 2 and the usage
 * text; a clean pass leaves the code at -1.
 */
#include "flags.h"

#include <charconv>

#include <fmt/format.h>

namespace studio::cmd {
namespace {

// Accepts just the spellings listed here, so "yes", "True " and an empty value fail and leave out
// untouched.
bool parseBool(const std::string& v, bool& out) {
    for (auto t : {"1", "t", "T", "true", "TRUE", "True"})
        if (v == t) return out = true, true;
    for (auto f : {"0", "f", "F", "false", "FALSE", "False"})
        if (v == f) return out = false, true;
    return false;
}

// The whole text must be one decimal number that fits an int: "12x" stops early at x, and an
// overflow sets ec.
bool parseInt(const std::string& v, int& out) {
    if (v.empty()) return false;
    const char* b = v.data();
    const char* e = b + v.size();
    // from_chars takes a leading minus but no plus, so the plus is skipped by hand.
    if (*b == '+') ++b;
    auto [p, ec] = std::from_chars(b, e, out);
    return ec == std::errc() && p == e;
}

}  // namespace

std::string Usage() {
    return "Usage of orvalis:\n"
           "  -body-timeout int\n"
           "    \tseconds a request body may move nothing before the connection is dropped (default 300)\n"
           "  -browser\n"
           "    \tserve the interface on 127.0.0.1 and open it in the browser instead of the app window\n"
           "  -header-timeout int\n"
           "    \tseconds a request's headers may take in total (default 10)\n"
           "  -max-connections int\n"
           "    \topen connections at most; past it the oldest one waiting for a request is dropped (default 1024)\n"
           "  -mcp\n"
           "    \tserve Orvalis's tools to Claude Code (or any MCP client) over stdio\n"
           "  -open\n"
           "    \topen the browser in browser mode (default true)\n"
           "  -port int\n"
           "    \tfirst port tried in browser mode (default 7860)\n";
}

ParseOutcome ParseFlags(const std::vector<std::string>& args) {
    ParseOutcome o;
    // Returns a copy of o, so flags read before the bad one are still set in it.
    auto bad = [&](std::string msg) {
        o.exitCode = 2;
        o.message = msg + "\n" + Usage();
        return o;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" or a plain word ends the pass, and whatever follows it is ignored.
        if (a.size() < 2 || a[0] != '-') break;
        size_t dashes = a[1] == '-' ? 2 : 1;
        if (dashes == 2 && a.size() == 2) break;  // "--" ends the flags
        std::string name = a.substr(dashes);
        if (name.empty() || name[0] == '-' || name[0] == '=') return bad("bad flag syntax: " + a);
        std::string value;
        bool hasValue = false;
        // Splits at the first '=': "-port=80" gives "port" and "80", while "-port=" has an empty
        // value, which parseInt refuses.
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        if (name == "h" || name == "help") {
            o.exitCode = 0;
            o.message = Usage();
            return o;
        }
        bool* b = name == "browser" ? &o.flags.browser
                  : name == "open"  ? &o.flags.open
                  : name == "mcp"   ? &o.flags.mcp
                                    : nullptr;
        // A boolean never takes the next argument: "-browser false" sets it to true, then stops at
        // the word "false".
        if (b) {
            if (!hasValue) *b = true;
            else if (!parseBool(value, *b))
                return bad(fmt::format("invalid boolean value {:?} for -{}: parse error", value, name));
            continue;
        }
        int* n = name == "port"              ? &o.flags.port
                 : name == "header-timeout"  ? &o.flags.headerTimeout
                 : name == "body-timeout"    ? &o.flags.bodyTimeout
                 : name == "max-connections" ? &o.flags.maxConnections
                                             : nullptr;
        if (n) {
            if (!hasValue) {
                if (i + 1 >= args.size()) return bad("flag needs an argument: -" + name);
                // Takes the next argument even if it starts with a dash, so "-port -open" fails as
                // a bad number.
                value = args[++i];
            }
            if (!parseInt(value, *n))
                return bad(fmt::format("invalid value {:?} for flag -{}: parse error", value, name));
            // A limit of zero or less would refuse every request.
            if (n != &o.flags.port && *n <= 0)
                return bad(fmt::format("invalid value {:?} for flag -{}: must be positive", value, name));
            continue;
        }
        return bad("flag provided but not defined: -" + name);
    }
    return o;
}

}  // namespace studio::cmd
