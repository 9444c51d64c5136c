/*
 * Tests how settings are loaded, normalised, checked and stored. Loading is lenient:
 * Config::LoadFrom starts from the defaults, lays the file over them and repairs values out of
 * range. Config::Set is strict: it validates the record as given, and only then normalises it,
 * keeps it in memory and writes it. The tests use a TempHome, against which "~/" paths are
 * compared.
 */
#include "studio/config/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "studio/core/fs.h"
#include "studio/testing/testing.h"

namespace studio {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so it is closed and flushed before LoadFrom opens the path. Each call
// replaces the previous file, and Get returns a copy that outlives the Config.
Settings loadWith(const testing::TempHome& home, const std::string& json) {
    auto path = home.Path() / "settings.json";
    std::ofstream(path) << json;
    return Config::LoadFrom(path)->Get();
}

TEST(Settings, DefaultsWithoutAFile) {
    testing::TempHome home;
    auto c = Config::LoadFrom(home.Path() / "none.json");
    Settings s = c->Get();
    EXPECT_EQ(s.projectsRoot, (home.Path() / "Documents/Vellumo/projets").string());
    EXPECT_EQ(s.modelsRoot, (home.Path() / "models").string());
    EXPECT_EQ(s.comfyPort, 8188);
    EXPECT_EQ(s.language, "fr");
    std::string text = json::Encode(s);
    // An empty list is encoded as null, while a nested record keeps all its keys with empty texts.
    EXPECT_NE(text.find(R"("backups":null)"), std::string::npos);
    EXPECT_NE(text.find(R"("share":{"sshHost":"","remoteDir":"","publicBaseUrl":""})"), std::string::npos);
    EXPECT_FALSE(fs::exists(home.Path() / "none.json"));  // loading never writes
}

TEST(Settings, LoadingNormalisesWhatTheFileSays) {
    testing::TempHome home;
    // Both port bounds are inclusive: 1024 and 65535 stay, while 80 and 65536 fall back to 8188.
    // Choices are compared exactly, so "EN" is not "en". In the path "~/ai//models/./x/.." the
    // empty and "." segments are skipped and ".." removes "x", which leaves ai/models under the
    // home; "~other" is not expanded, since only "~/" is.
    struct Case {
        std::string json;
        std::function<void(const Settings&)> check;
    } cases[] = {
        {R"({"comfyPort":80})", [](const Settings& s) { EXPECT_EQ(s.comfyPort, 8188); }},
        {R"({"comfyPort":1024})", [](const Settings& s) { EXPECT_EQ(s.comfyPort, 1024); }},
        {R"({"comfyPort":65535})", [](const Settings& s) { EXPECT_EQ(s.comfyPort, 65535); }},
        {R"({"comfyPort":65536})", [](const Settings& s) { EXPECT_EQ(s.comfyPort, 8188); }},
        {R"({"language":"EN"})", [](const Settings& s) { EXPECT_EQ(s.language, "fr"); }},
        {R"({"language":"en"})", [](const Settings& s) { EXPECT_EQ(s.language, "en"); }},
        {R"({"agentProvider":"claude"})", [](const Settings& s) { EXPECT_EQ(s.agentProvider, "local"); }},
        {R"({"agentProvider":"claude-code"})", [](const Settings& s) { EXPECT_EQ(s.agentProvider, "claude-code"); }},
        {R"({"modelsRoot":"~/ai//models/./x/.."})",
         [&](const Settings& s) { EXPECT_EQ(s.modelsRoot, (home.Path() / "ai/models").string()); }},
        {R"({"modelsRoot":"~other/models"})", [](const Settings& s) { EXPECT_EQ(s.modelsRoot, "~other/models"); }},
        {R"({"openaiImageModel":"","defaults":{"video":"ltx"}})",
         [](const Settings& s) {
             // An empty text counts as not set and takes its default. In the nested record the
             // given key is kept and its missing neighbour ends at the default.
             EXPECT_EQ(s.openaiImageModel, "gpt-image-1");
             EXPECT_EQ(s.defaults.video, "ltx");
             EXPECT_EQ(s.defaults.image, "qwen-edit");
         }},
        // A wrongly typed value stops nothing before it: the rest stays at the defaults.
        {R"({"language":"en","comfyPort":"9000"})",
         [](const Settings& s) {
             EXPECT_EQ(s.language, "en");
             EXPECT_EQ(s.comfyPort, 8188);
         }},
        {"not json at all", [](const Settings& s) { EXPECT_EQ(s.comfyPort, 8188); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        c.check(loadWith(home, c.json));
    }
}

TEST(Settings, ProjectsRootFromTheEnvironment) {
    testing::TempHome home;
    // The variable is applied after Normalize, so the double slash survives, and it wins over the
    // file.
    setenv("ORVALIS_PROJECTS", "/srv/films//x", 1);
    EXPECT_EQ(loadWith(home, R"({"projectsRoot":"/elsewhere"})").projectsRoot, "/srv/films//x");  // verbatim
    // Only a value starting with "/" is taken; otherwise the file's path stands.
    setenv("ORVALIS_PROJECTS", "relative/dir", 1);
    EXPECT_EQ(loadWith(home, R"({"projectsRoot":"/elsewhere"})").projectsRoot, "/elsewhere");
    // The environment belongs to the whole process, so a value left here would reach later tests.
    unsetenv("ORVALIS_PROJECTS");
}

TEST(Settings, SetValidatesNormalisesAndWritesTheFile) {
    testing::TempHome home;
    auto path = home.Path() / "settings.json";
    auto c = Config::LoadFrom(path);

    // An empty path expands to ".", and "~user/x" is left as it is, so neither is absolute. The
    // https prefix is matched in lower case only. 255 and 1048577 lie just outside the memory
    // bounds, which the error text carries.
    struct Case {
        std::function<void(Settings&)> edit;
        std::string error;
    } bad[] = {
        {[](Settings& s) { s.modelsRoot = "models"; }, "PATH_NOT_ABSOLUTE"},
        {[](Settings& s) { s.projectsRoot = ""; }, "PATH_NOT_ABSOLUTE"},
        {[](Settings& s) { s.modelsRoot = "~user/x"; }, "PATH_NOT_ABSOLUTE"},
        {[](Settings& s) { s.share.publicBaseUrl = "http://films.example"; }, "SHARE_URL_HTTPS"},
        {[](Settings& s) { s.share.publicBaseUrl = "HTTPS://films.example"; }, "SHARE_URL_HTTPS"},
        {[](Settings& s) { s.renderMemoryMb = 255; }, "RENDER_MEMORY_OUT_OF_RANGE:256:1048576"},
        {[](Settings& s) { s.renderMemoryMb = 1048577; }, "RENDER_MEMORY_OUT_OF_RANGE:256:1048576"},
        {[](Settings& s) { s.renderMemoryMb = -1024; }, "RENDER_MEMORY_OUT_OF_RANGE:256:1048576"},
    };
    for (const auto& b : bad) {
        // Starts from the record in force, which the refusals before it left unchanged, so only
        // this edit can fail.
        Settings s = c->Get();
        b.edit(s);
        auto r = c->Set(s);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, b.error);
    }
    EXPECT_FALSE(fs::exists(path)) << "a refused record is not written";

    Settings s = Settings::Empty();
    // Both paths have to be filled in: checks run before normalisation, and an empty path would be
    // refused before its default could apply.
    s.modelsRoot = "~/m";
    s.projectsRoot = "/p/";
    // Eight characters, just past the check's limit of more than seven; nothing after the scheme
    // is required.
    s.share.publicBaseUrl = "https://";
    ASSERT_TRUE(c->Set(s));
    Settings got = c->Get();
    EXPECT_EQ(got.modelsRoot, (home.Path() / "m").string());
    EXPECT_EQ(got.projectsRoot, "/p");
    EXPECT_EQ(got.openaiImageModel, "gpt-image-1");
    EXPECT_EQ(got.comfyPort, 8188);
    // The check lets 0 through as "not set", and normalisation then turns it into 1024.
    EXPECT_EQ(got.renderMemoryMb, 1024) << "left out, it takes its default";
    // The two bounds themselves are accepted.
    for (int mb : {256, 1048576}) {
        s.renderMemoryMb = mb;
        ASSERT_TRUE(c->Set(s)) << mb;
        EXPECT_EQ(c->Get().renderMemoryMb, mb);
    }
    // Read again because the loop stored newer records; the earlier copy still has 1024 and would
    // not match the file.
    got = c->Get();

    auto text = ReadFile(path);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, json::Encode(got, 2));
    EXPECT_TRUE(text->starts_with("{\n  \"modelsRoot\": "));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Loading the stored file gives the same record, so normalising a second time changes nothing.
    EXPECT_EQ(json::Encode(Config::LoadFrom(path)->Get()), json::Encode(got));
}

// A body without a key is read into an empty record: every setting with a default must get it back
// through its normalisation, or a form that leaves a key out would store it empty.
TEST(Settings, AnEmptyRecordNormalisesToTheDefaults) {
    testing::TempHome home;
    Settings s = Settings::Empty();
    // Shows that Empty really carries no defaults; otherwise the comparison below would prove
    // nothing.
    EXPECT_EQ(s.comfyPort, 0);
    EXPECT_EQ(s.defaults.image, "");
    Normalize(s);
    EXPECT_EQ(json::Encode(s), json::Encode(Settings::WithDefaults()));
}

// Eight threads store 25 records each. Which one comes last is not known, so the file is compared
// with memory and not with a fixed value. They agree because Config::Set numbers records under one
// lock and, under another, skips a write that a later record has overtaken.
TEST(Settings, ConcurrentSetsLeaveTheLastStoredRecordInTheFile) {
    testing::TempHome home;
    auto path = home.Path() / "settings.json";
    auto c = Config::LoadFrom(path);
    std::vector<std::thread> ts;
    // t is captured by value, since the loop goes on changing it while the thread runs.
    for (int t = 0; t < 8; ++t)
        ts.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                Settings s = c->Get();
                s.elevenVoiceId = "v" + std::to_string(t) + "-" + std::to_string(i);
                ASSERT_TRUE(c->Set(s));
            }
        });
    // The threads use c by reference, and the last write must be finished before the file is read.
    for (auto& t : ts) t.join();
    EXPECT_EQ(Config::LoadFrom(path)->Get().elevenVoiceId, c->Get().elevenVoiceId);
}

// Above the root ".." is dropped, but a relative path keeps it, as its parent is unknown. "~"
// without a slash is an ordinary segment.
TEST(Settings, ExpandAndClean) {
    testing::TempHome home;
    struct Case {
        const char* in;
        std::string want;
    } cases[] = {
        {"", "."},
        {"/", "/"},
        {"a//b/", "a/b"},
        {"/a/./b/../c", "/a/c"},
        {"/../x", "/x"},
        {"../x", "../x"},
        {"~", "~"},
        {"~/", home.Path().string()},
        {"~/a/../b", (home.Path() / "b").string()},
    };
    for (const auto& c : cases) EXPECT_EQ(Expand(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace studio
