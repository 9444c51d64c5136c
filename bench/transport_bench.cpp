// The TCP transport under load, in one run:
// - a 2 GiB multipart upload by the curl program against `cp` of the same file on the same disk
//   (target: at most 1.5 times cp), with the studio's peak memory during it;
// - a new request's latency on a fresh connection, unloaded and with 500 idle or trickling
//   connections held (target: within 2 times the unloaded figure).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "studio/app/studio.h"
#include "studio/core/process.h"
#include "studio/api/routes.h"
#include "studio/projects/project_store.h"
#include "studio/testing/testing.h"

namespace fs = std::filesystem;
using namespace studio;
using Clock = std::chrono::steady_clock;

namespace {

double secondsOf(const auto& f) {
    auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Reads this process's own figures because the server runs inside it. The bench's own memory is
// therefore included, but that of child programs such as curl is not.
long statusKiB(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(key)) return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

// The caller owns the returned descriptor and must close it. SOCK_CLOEXEC keeps it out of child
// programs, and a failed connection ends the bench.
int connectTo(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::exit(1);
    return fd;
}

// Median milliseconds of GETs, each on a new connection.
double newRequestMs(const std::string& url, int runs) {
    // Any answer but 200 ends the bench, so quick error replies cannot lower the median. runs must
    // be at least 1; 301 gives index 150.
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        auto r = testing::Get(url);
        if (r.status != 200) {
            std::fprintf(stderr, "GET %s: %ld %s\n", url.c_str(), r.status, r.error.c_str());
            std::exit(1);
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// Ends the bench on failure, so a timing never covers a command that did not finish its work. The
// message is the program's own stderr if it ran, or the launch error if it did not.
void run(const std::string& what, Command c) {
    auto r = RunCapture(c);
    if (!r || !r->status.Ok()) {
        std::fprintf(stderr, "%s failed: %s\n", what.c_str(), r ? r->err.c_str() : r.error().text.c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t uploadMiB = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
    // Placed under the working directory, not the temporary one, which may be held in memory.
    // Start the bench from the disk to be measured.
    std::string tmpl = (fs::current_path() / "orvalis-transport-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    const fs::path home = tmpl;
    // The environment is set before the studio is created and before any thread starts, as setenv
    // is not safe against concurrent readers.
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
    setenv("ORVALIS_PROJECTS", (home / "projets").c_str(), 1);

    auto studio = New();
    auto project = studio->projects->Create({.name = "Banc d'essai"});
    if (!project) return 1;
    // No embedded files are needed, since only API routes are requested. The handler's lambda
    // captures the tree by reference, so it must outlive the server.
    http::FileTree tree{std::span<const http::EmbeddedFile>{}};
    testing::TestServer server([&](int port) { return api::BuildHandler(*studio, tree, port); });

    // Upload against cp. The source is written once and read by both from the page cache.
    const fs::path source = home / "source.mp4";
    {
        std::string block(1 << 20, '\0');
        // The second term makes successive 4 KiB pages differ. The first alone repeats every 256
        // bytes; with it, byte 0 is 0 and byte 4096 is 1.
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + i / 4096);
        // The enclosing braces close the stream, which flushes the last bytes before cp reads the
        // file.
        std::ofstream out(source, std::ios::binary);
        for (uint64_t i = 0; i < uploadMiB; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    const fs::path copy = home / "copy.mp4";
    run("cp", {.program = "cp", .args = {source.string(), copy.string()}});  // warms the source
    // Removed so that the timed cp creates a new file, as the upload does, instead of overwriting
    // one.
    fs::remove(copy);
    // The sync is inside the timing because cp may return while its data is still only in memory.
    double cpSeconds = secondsOf([&] {
        run("cp", {.program = "cp", .args = {source.string(), copy.string()}});
        run("sync", {.program = "sync", .args = {copy.string()}});
    });
    fs::remove(copy);
    // Flushes everything still pending, so leftover writes do not slow the upload.
    run("sync", {.program = "sync", .args = {}});
    // Writing 5 resets the peak resident size to the current one. The temporary stream closes at
    // the end of the statement, so the reset is done before VmHWM is read.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long rssBefore = statusKiB("VmHWM:");
    const std::string uploadURL = server.Url("/api/projects/" + project->id + "/upload?folder=plans");
    double uploadSeconds = secondsOf([&] {
        // --fail turns an HTTP error into a nonzero exit, which run then catches; without it a
        // refused upload would be timed as a success.
        run("curl", {.program = "curl",
                     .args = {"-sS", "--fail", "-o", "/dev/null", "-H", "X-Studio: 1", "-F", "f=@" + source.string(),
                              uploadURL}});
        run("sync", {.program = "sync", .args = {(home / "projets" / project->id / "plans" / "source.mp4").string()}});
    });
    const long rssAfter = statusKiB("VmHWM:");
    // The shift binds tighter than the comparison: 2048 << 20 is 2147483648 bytes.
    if (fs::file_size(home / "projets" / project->id / "plans" / "source.mp4") != uploadMiB << 20) {
        std::fprintf(stderr, "the uploaded file has the wrong size\n");
        return 1;
    }
    std::printf("upload of %llu MiB by curl -F, written and synced\n", static_cast<unsigned long long>(uploadMiB));
    std::printf("  cp + sync         %7.2f s\n", cpSeconds);
    std::printf("  upload + sync     %7.2f s   ratio to cp %.2f (target <= 1.5)\n", uploadSeconds,
                uploadSeconds / cpSeconds);
    std::printf("  peak resident     %7ld KiB before, %ld KiB during\n", rssBefore, rssAfter);
    fs::remove(source);
    fs::remove(home / "projets" / project->id / "plans" / "source.mp4");

    // A new request's latency with and without 500 held connections.
    const std::string url = server.Url("/api/jobs");
    const int runs = 301;
    // Warm-up requests whose result is dropped, so first-use costs stay out of the unloaded
    // figure.
    newRequestMs(url, 20);
    double unloaded = newRequestMs(url, runs);
    std::vector<int> held;
    for (int i = 0; i < 400; ++i) held.push_back(connectTo(server.Port()));  // connected, silent
    // Stops after the Host line with no blank line, so the request headers are not complete.
    std::string partial = "GET /api/jobs HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n";
    std::vector<int> trickling;
    for (int i = 0; i < 100; ++i) trickling.push_back(connectTo(server.Port()));
    std::atomic<bool> stop{false};
    // Each round sends the same single byte on all 100 connections. With a five-digit port the
    // text is 47 bytes, so one pass takes about 9.4 seconds before it wraps.
    std::jthread trickle([&] {
        for (size_t pos = 0; !stop; pos = (pos + 1) % partial.size()) {
            // MSG_NOSIGNAL makes a send to a connection closed by the server fail quietly instead
            // of killing the process with SIGPIPE.
            for (int fd : trickling) (void)!::send(fd, partial.data() + pos, 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    double loaded = newRequestMs(url, runs);
    // The thread must end before the descriptors are closed, or it could write to a closed or
    // reused one. It checks the flag once per round, so the join may take about 200 ms.
    stop = true;
    trickle.join();
    for (int fd : held) ::close(fd);
    for (int fd : trickling) ::close(fd);
    std::printf("new request (GET /api/jobs on a new connection), median of %d\n", runs);
    std::printf("  unloaded          %7.3f ms\n", unloaded);
    std::printf("  500 held          %7.3f ms   ratio %.2f (target <= 2)\n", loaded, loaded / unloaded);

    std::error_code ec;
    fs::remove_all(home, ec);
    // _Exit does not flush stdio, so without this, results sent to a pipe or file could be lost.
    std::fflush(stdout);
    std::_Exit(0);  // the studio's workers are not drained, as at a real exit
}
