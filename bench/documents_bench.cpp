// What a read or an edit of a project costs, against nginx serving the same bytes from files:
// GET of a 300-shot project and of the interface's script under load (wrk, 64 connections), the
// studio on four cores and wrk on four others, one after the other; then the costs of one shot
// updated in a 3 000-shot project, of a page of 60 of 50 000 unchanged files, and of a poll of an
// unchanged project. Prints the figures with their targets. nginx and wrk come from Debian:
// bench/setup-documents-bench installs them.
//
//   ./build/bench/documents_bench [seconds per load run, default 5] [all | costs | load | edit] [rounds, default 5]
// "costs": the costs alone, no load runs; "load": the load runs alone; "edit": only the store's
// edit of one shot of 3 000, on disk and in memory (many rounds, for a profiler).
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "studio/api/routes.h"
#include "studio/app/studio.h"
#include "studio/config/settings.h"
#include "studio/core/fs.h"
#include "studio/core/process.h"
#include "studio/http/static_files.h"
#include "studio/projects/project_store.h"
#include "studio/testing/testing.h"

namespace fs = std::filesystem;
using namespace studio;

namespace {

int gSeconds = 5;
bool gCostsOnly = false;
bool gLoadOnly = false;
int gRounds = 5;
bool gEditOnly = false;
constexpr int kRuns = 21;
constexpr const char* kServerCores = "0-3";
constexpr const char* kLoadCores = "4-7";

template <class F>
double medianMs(F&& f, int runs = kRuns) {
    f();  // warm once
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// The lowest, the median and the highest.
std::tuple<double, double, double> spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "documents_bench: %s\n", what.c_str());
    std::exit(1);
}

// A shot as a director's project holds them: a scene, a prompt, two takes (300 of them make
// about the 184 KB the interface reads for such a project).
Shot shotNumber(int i) {
    Shot s{.id = fmt::format("s{:05d}", i),
           .scene = fmt::format("Scène {}", i / 10 + 1),
           .name = fmt::format("Plan {}", i + 1),
           .duration = 3.0 + i % 3,
           .prompt = "Slow dolly-in on the barista pouring milk, steam rising, warm morning light",
           .startImage = fmt::format("images-depart/plan-{}.png", i + 1),
           .engine = "wan5b",
           .seed = 1000 + i};
    for (int t = 0; t < 2; ++t)
        s.takes.push_back(Take{.path = fmt::format("plans/plan-{}-{}.mp4", i + 1, t + 1),
                               .created = Time::Now(),
                               .engine = "wan5b",
                               .seed = 1000 + i + t,
                               .prompt = s.prompt});
    s.selected = s.takes[0].path;
    return s;
}

std::string makeProject(Studio& s, const std::string& name, int shots) {
    auto p = s.projects->Create({.name = name});
    if (!p) die("create: " + p.error().text);
    auto r = s.projects->Update(p->id, [&](Project& d) -> Result<> {
        for (int i = 0; i < shots; ++i) d.shots.push_back(shotNumber(i));
        return {};
    });
    if (!r) die("update: " + r.error().text);
    return p->id;
}

void makeFiles(const fs::path& dir, int n) {
    for (int i = 0; i < n; ++i) {
        fs::path p = dir / "plans" / fmt::format("lot-{}", i % 50) / fmt::format("prise-{}.mp4", i);
        if (i % 1000 == 0 || i < 50) fs::create_directories(p.parent_path());
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) die("create " + p.string());
        ::close(fd);
        struct timespec ts[2] = {{1700000000 + i * 37 % 9973, 0}, {1700000000 + i * 37 % 9973, 0}};
        ::utimensat(AT_FDCWD, p.c_str(), ts, 0);
    }
}

void pin(const char* cores) {
    cpu_set_t set;
    CPU_ZERO(&set);
    int from = cores[0] - '0', to = cores[2] - '0';
    for (int c = from; c <= to && c < CPU_SETSIZE; ++c) CPU_SET(c, &set);
    (void)sched_setaffinity(0, sizeof set, &set);
}

