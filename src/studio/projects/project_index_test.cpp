// The in-memory index of project documents: parsed once, parsed again exactly when a document
// changed, however it changed, and the listings it serves stay what a full reading gives.
#include "studio/projects/project_index.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "studio/core/fs.h"
#include "studio/core/json_fields.h"
#include "studio/projects/media_library.h"
#include "studio/projects/sandbox_testing.h"

namespace studio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> names(const std::vector<ProjectIndex::Document>& docs) {
    std::vector<std::string> out;
    for (auto& d : docs) out.push_back(d->name);
    return out;
}

TEST(ProjectIndex, ParsesOnlyWhatChanged) {
    testing::StoreSandbox sb;
    for (auto n : {"Alpha", "Beta", "Gamma"}) sb.Create(n);
    std::vector<std::string> loaded;
    auto loader = [&](std::string_view id, std::string_view) {
        loaded.emplace_back(id);
        return sb.store->Load(id);
    };
    ProjectIndex index;
    std::this_thread::sleep_for(150ms);  // past the clock's granularity of the last writes
    EXPECT_EQ(index.Scan(sb.root, "projet.json", loader).size(), 3u);
    EXPECT_EQ(loaded.size(), 3u);

    loaded.clear();
    EXPECT_EQ(index.Scan(sb.root, "projet.json", loader).size(), 3u);
    EXPECT_TRUE(loaded.empty());

    // A change by the studio, a new project and a removed one: each is seen, nothing else is read.
    ASSERT_TRUE(sb.store->Update("beta", [](Project& p) -> Result<> {
        p.name = "Beta 2";
        return {};
    }));
    sb.Create("Delta");
    fs::remove_all(sb.root / "gamma");
    std::this_thread::sleep_for(150ms);
    loaded.clear();
    auto docs = index.Scan(sb.root, "projet.json", loader);
    std::sort(loaded.begin(), loaded.end());
    EXPECT_EQ(loaded, (std::vector<std::string>{"beta", "delta"}));
    EXPECT_EQ(names(docs), (std::vector<std::string>{"Delta", "Beta 2", "Alpha"}));  // newest first
}

// The listing's JSON text, kept per document, is what encoding the full listing gives.
void expectTextOfList(const Projects& store, bool textFirst) {
    auto text = textFirst ? store.ListText() : Result<std::shared_ptr<const std::string>>();
    auto list = store.List();
    if (!textFirst) text = store.ListText();
    ASSERT_TRUE(text && list);
    EXPECT_EQ(**text, json::Encode(*list));
}

TEST(ProjectIndex, ADocumentEditedInPlaceIsSeenByTheNextListing) {
    testing::StoreSandbox sb;
    sb.Create("Alpha");
    sb.Create("Omega");
    expectTextOfList(*sb.store, true);
    ASSERT_EQ(sb.store->List()->size(), 2u);
    // Rewritten where it lies, at once and with the same length, as an editor may: same file,
    // same size, and a modification time that may not have moved.
    const fs::path doc = sb.root / "alpha/projet.json";
    std::string text = *ReadFile(doc);
    auto at = text.find("\"Alpha\"");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 7, "\"Alfa!\"");
    for (int round = 0; round < 2; ++round) {
        std::fstream(doc, std::ios::in | std::ios::out | std::ios::binary) << text;
        auto list = sb.store->List();
        ASSERT_TRUE(list);
        auto names = std::vector<std::string>{};
        for (auto& p : *list) names.push_back(p.name);
        EXPECT_NE(std::find(names.begin(), names.end(), round == 0 ? "Alfa!" : "Alfa?"), names.end()) << round;
        expectTextOfList(*sb.store, round == 1);
        text.replace(at, 7, "\"Alfa?\"");
    }
    // A document broken outside the studio drops out of the listing, and comes back when mended.
    ASSERT_TRUE(WriteFileAtomic(doc, "{ broken", 0644));
    auto broken = sb.store->ListText();
    ASSERT_TRUE(broken);
    EXPECT_EQ((*broken)->find("Alfa"), std::string::npos);
    EXPECT_EQ(sb.store->List()->size(), 1u);
    ASSERT_TRUE(WriteFileAtomic(doc, text, 0644));
    expectTextOfList(*sb.store, true);
    EXPECT_EQ(sb.store->List()->size(), 2u);
    fs::remove_all(sb.root / "omega");
    expectTextOfList(*sb.store, true);
}

TEST(MediaMapCache, AMediaMapChangedInsideOrOutsideTheStudioIsSeenByTheNextListing) {
    testing::StoreSandbox sb;
    Project p = sb.Create("Alpha");
    sb.Write(p.id, "plans/a.mp4");
    auto noteOf = [&] {
        auto page = sb.store->Media(p.id, {.folder = "plans"});
        return page && page->items.size() == 1 ? page->items[0].meta.note : std::string("?");
    };
    EXPECT_EQ(noteOf(), "");
    ASSERT_TRUE(sb.store->Update(p.id, [](Project& d) -> Result<> {
        d.media["plans/a.mp4"].note = "premier";
        return {};
    }));
    EXPECT_EQ(noteOf(), "premier");
    EXPECT_EQ(noteOf(), "premier");  // from the cache now
    // Rewritten in place, at once, with the same length.
    const fs::path map = sb.root / p.id / ".studio/media.json";
    std::string text = *ReadFile(map);
    auto at = text.find("premier");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 7, "dernier");
    std::fstream(map, std::ios::in | std::ios::out | std::ios::binary) << text;
    EXPECT_EQ(noteOf(), "dernier");
    fs::remove(map);
    EXPECT_EQ(noteOf(), "");
}

}  // namespace
}  // namespace studio
