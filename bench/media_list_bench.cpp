// GET /api/projects/{id}/media on a project of 10 000 files, or as many as the first argument
// says (first page, a kind filter, a query), through the studio's handler as the desktop window
// calls it and over HTTP, against `find` walking the same folder in the same run. Prints the
// medians and their ratios to find (target: at most 1.5).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "studio/app/studio.h"
#include "studio/config/settings.h"
#include "studio/core/process.h"
#include "studio/api/routes.h"
#include "studio/testing/testing.h"
#include "studio/projects/media_library.h"
#include "studio/projects/project_store.h"
#include "studio/testing/testing.h"

namespace fs = std::filesystem;
using namespace studio;

namespace {

int kFiles = 10000;  // or the first argument
constexpr int kRuns = 21;

template <class F>
double medianMs(F&& f) {
    f();  // warm the caches once
    std::vector<double> ms;
    for (int i = 0; i < kRuns; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

void makeFiles(const fs::path& dir) {
    const char* folders[] = {"plans",    "images-depart", "audio/voix", "audio/musique", "references/decors",
                             "controle", "exports",       "montage"};
    const char* exts[] = {".mp4", ".png", ".wav", ".mp3", ".jpg", ".pdf", ".mov", ".webp"};
    for (int i = 0; i < kFiles; ++i) {
        int f = i % 8;
        // A few sub-folders per folder, as takes and renders accumulate.
        fs::path p =
            dir / folders[f] / ("lot-" + std::to_string(i % 5)) / ("fichier-" + std::to_string(i) + exts[(i / 8) % 8]);
        fs::create_directories(p.parent_path());
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) std::exit(1);
        (void)!::write(fd, "x", 1);
        ::close(fd);
        struct timespec ts[2] = {{1700000000 + i * 37 % 9973, 0}, {1700000000 + i * 37 % 9973, 0}};
        ::utimensat(AT_FDCWD, p.c_str(), ts, 0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) kFiles = std::atoi(argv[1]);
    studio::testing::TempHome temp;
    const fs::path home = temp.Path();
    studio::testing::ScopedEnv env;
    env.Set("ORVALIS_PROJECTS", home / "projets");

    auto studio = New();
    auto project = studio->projects->Create({.name = "Banc d'essai"});
    if (!project) {
        std::fprintf(stderr, "create: %s\n", project.error().text.c_str());
        return 1;
    }
    const fs::path dir = home / "projets" / project->id;
    makeFiles(dir);
    // One file in five carries a note and tags, as tagged references and generated files do.
    auto tagged = studio->projects->Update(project->id, [](Project& p) -> Result<> {
        for (int i = 0; i < kFiles; i += 5) {
            auto& m = p.media["plans/lot-" + std::to_string(i % 5) + "/fichier-" + std::to_string(i) + ".mp4"];
            m.note = i % 50 == 0 ? "coucher de soleil sur la plage" : "prise " + std::to_string(i);
            m.tags = {"lot", "essai"};
            m.added = Time::Now();
        }
        return {};
    });
    if (!tagged) return 1;

    http::FileTree tree{std::span<const http::EmbeddedFile>{}};
    auto handler = api::BuildHandler(*studio, tree, 0);
    auto get = [&](const std::string& query) {
        http::Request req;
        req.method = "GET";
        req.path = req.rawPath = "/api/projects/" + project->id + "/media";
        req.rawQuery = query;
        req.headers.Set("Host", "orvalis");
        http::Response res;
        handler->Serve(req, res);
        if (res.status != 200 || res.body.size() < 20) {
            std::fprintf(stderr, "GET media?%s: %d %s\n", query.c_str(), res.status, res.body.c_str());
            std::exit(1);
        }
    };

    const Command find{.program = "find", .args = {dir.string()}};
    const double findMs = medianMs([&] {
        auto r = RunCapture(find);
        if (!r || !r->status.Ok()) std::exit(1);
    });
    struct Case {
        const char* name;
        std::string query;
    } cases[] = {{"first page of 60", "limit=60"}, {"kind=video", "kind=video"}, {"q=plage", "q=plage"}};

    std::printf("media listing, %d files, median of %d runs\n", kFiles, kRuns);
    std::printf("  %-18s %8.2f ms\n", "find", findMs);
    double worst = 0;
    for (auto& c : cases) {
        double ms = medianMs([&] { get(c.query); });
        worst = std::max(worst, ms / findMs);
        std::printf("  %-18s %8.2f ms   ratio to find %.2f\n", c.name, ms, ms / findMs);
    }
    // Listings keep the folders they read while notifications say nothing changed: the first page
    // when one file changed since the last listing (a take arrived), and with nothing kept at all.
    const fs::path changed = dir / "plans/lot-0/fichier-0.mp4";
    long tick = 1800000000;
    double afterChange = medianMs([&] {
        struct timespec ts[2] = {{++tick, 0}, {tick, 0}};
        ::utimensat(AT_FDCWD, changed.c_str(), ts, 0);
        get("limit=60");
    });
    std::printf("  %-18s %8.2f ms   ratio to find %.2f\n", "one file changed", afterChange, afterChange / findMs);
    worst = std::max(worst, afterChange / findMs);
    double cold = medianMs([&] {
        Projects fresh(*studio->cfg);
        auto page = fresh.Media(project->id, {.limit = 60});
        if (!page || page->items.size() != 60) std::exit(1);
    });
    std::printf("  %-18s %8.2f ms   ratio to find %.2f (nothing kept: the first listing)\n", "nothing kept", cold,
                cold / findMs);
    // The same first page over HTTP, as the interface asks for it.
    testing::TestServer server([&](int port) { return api::BuildHandler(*studio, tree, port); });
    const std::string url = server.Url("/api/projects/" + project->id + "/media?limit=60");
    double httpMs = medianMs([&] {
        if (testing::Get(url).status != 200) std::exit(1);
    });
    worst = std::max(worst, httpMs / findMs);
    std::printf("  %-18s %8.2f ms   ratio to find %.2f\n", "over HTTP", httpMs, httpMs / findMs);
    std::printf("  %-18s %8.2f ms   (no longer part of a listing: the map is cached)\n", "loading project",
                medianMs([&] { (void)studio->projects->Load(project->id); }));
    std::printf("worst ratio %.2f (target <= 1.5)\n", worst);

    studio.reset();  // before the sandbox goes
    return 0;
}