// Requests per second wrk measures on the URL.
double rate(const std::string& url, const std::vector<std::string>& headers = {}) {
    Command wrk{.program = "taskset",
                .args = {"-c", kLoadCores, "wrk", "-t4", "-c64", fmt::format("-d{}s", gSeconds), url}};
    for (auto& h : headers) wrk.args.insert(wrk.args.end() - 1, {"-H", h});
    auto r = RunCapture(wrk, "", true);
    if (!r || !r->status.Ok()) die("wrk: " + (r ? r->out : r.error().text));
    std::smatch m;
    if (!std::regex_search(r->out, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) die("wrk said: " + r->out);
    if (r->out.find("Non-2xx") != std::string::npos && headers.empty()) die("wrk saw errors: " + r->out);
    return std::stod(m[1]);
}

// nginx on the server cores over a folder of files, until destroyed.
class Nginx {
  public:
    Nginx(const fs::path& prefix, int port) : prefix_(prefix) {
        fs::create_directories(prefix / "logs");
        // Started by root, nginx's workers would become another user, who may not read a private
        // temporary folder.
        std::string conf = std::string(::geteuid() == 0 ? "user root;\n" : "") + fmt::format(R"(worker_processes 4;
daemon off;
pid {0}/nginx.pid;
error_log {0}/logs/error.log;
events {{ worker_connections 1024; }}
http {{
    access_log off;
    sendfile on;
    tcp_nopush on;
    tcp_nodelay on;
    keepalive_requests 1000000;
    types {{ application/json json; text/javascript js; }}
    client_body_temp_path {0}/tmp;
    proxy_temp_path {0}/tmp;
    fastcgi_temp_path {0}/tmp;
    uwsgi_temp_path {0}/tmp;
    scgi_temp_path {0}/tmp;
    server {{
        listen 127.0.0.1:{1};
        root {0}/www;
    }}
}}
)",
                                                                                             prefix.string(), port);
        if (!WriteFileAtomic(prefix / "nginx.conf", conf, 0644)) die("nginx.conf");
        auto p = Spawn(Command{.program = "taskset",
                               .args = {"-c", kServerCores, "/usr/sbin/nginx", "-p", prefix.string(), "-c",
                                        (prefix / "nginx.conf").string()}},
                       SpawnOptions{.newGroup = true});
        if (!p) die("nginx: " + p.error().text);
        proc_ = std::move(*p);
        for (int i = 0; i < 100; ++i) {
            if (testing::Get(fmt::format("http://127.0.0.1:{}/ping", port)).status != 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        die("nginx did not start: " + ReadFile(prefix / "logs/error.log").value_or(""));
    }
    ~Nginx() {
        proc_.Signal(SIGTERM);
        (void)proc_.Wait();
    }

  private:
    fs::path prefix_;
    Process proc_;
};

// The median of `runs` edits of one shot of 3 000 through the store alone, in a folder on disk
// or in memory.
double storeEditMs(testing::Sandbox::Place place, int runs) {
    testing::Sandbox dir("orvalis-bench", place);
    testing::ScopedEnv env;
    env.Set("ORVALIS_PROJECTS", dir.Path() / "projets");
    auto cfg = Config::LoadFrom(dir.Path() / "settings.json");
    if (!cfg) die("settings");
    Projects store(*cfg);
    auto p = store.Create({.name = "Trois mille plans"});
    if (!p) die("create: " + p.error().text);
    if (!store.Update(p->id, [&](Project& d) -> Result<> {
            for (int i = 0; i < 3000; ++i) d.shots.push_back(shotNumber(i));
            return {};
        }))
        die("update");
    int n = 0;
    return medianMs(
        [&] {
            auto r = store.Update(p->id, [&](Project& d) -> Result<> {
                d.shots[1500].prompt = fmt::format("version {}", ++n);
                return {};
            });
            if (!r) die("update: " + r.error().text);
        },
        runs);
}

int freePort() {
    for (int p = 18080; p < 18200; ++p) {
        testing::HeldPort held(p);
        if (held.Ok()) return p;
    }
    die("no free port");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) gSeconds = std::max(1, std::atoi(argv[1]));
    gCostsOnly = argc > 2 && std::string_view(argv[2]) == "costs";
    gLoadOnly = argc > 2 && std::string_view(argv[2]) == "load";
    if (argc > 3) gRounds = std::max(1, std::atoi(argv[3]));
    gEditOnly = argc > 2 && std::string_view(argv[2]) == "edit";
    if (gEditOnly) {
        constexpr int kRounds = 101;
        std::printf("documents_bench: one shot of 3000 through the store, median of %d\n", kRounds);
        std::printf("  %-24s %.2f ms\n", "on disk", storeEditMs(testing::Sandbox::Place::Disk, kRounds));
        std::printf("  %-24s %.2f ms\n", "in memory", storeEditMs(testing::Sandbox::Place::Memory, kRounds));
        return 0;
    }
    if (access("/usr/sbin/nginx", X_OK) != 0 || access("/usr/bin/wrk", X_OK) != 0)
        die("needs nginx and wrk: run bench/setup-documents-bench");
    pin(kServerCores);  // the studio's threads, started below, stay on the server cores

    testing::TempHome temp;
    const fs::path home = temp.Path();
    testing::ScopedEnv env;
    env.Set("ORVALIS_PROJECTS", home / "projets");
    auto studio = New();
    const std::string p300 = makeProject(*studio, "Trois cents plans", 300);
    const std::string p3000 = makeProject(*studio, "Trois mille plans", 3000);
    auto media = studio->projects->Create({.name = "Médiathèque"});
    if (!media) die("create media project");
    if (!gLoadOnly) makeFiles(home / "projets" / media->id, 50000);

    const http::FileTree& tree = http::EmbeddedTree();
    testing::TestServer server([&](int port) { return api::BuildHandler(*studio, tree, port); });

    // The same bytes for nginx: the project's reply and the interface's script.
    const fs::path www = home / "nginx/www";
    fs::create_directories(www / "assets");
    auto project = testing::Get(server.Url("/api/projects/" + p300));
    if (project.status != 200) die("GET project: " + project.body);
    if (!WriteFileAtomic(www / "projet.json", project.body, 0644)) die("write");
    if (!WriteFileAtomic(www / "ping", "ok", 0644)) die("write");
    std::string script;
    auto index = testing::Get(server.Url("/"));
    std::smatch m;
    if (!std::regex_search(index.body, m, std::regex(R"re(src="/?(assets/[^"]+\.js)")re")))
        die("no script in the page");
    script = m[1];
    const http::EmbeddedFile* js = tree.Find(script);
    if (!js) die("no embedded " + script);
    if (!WriteFileAtomic(www / script, js->data, 0644)) die("write");
    const int nginxPort = freePort();
    Nginx nginx(home / "nginx", nginxPort);
    const std::string nginxBase = fmt::format("http://127.0.0.1:{}", nginxPort);

    std::printf("documents_bench: studio on cores %s, wrk -t4 -c64 -d%ds on cores %s, nginx (4 workers) likewise\n",
                kServerCores, gSeconds, kLoadCores);
    struct Pair {
        const char* name;
        std::string studioPath, nginxPath;
        double target;
        size_t bytes;
    } pairs[] = {{"GET 300-shot project", "/api/projects/" + p300, "/projet.json", 0.5, project.body.size()},
                 {"GET interface script", "/" + script, "/" + script, 0.8, js->data.size()}};
    // The machine may be shared: each pair is run several times, one after the other, and the
    // ratio of each round is reported with the range and median of both rates.
    for (auto& p : pairs) {
        if (gCostsOnly) break;
        std::vector<double> studio, nginx, ratios;
        for (int round = 0; round < gRounds; ++round) {
            studio.push_back(rate(server.Url(p.studioPath)));
            nginx.push_back(rate(nginxBase + p.nginxPath));
            ratios.push_back(studio.back() / nginx.back());
        }
        auto [sLow, sMid, sHigh] = spread(studio);
        auto [nLow, nMid, nHigh] = spread(nginx);
        auto [rLow, rMid, rHigh] = spread(ratios);
        std::printf("  %-24s %7zu bytes  studio %.0f/s (%.0f-%.0f)  nginx %.0f/s (%.0f-%.0f)\n", p.name, p.bytes, sMid,
                    sLow, sHigh, nMid, nLow, nHigh);
        std::printf("  %-24s ratio median %.2f, %.2f-%.2f over %d rounds (target >= %.1f)\n", "", rMid, rLow, rHigh,
                    gRounds, p.target);
    }

    if (gLoadOnly) return 0;
    // An unchanged poll: a 304, and how many of them a second.
    const std::string tag = project.Header("ETag");
    auto poll = testing::Send({.url = server.Url("/api/projects/" + p300), .headers = {"If-None-Match: " + tag}});
    auto summary = testing::Get(server.Url("/api/projects/" + p300 + "/summary"));
    auto summaryPoll = testing::Send({.url = server.Url("/api/projects/" + p300 + "/summary"),
                                      .headers = {"If-None-Match: " + summary.Header("ETag")}});
    std::printf("  %-24s project %ld, summary %ld (target 304); project polls %.0f/s\n", "unchanged poll", poll.status,
                summaryPoll.status,
                gCostsOnly ? 0 : rate(server.Url("/api/projects/" + p300), {"If-None-Match: " + tag}));

    // One shot of 3 000 changed through its item route, as the interface sends it.
    int n = 0;
    const std::string shotUrl = server.Url("/api/projects/" + p3000 + "/shots/s01500");
    double patchMs = medianMs([&] {
        auto r = testing::SendJSON("PATCH", shotUrl, fmt::format(R"({{"prompt":"version {}"}})", ++n));
        if (r.status != 200) die("PATCH shot: " + r.body);
    });
    auto big = testing::Get(server.Url("/api/projects/" + p3000));
    std::printf("  %-24s %.2f ms median of %d (target <= 10), document %zu bytes\n", "one shot of 3000", patchMs, kRuns,
                big.body.size());
    // The same edit with the document in memory (a tmpfs folder), where a durable save costs no
    // disk wait: what the studio itself spends on it.
    std::printf("  %-24s %.2f ms median of %d (the same edit in a memory folder: the studio's own share)\n",
                "one shot, no disk", storeEditMs(testing::Sandbox::Place::Memory, kRuns), kRuns);
    // The same through the whole list, as before the item routes, for comparison.
    double putMs = medianMs([&] {
        auto r = testing::SendJSON("PUT", server.Url("/api/projects/" + p3000 + "/shots"),
                                   json::Parse(big.body).value_or(json::Value())["shots"].Dump());
        if (r.status != 200) die("PUT shots: " + r.body);
    });
    std::printf("  %-24s %.2f ms median of %d (the whole list sent and parsed)\n", "whole list of 3000", putMs, kRuns);

    // A page of 60 of 50 000 files that did not change.
    const std::string pageUrl = server.Url("/api/projects/" + media->id + "/media?limit=60");
    double pageMs = medianMs([&] {
        auto r = testing::Get(pageUrl);
        if (r.status != 200) die("GET media: " + r.body);
    });
    double queryMs = medianMs([&] {
        auto r = testing::Get(pageUrl + "&q=prise-49&offset=60");
        if (r.status != 200) die("GET media: " + r.body);
    });
    std::printf("  %-24s %.2f ms median of %d (target <= 2); filtered page %.2f ms\n", "page of 60 of 50000", pageMs,
                kRuns, queryMs);

    studio.reset();
    return 0;
}
