// GET /api/projects/page (a page of 24) and GET /api/projects over HTTP at 10, 1000 and 3000
// projects, each document a realistic one of a few shots. Prints the medians and the ratio of
// 3000 to 10 projects (target for the page: at most 3).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "studio/app/studio.h"
#include "studio/core/fs.h"
#include "studio/api/routes.h"
#include "studio/projects/project_store.h"
#include "studio/testing/testing.h"

namespace fs = std::filesystem;
using namespace studio;

namespace {

// An odd count gives a true middle sample: with 51 kept times, ms[25] has 25 on either side.
constexpr int kRuns = 51;

// Times whole GETs, reply included, and returns the median so that a few slow outliers do not
// shift it. One extra request goes first and is not recorded, which keeps one-off costs out of the
// figures. A status other than 200 ends the process, because a quick error reply would otherwise
// pass for a fast sample.
double medianMs(const std::string& url) {
    std::vector<double> ms;
    for (int i = 0; i < kRuns + 1; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        auto r = testing::Get(url);
        if (r.status != 200) {
            std::fprintf(stderr, "GET %s: %ld %s\n", url.c_str(), r.status, r.error.c_str());
            std::exit(1);
        }
        if (i > 0)
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

}  // namespace

int main() {
    // mkdtemp overwrites the six X's in this string, so it must be a writable buffer, and home may
    // be taken from it only afterwards.
    std::string tmpl = (fs::temp_directory_path() / "orvalis-projects-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    const fs::path home = tmpl;
    // These are set before New() so that the studio is built against the temporary home and the
    // project root below it.
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
    const fs::path root = home / "projets";
    setenv("ORVALIS_PROJECTS", root.c_str(), 1);

    auto studio = New();
    // One real document with a few shots, copied under new folder names.
    auto first = studio->projects->Create({.name = "Modele de film", .description = "un film d'essai"});
    if (!first) return 1;
    (void)studio->projects->Update(first->id, [](Project& p) -> Result<> {
        for (int i = 0; i < 12; ++i) {
            Shot s;
            s.id = "plan-" + std::to_string(i);
            s.prompt = "un plan large de la plage au coucher du soleil, numero " + std::to_string(i);
            s.duration = 5;
            p.shots.push_back(s);
        }
        return {};
    });
    const std::string doc = *ReadFile(root / first->id / "projet.json");

    http::FileTree tree{std::span<const http::EmbeddedFile>{}};
    testing::TestServer server([&](int port) { return api::BuildHandler(*studio, tree, port); });
    std::printf("project listings over HTTP, median of %d\n", kRuns);
    std::printf("  %-8s %14s %14s\n", "projects", "page of 24", "all");
    double page10 = 0, all10 = 0;
    // Create has made one project already. The counter carries over between sizes, so n = 10 adds
    // film-1 to film-9 and n = 1000 goes on from film-10.
    int have = 1;
    for (int n : {10, 1000, 3000}) {
        for (; have < n; ++have) {
            std::string id = "film-" + std::to_string(have);
            fs::create_directories(root / id);
            std::string text = doc;
            // The searched name is 14 bytes long, the length given to replace, so each copy gets
            // its own title.
            auto at = text.find("Modele de film");
            text.replace(at, 14, "Film numero " + std::to_string(have));
            if (!WriteFileAtomic(root / id / "projet.json", text, 0644)) return 1;
        }
        (void)testing::Get(server.Url("/api/projects/page"));  // the first reading fills the index
        double page = medianMs(server.Url("/api/projects/page?limit=24"));
        // Setting PAGE_ONLY to anything, even an empty value, skips the full listing, and its
        // column then shows 0.00 ms.
        double all = std::getenv("PAGE_ONLY") ? 0 : medianMs(server.Url("/api/projects"));
        if (n == 10) page10 = page, all10 = all;
        std::printf("  %-8d %11.2f ms %11.2f ms\n", n, page, all);
        if (n == 3000)
            std::printf("ratio 3000/10: page %.2f (target <= 3), all %.2f (its reply grows with the count)\n",
                        page / page10, all / all10);
    }
    // _Exit runs no destructors and flushes no stdio buffers, so the output is flushed and the
    // temporary home removed by hand first.
    std::fflush(stdout);
    std::error_code ec;
    fs::remove_all(home, ec);
    std::_Exit(0);
}
