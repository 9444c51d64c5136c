// Start time and idle memory of the orvalis executable in browser mode (targets: under 50 ms to
// its address line, under 30 MB resident at idle), the start of -mcp, and the shared libraries
// each mode maps. Runs the real executable on a private home folder.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "studio/core/process.h"

namespace fs = std::filesystem;
using namespace studio;
using Clock = std::chrono::steady_clock;

namespace {

// ORVALIS_BIN picks the executable to measure when set. Otherwise the path is joined at compile
// time, so ORVALIS_BINARY_DIR must expand to a string literal.
std::string binary() {
    const char* b = std::getenv("ORVALIS_BIN");
    return b ? b : ORVALIS_BINARY_DIR "/orvalis";
}

// The key must include its colon, as in "VmRSS:". atol then skips the blanks after it and stops at
// the unit. -1 means the process is gone or the key is absent.
long statusKiB(pid_t pid, const char* key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(key)) return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

// A library is mapped in several segments, one line each. Keeping only the text from the first
// slash drops the addresses, so the set folds those lines into one entry per path.
size_t sharedLibraries(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> libs;
    std::string line;
    while (std::getline(in, line)) {
        auto slash = line.find('/');
        if (slash != std::string::npos && line.find(".so", slash) != std::string::npos) libs.insert(line.substr(slash));
    }
    return libs.size();
}

// Reads one byte at a time and discards it, so nothing past the newline is consumed. False covers
// a timeout, a poll error and a child that closes its output before finishing a line.
bool readLine(int fd, int ms) {
    char c;
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return false;
        if (::read(fd, &c, 1) != 1) return false;
        if (c == '\n') return true;
    }
    return false;
}

// Works on a copy, so the caller's order is kept. The list must not be empty; 15 samples give
// index 7, the exact middle.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    std::string tmpl = (fs::temp_directory_path() / "orvalis-startup-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so tmpl holds the real folder name only after this call.
    if (!mkdtemp(tmpl.data())) return 1;
    const fs::path home = tmpl;
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
    setenv("ORVALIS_PROJECTS", (home / "projets").c_str(), 1);

    constexpr int kRuns = 15;
    std::vector<double> starts;
    long idleKiB = 0;
    size_t libs = 0;
    for (int i = 0; i < kRuns; ++i) {
        auto t0 = Clock::now();
        // Ports cycle from 27500 to 27504, so consecutive runs use different ones and run 5
        // returns to the port of run 0.
        auto p =
            Spawn({binary(), {"-browser", "-open=false", "-port", std::to_string(27500 + i % 5)}, std::nullopt, {}},
                  {.out = Stream::Pipe, .err = Stream::Null});
        if (!p || !readLine(p->StdoutFd(), 10000)) {
            std::fprintf(stderr, "browser mode did not start\n");
            return 1;
        }
        starts.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        // Only the last run is sampled, after two seconds to settle. Its start time is already
        // recorded, so the pause does not count.
        if (i == kRuns - 1) {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            idleKiB = statusKiB(p->Pid(), "VmRSS:");
            libs = sharedLibraries(p->Pid());
        }
        // Waiting for the exit keeps one run from overlapping the next.
        p->Signal(SIGTERM);
        (void)p->Wait();
    }
    std::vector<double> mcp;
    for (int i = 0; i < kRuns; ++i) {
        auto t0 = Clock::now();
        auto r = RunCapture({binary(), {"-mcp"}, std::nullopt, {}});
        if (!r) return 1;
        mcp.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::printf("browser mode, median of %d starts\n", kRuns);
    std::printf("  start to address line  %7.1f ms (target < 50)\n", median(starts));
    std::printf("  resident at idle       %7.1f MB (target < 30)\n", idleKiB / 1024.0);
    std::printf("  shared libraries       %7zu\n", libs);
    std::printf("-mcp with an empty input, start to exit  %7.1f ms\n", median(mcp));
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing once the results are printed.
    fs::remove_all(home, ec);
    return 0;
}
