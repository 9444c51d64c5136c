// The listener of a port through lsof and ps, as macOS offers no /proc.
#include <cctype>
#include <charconv>

#include "studio/core/process.h"
#include "studio/core/strings.h"
#include "studio/services/port.h"

namespace studio::on_macos {
namespace {

// Standard output of the program, empty when it cannot run. lsof exits 1 when some of what it
// looked at was unreadable, so the exit status alone says nothing about the listing.
std::string output(const std::string& program, std::vector<std::string> args) {
    auto r = RunCapture(Command{.program = program, .args = std::move(args)});
    return r ? r->out : std::string();
}

}  // namespace

pid_t PidOnPort(int port, const PortTools& tools) {
    std::string pids = output(tools.lsof, {"-nP", "-t", "-iTCP:" + std::to_string(port), "-sTCP:LISTEN"});
    size_t i = 0;
    while (i < pids.size()) {
        while (i < pids.size() && std::isspace(static_cast<unsigned char>(pids[i]))) ++i;
        size_t start = i;
        while (i < pids.size() && !std::isspace(static_cast<unsigned char>(pids[i]))) ++i;
        std::string_view word(pids.data() + start, i - start);
        pid_t pid = 0;
        auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), pid);
        if (word.empty() || ec != std::errc{} || end != word.data() + word.size() || pid <= 0) continue;
        if (output(tools.ps, {"-o", "command=", "-p", std::to_string(pid)}).find("main.py") != std::string::npos)
            return pid;
    }
    return 0;
}

}  // namespace studio::on_macos
