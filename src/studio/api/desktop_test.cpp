// POST /api/pick-files, /api/reveal and /api/open-link through the whole handler, with xdg-open
// replaced by a stub on PATH that records its arguments.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "studio/app/file_picker.h"
#include "studio/app/studio.h"
#include "studio/config/settings.h"
#include "studio/core/json.h"
#include "studio/api/routes_testing.h"
#include "studio/platform/dirs.h"
#include "studio/projects/project_store.h"
#include "studio/testing/testing.h"

namespace studio::api {
namespace {

namespace fs = std::filesystem;
using studio::testing::Reply;

// Puts a stub xdg-open ahead of the real one, so that the tests can read what would have been
// opened. PATH and the picker hook belong to the whole process, so both are put back when the
// fixture goes.
class DesktopRoutes : public studio::testing::RoutesTest {
  protected:
    void SetUp() override {
        fs::create_directories(home_.Path() / "bin");
        record_ = home_.Path() / "xdg-open.log";
        fs::path stub = home_.Path() / "bin/xdg-open";
        // Each run appends one line with all its arguments, so earlier runs stay in the file and
        // can be counted.
        std::ofstream(stub) << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << record_.string() << "'\n";
        fs::permissions(stub, fs::perms::owner_all);
        const char* old = std::getenv("PATH");
        oldPath_ = old ? old : "";
        // The stub's folder goes first, since the first match on PATH wins; the old value stays
        // behind it for sh and the other tools.
        setenv("PATH", ((home_.Path() / "bin").string() + ":" + oldPath_).c_str(), 1);
        SetFilePicker(nullptr);
        RoutesTest::SetUp();
    }
    ~DesktopRoutes() override {
        // A picker set by a test refers to that test's local variables, so it must not stay in
        // place after the test.
        SetFilePicker(nullptr);
        setenv("PATH", oldPath_.c_str(), 1);
    }
    Reply post(std::string_view path, std::string body) { return Post(path, std::move(body)); }
    // The lines the stub wrote, once there are `n` of them (it runs detached, so later).
    std::vector<std::string> opened(size_t n) {
        std::vector<std::string> lines;
        testing::WaitFor([&] {
            // The file is read again from its start at each try, so the lines of the try before
            // are dropped. If the wait runs out, whatever is there is returned and the caller's
            // check fails.
            lines.clear();
            std::ifstream in(record_);
            for (std::string l; std::getline(in, l);) lines.push_back(l);
            return lines.size() >= n;
        });
        return lines;
    }

    fs::path record_;
    std::string oldPath_;
};

// Without a picker the endpoint refuses; with one it returns the paths, accents and spaces
// included, or null.
TEST_F(DesktopRoutes, PickFilesOnlyWithTheWindow) {
    auto r = post("/api/pick-files", "");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"error":{"code":"DESKTOP_ONLY","message":"DESKTOP_ONLY"}})"
                      "\n");

    std::vector<std::string> titles;
    std::vector<std::string> chosen = {"/home/u/a b.mov", "/home/u/é.png"};
    // Both vectors are captured by reference, so clearing chosen later changes what the same
    // picker returns.
    SetFilePicker([&](const std::string& title) {
        titles.push_back(title);
        return chosen;
    });
    r = post("/api/pick-files", "");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"paths":["/home/u/a b.mov","/home/u/é.png"]})"
                      "\n");
    chosen.clear();  // cancelled
    r = post("/api/pick-files", "");
    EXPECT_EQ(r.body, R"({"paths":null})"
                      "\n");
    // Two titles for three requests: the first was refused before any picker was called. Both are
    // empty because the handler gives none.
    EXPECT_EQ(titles, (std::vector<std::string>{"", ""}));
}

// On this system the folder that holds the item is opened, not the item: "plans/take 1.mp4" shows
// plans, and a whole project shows the projects root. A path under "espace/" leads to the folder
// of the parent espace, and a missing file still shows the folder it would be in.
TEST_F(DesktopRoutes, RevealChoosesThePathAndShowsItsFolder) {
    auto brand = studio_->projects->Create({.name = "Maison Lumen", .kind = "espace"});
    ASSERT_TRUE(brand) << brand.error().text;
    auto film = studio_->projects->Create({.name = "Spot été", .parent = brand->id});
    ASSERT_TRUE(film) << film.error().text;
    fs::path root = studio_->projects->Root();
    fs::path models = studio_->cfg->Get().modelsRoot;
    struct Case {
        std::string body;
        fs::path shown;  // the folder handed to xdg-open
    } cases[] = {
        {R"({"target":"logs","project":")" + film->id + R"("})", LogsDir().parent_path()},
        {R"({"target":"models"})", models.parent_path()},
        {R"({"target":"other","project":")" + film->id + R"("})", root},
        {R"({"project":")" + film->id + R"(","path":"plans/take 1.mp4"})", root / film->id / "plans"},
        {R"({"project":")" + film->id + R"(","path":"espace/images-depart"})", root / brand->id},
        {R"({"project":")" + film->id + R"(","path":"exports/missing.mp4"})", root / film->id / "exports"},
    };
    size_t n = 0;
    for (const auto& c : cases) {
        auto r = post("/api/reveal", c.body);
        ASSERT_EQ(r.status, 200) << c.body << " " << r.body;
        EXPECT_EQ(r.body, "{\"ok\":true}\n");
        // Waits for this request's line before the next is sent; otherwise the last line could
        // belong to another case.
        auto lines = opened(++n);
        ASSERT_EQ(lines.size(), n);
        EXPECT_EQ(lines.back(), c.shown.string()) << c.body;
    }
}

// Covers neither target nor project, a target in the wrong letter case, an unknown project, paths
// the store refuses, and bodies that are not valid JSON for this request.
TEST_F(DesktopRoutes, RevealErrors) {
    auto film = studio_->projects->Create({.name = "Solo"});
    ASSERT_TRUE(film);
    struct Case {
        std::string body;
        long status;
        std::string code;
    } cases[] = {
        {"{}", 400, "TARGET_INVALID"},
        {R"({"target":"Logs"})", 400, "TARGET_INVALID"},
        {R"({"project":"nobody"})", 404, "PROJECT_NOT_FOUND"},
        {R"({"project":")" + film->id + R"(","path":"."})", 400, "PATH_INVALID"},
        {R"({"project":")" + film->id + R"(","path":"espace/x"})", 400, "PATH_INVALID"},  // no espace
        {R"({"target":1})", 400, "BODY_INVALID"},
        {"", 400, "BODY_INVALID"},
    };
    for (const auto& c : cases) {
        auto r = post("/api/reveal", c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(ErrorCode(r), c.code) << c.body;
    }
    // Nothing was started for any of them: the next reveal is the stub's first line.
    ASSERT_EQ(post("/api/reveal", R"({"target":"logs"})").status, 200);
    EXPECT_EQ(opened(1), (std::vector<std::string>{LogsDir().parent_path().string()}));
}

// The refused links are near misses of the accepted ones, plus a file address and an empty string.
// The empty string is a valid body, so it fails as a link and not as BODY_INVALID.
TEST_F(DesktopRoutes, OpenLinkOnlyTheFixedLinks) {
    for (const char* refused :
         {"https://orvalis.app/", "https://Orvalis.app", "http://orvalis.app", "https://quenmark.com/x",
          "mailto:other@quenmark.com", "file:///etc/passwd", " https://orvalis.app", ""}) {
        auto r = post("/api/open-link", json::Value::MakeObject({{"url", refused}}).Dump());
        EXPECT_EQ(r.status, 400) << refused;
        EXPECT_EQ(ErrorCode(r), "LINK_REFUSED") << refused;
    }
    EXPECT_EQ(ErrorCode(post("/api/open-link", "[1]")), "BODY_INVALID");
    const std::vector<std::string> links = {"https://quenmark.com", "https://orvalis.app",
                                            "mailto:contact@quenmark.com"};
    for (const auto& link : links) {
        auto r = post("/api/open-link", json::Value::MakeObject({{"url", link}}).Dump());
        ASSERT_EQ(r.status, 200) << link;
        EXPECT_EQ(r.body, "{\"opened\":true}\n");
        // The index comes from the address of link, so the loop variable must remain a reference
        // into links. It gives 1, 2 and 3, the number of lines expected after each request.
        opened(&link - links.data() + 1);  // one at a time, so that the order below is theirs
    }
    // Exact equality also shows that none of the refused links reached the stub.
    EXPECT_EQ(opened(3), links);
}

}  // namespace
}  // namespace studio::api
