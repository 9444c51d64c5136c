/*
 * Checks project media listing, import, archiving and metadata edits against real files in a
 * sandbox. A shared fixture fills two linked projects with files of fixed times, and each test
 * works on its own copy, going through the store or the free functions and then reading back the
 * listing, the disk or the reloaded project. The later tests compare a long-lived store, which
 * keeps what it has read, with a store built on the spot. The expected orders and totals depend on
 * the fixture's files, so adding one there changes several tests.
 */
#include "studio/projects/media_library.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "studio/core/fs.h"
#include "studio/core/json_fields.h"
#include "studio/projects/sandbox_testing.h"

namespace studio {
namespace {

namespace fs = std::filesystem;

// Keeps the page's order, so one comparison checks both which files are listed and how they are
// sorted.
std::vector<std::string> paths(const MediaPage& page) {
    std::vector<std::string> out;
    for (auto& i : page.items) out.push_back(i.path);
    return out;
}

// "film" is created with "marque" as its third argument, which is what makes marque's files
// reachable from film under "espace/".
class MediaTest : public ::testing::Test {
  protected:
    // The last argument of Write is the file's modification time in Unix seconds; the tests rely
    // on it for the order. Seven of film's files are expected in listings. The temporary render,
    // the two dotted paths and the nested projet.json are not, and their time of 5000 would put
    // them first if they slipped in.
    MediaTest() {
        box.Create("Marque", "espace");
        box.Create("Film", "", "marque");
        box.Write("film", "plans/b.mp4", "bbbb", 3000);
        box.Write("film", "plans/a.mp4", "aa", 3000);  // same time as b: path order
        box.Write("film", "images-depart/Été.png", "png", 4000);
        box.Write("film", "audio/voix/v.wav", "wav", 2000);
        box.Write("film", "connaissances/guide.pdf", "pdf", 1000);
        box.Write("film", "archives/old.mp4", "old", 500);  // listed like anything else
        box.Write("film", "notes.txt", "t", 100);
        box.Write("film", "montage/film.tmp.mp4", "render", 5000);  // a render in progress
        box.Write("film", ".hidden.png", "h", 5000);
        box.Write("film", "plans/.cache/x.mp4", "h", 5000);
        box.Write("film", "plans/sub/projet.json", "{}", 5000);
        box.Write("marque", "references/decors/loft.png", "loft", 100);
        EXPECT_TRUE(store.Update("film", [](Project& p) -> Result<> {
            p.media["plans/a.mp4"] = MediaMeta{.note = "Prise à la plage", .tags = {"Soleil", "mer"}};
            // Indexing creates the entry with a role only, so this file has metadata but no note
            // or tags for a search to match.
            p.media["images-depart/Été.png"].role = "modele";
            return {};
        }));
        EXPECT_TRUE(store.Update("marque", [](Project& p) -> Result<> {
            p.media["references/decors/loft.png"].role = "inspiration";
            return {};
        }));
    }
    // A failed listing is recorded as a test failure and replaced by an empty page, so the calling
    // test goes on instead of reading a missing value.
    MediaPage list(MediaQuery q) {
        auto r = store.Media("film", q);
        EXPECT_TRUE(r) << r.error().text;
        return r ? *r : MediaPage{};
    }
    // Must stay declared before the reference below: members are initialised in declaration order,
    // and the reference is taken from this object's store.
    testing::StoreSandbox box;
    Projects& store = *box.store;
};

// Times fall from 4000 to 100. The two files at 3000 tie, and the path then decides, which puts
// a.mp4 before b.mp4 although b was written first.
TEST_F(MediaTest, ListsEveryVisibleFileNewestFirst) {
    auto page = list({});
    EXPECT_EQ(paths(page),
              (std::vector<std::string>{"images-depart/Été.png", "plans/a.mp4", "plans/b.mp4", "audio/voix/v.wav",
                                        "connaissances/guide.pdf", "archives/old.mp4", "notes.txt"}));
    EXPECT_EQ(page.total, 7);
    EXPECT_EQ(page.offset, 0);
    EXPECT_EQ(page.limit, 60);
    // Index 1 is plans/a.mp4, whose content "aa" gives the size 2.
    auto& a = page.items[1];
    EXPECT_EQ(a.folder, "plans");
    EXPECT_EQ(a.kind, "video");
    EXPECT_EQ(a.size, 2);
    EXPECT_EQ(a.modified.Unix(), 3000);
    EXPECT_EQ(a.meta.note, "Prise à la plage");
    EXPECT_EQ(page.items.back().folder, ".");
    EXPECT_EQ(page.items.back().kind, "document");
    // plans/b.mp4 has no entry in the media map; it is still listed, with empty metadata.
    EXPECT_TRUE(page.items[2].meta.note.empty());
}

TEST_F(MediaTest, Filters) {
    struct Case {
        MediaQuery q;
        std::vector<std::string> want;
    };
    // A folder of "/" or one that climbs out lists the project itself, while an absent folder
    // gives an empty page and no error. The search text is trimmed, lower-cased and looked up as
    // one piece: "mer plans" finds nothing, although plans/a.mp4 has "mer" among its tags and
    // "plans" in its path.
    const Case cases[] = {
        {{.kind = "video"}, {"plans/a.mp4", "plans/b.mp4", "archives/old.mp4"}},
        {{.kind = "nothing"}, {}},
        {{.folder = "plans"}, {"plans/a.mp4", "plans/b.mp4"}},
        {{.folder = "plans/a.mp4"}, {"plans/a.mp4"}},  // a file is its own listing
        {{.folder = "audio"}, {"audio/voix/v.wav"}},
        {{.folder = "/"},
         {"images-depart/Été.png", "plans/a.mp4", "plans/b.mp4", "audio/voix/v.wav", "connaissances/guide.pdf",
          "archives/old.mp4", "notes.txt"}},
        {{.folder = "../../.."},
         {"images-depart/Été.png", "plans/a.mp4", "plans/b.mp4", "audio/voix/v.wav", "connaissances/guide.pdf",
          "archives/old.mp4", "notes.txt"}},
        {{.folder = "absent"}, {}},
        {{.folder = "espace/references"}, {"espace/references/decors/loft.png"}},
        {{.folder = "plans", .kind = "video"}, {"plans/a.mp4", "plans/b.mp4"}},
        {{.q = "  SOLEIL "}, {"plans/a.mp4"}},      // tags, lower-cased
        {{.q = "plage"}, {"plans/a.mp4"}},          // note
        {{.q = "PRISE À"}, {"plans/a.mp4"}},        // Unicode lower-casing
        {{.q = "prise a"}, {}},                     // accents are not removed
        {{.q = "été"}, {"images-depart/Été.png"}},  // the path
        {{.q = "mer plans"}, {}},
        {{.q = "voix/"}, {"audio/voix/v.wav"}},
    };
    for (auto& c : cases) EXPECT_EQ(paths(list(c.q)), c.want) << c.q.folder << "|" << c.q.kind << "|" << c.q.q;
}

// The item's path has the "espace/" prefix, but its role comes from marque's own map, where the
// key is "references/decors/loft.png". Listed from marque, the same file has no prefix.
TEST_F(MediaTest, EspaceFilesCarryTheEspaceEntries) {
    auto page = list({.folder = "espace/references/decors"});
    ASSERT_EQ(page.items.size(), 1u);
    EXPECT_EQ(page.items[0].folder, "espace/references/decors");
    EXPECT_EQ(page.items[0].meta.role, "inspiration");
    auto own = store.Media("marque", {});
    ASSERT_TRUE(own);
    EXPECT_EQ(paths(*own), std::vector<std::string>{"references/decors/loft.png"});
}

TEST_F(MediaTest, Pages) {
    // Numbering from 1000 keeps the names equally long. The times start at 10000, so these 250
    // files come before the fixture's 7, for a total of 257.
    for (int i = 0; i < 250; ++i) box.Write("film", "plans/p" + std::to_string(1000 + i) + ".mp4", "x", 10000 + i);
    struct Case {
        int64_t offset, limit, wantOffset, wantLimit;
        size_t wantItems;
    };
    // A limit out of range falls back to 60 and is not clamped: 201 gives 60, not 200. A negative
    // offset becomes 0, but one past the end is returned as asked with no items. Offset 250 of 257
    // leaves 7.
    const Case cases[] = {
        {0, 0, 0, 60, 60},     {0, 201, 0, 60, 60},   {0, 200, 0, 200, 200}, {0, -3, 0, 60, 60}, {-5, 10, 0, 10, 10},
        {250, 10, 250, 10, 7}, {257, 10, 257, 10, 0}, {900, 10, 900, 10, 0}, {1, 1, 1, 1, 1},
    };
    for (auto& c : cases) {
        auto page = list({.offset = c.offset, .limit = c.limit});
        EXPECT_EQ(page.total, 257);
        EXPECT_EQ(page.offset, c.wantOffset);
        EXPECT_EQ(page.limit, c.wantLimit);
        EXPECT_EQ(page.items.size(), c.wantItems) << c.offset << "," << c.limit;
    }
    // The newest file is p1249, at time 10249, so offset 1 lands on p1248.
    EXPECT_EQ(list({.offset = 1, .limit = 1}).items[0].path, "plans/p1248.mp4");
    EXPECT_EQ(store.Media("nope", {}).error().text, "PROJECT_NOT_FOUND");
}

// The clone's arguments as cp receives them: options, "--", then source and destination, so a
// source whose name begins with "-" is still a file.
TEST(CloneCommand, EndsTheOptionsBeforeTheFiles) {
    auto c = CloneCommand("-rf", "/p/plans/a b.mp4");
    EXPECT_EQ(c.program, "/bin/cp");
    // Asserted, not just expected, because the lines below index up to 3. The first argument, the
    // options, is left uncompared.
    ASSERT_EQ(c.args.size(), 4u);
    EXPECT_EQ(c.args[1], "--");
    EXPECT_EQ(c.args[2], "-rf");
    EXPECT_EQ(c.args[3], "/p/plans/a b.mp4");
}

// Of the seven sources, only the photo, given twice, is accepted. The PDF and the zip are refused
// for this folder, folder.png is a directory, and the remaining two do not exist.
TEST_F(MediaTest, ImportCopiesWhatTheFolderAccepts) {
    fs::path src = box.dir / "outside";
    // Creates the outside folder too, along with a directory whose name looks like an image, so
    // the extension alone cannot get it accepted.
    fs::create_directories(src / "folder.png");
    std::ofstream(src / "My Photo.PNG") << "photo";
    std::ofstream(src / "doc.pdf") << "pdf";
    std::ofstream(src / "a.zip") << "zip";
    // Takes the name that "My Photo.PNG" turns into, so the first copy becomes my-photo-2.png and
    // the second my-photo-3.png.
    std::ofstream(box.root / "film/images-depart/my-photo.png") << "already";
    std::vector<std::string> in = {(src / "My Photo.PNG").string(), (src / "doc.pdf").string(),
                                   (src / "a.zip").string(),        (src / "folder.png").string(),
                                   (src / "missing.png").string(),  "/dev/null.png",
                                   (src / "My Photo.PNG").string()};
    auto r = ImportPaths(store, "film", in, "images-depart", "modele");
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(*r, (std::vector<std::string>{"images-depart/my-photo-2.png", "images-depart/my-photo-3.png"}));
    EXPECT_EQ(*ReadFile(box.root / "film/images-depart/my-photo-2.png"), "photo");
    EXPECT_EQ(*ReadFile(box.root / "film/images-depart/my-photo.png"), "already");
    auto p = *store.Load("film");
    EXPECT_EQ(p.media.at("images-depart/my-photo-2.png").role, "modele");
    EXPECT_FALSE(p.media.at("images-depart/my-photo-3.png").added.IsZero());
    // The file that was already there was not imported, so it must not gain an entry.
    EXPECT_FALSE(p.media.contains("images-depart/my-photo.png"));

    // An unknown role does not stop the import: the file is copied and its entry gets an empty
    // role.
    auto docs = ImportPaths(store, "film", {(src / "doc.pdf").string()}, "connaissances", "bogus");
    ASSERT_TRUE(docs);
    EXPECT_EQ(*docs, std::vector<std::string>{"connaissances/doc.pdf"});
    EXPECT_EQ(store.Load("film")->media.at("connaissances/doc.pdf").role, "");

    // The destination must match a name exactly: an added slash at either end is enough for a
    // refusal.
    for (auto bad : {"", "plans/", "autre", "/plans", "references"})
        EXPECT_EQ(ImportPaths(store, "film", {(src / "doc.pdf").string()}, bad, "").error().text, "FOLDER_INVALID")
            << bad;
    EXPECT_EQ(ImportPaths(store, "nope", {}, "plans", "").error().text, "PROJECT_NOT_FOUND");
}

TEST_F(MediaTest, ImportWithNothingCopiedStillSaves) {
    // Read before the import, as the test needs the saved time to move strictly forward even
    // though no file was copied.
    auto before = store.Load("film")->updated;
    auto r = ImportPaths(store, "film", {"/no/such/file.png"}, "plans", "");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
    EXPECT_TRUE(before < store.Load("film")->updated);
}

TEST_F(MediaTest, ArchiveMovesAsideUnderAUniqueName) {
    auto first = ArchiveMedia(store, "film", "plans/a.mp4");
    ASSERT_TRUE(first) << first.error().text;
    EXPECT_EQ(*first, "archives/a.mp4");
    // Puts a new file at the path just archived, so the second move meets archives/a.mp4 and has
    // to take a-2.mp4.
    box.Write("film", "plans/a.mp4", "again");
    EXPECT_EQ(*ArchiveMedia(store, "film", "plans/a.mp4"), "archives/a-2.mp4");
    EXPECT_EQ(*ReadFile(box.root / "film/archives/a-2.mp4"), "again");
    // A folder moves whole and keeps just its last name: audio/voix becomes archives/voix with
    // v.wav inside.
    EXPECT_EQ(*ArchiveMedia(store, "film", "audio/voix"), "archives/voix");
    EXPECT_TRUE(fs::is_regular_file(box.root / "film/archives/voix/v.wav"));
    EXPECT_TRUE(store.Load("film")->media.contains("plans/a.mp4"));  // the entry stays where it was

    // An empty path, the project file and .studio are refused, also when written with a leading
    // "./" or reached through "espace/". Loading marque afterwards shows that its project file is
    // still in place.
    EXPECT_EQ(ArchiveMedia(store, "film", "").error().text, "PATH_INVALID");
    EXPECT_EQ(ArchiveMedia(store, "film", "projet.json").error().text, "PATH_INVALID");
    EXPECT_EQ(ArchiveMedia(store, "film", "./.studio").error().text, "PATH_INVALID");
    EXPECT_EQ(ArchiveMedia(store, "film", "espace/projet.json").error().text, "PATH_INVALID");  // nor the espace's
    EXPECT_EQ(ArchiveMedia(store, "film", "espace/.studio").error().text, "PATH_INVALID");
    EXPECT_TRUE(store.Load("marque"));
    EXPECT_EQ(ArchiveMedia(store, "nope", "a").error().text, "PROJECT_NOT_FOUND");
    auto missing = ArchiveMedia(store, "film", "plans/none.mp4");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, "FILE_NOT_FOUND");
    EXPECT_TRUE(store.Load("film"));
}

// Twelve files share a name but hold different text, "0" to "11". If two moves settled on the same
// target, one text would be lost and the set at the end would have fewer than twelve members.
TEST_F(MediaTest, ArchivesRacingForOneNameKeepEveryFile) {
    constexpr int kN = 12;
    for (int i = 0; i < kN; ++i) box.Write("film", "plans/d" + std::to_string(i) + "/same.mp4", std::to_string(i));
    std::vector<std::string> got(kN);
    {
        // The inner scope matters: leaving it destroys the jthreads, which joins them, so the
        // results are complete before they are read.
        std::vector<std::jthread> ts;
        for (int i = 0; i < kN; ++i)
            ts.emplace_back([&, i] {
                auto r = ArchiveMedia(store, "film", "plans/d" + std::to_string(i) + "/same.mp4");
                // Each thread writes its own element of a vector that is already full size, so no
                // lock is needed. An error text lands where a path is expected and then fails the
                // read below, which prints it.
                got[i] = r ? *r : r.error().text;
            });
    }
    std::set<std::string> contents;
    for (auto& g : got) {
        auto data = ReadFile(box.root / "film" / g);
        ASSERT_TRUE(data) << g;
        contents.insert(*data);
    }
    EXPECT_EQ(contents.size(), size_t(kN));
}

TEST_F(MediaTest, SetMediaMetaReplacesRoleNoteAndTags) {
    // Gives the entry a source that SetMediaMeta has no field for, to show that the change leaves
    // it alone.
    ASSERT_TRUE(store.Update("film", [](Project& p) -> Result<> {
        p.media["plans/b.mp4"].source["engine"] = json::Value("wan5b");
        return {};
    }));
    ASSERT_TRUE(SetMediaMeta(store, "film", {.path = "plans/b.mp4", .role = "modele", .note = "n", .tags = {"x"}}));
    auto m = store.Load("film")->media.at("plans/b.mp4");
    EXPECT_EQ(m.role, "modele");
    EXPECT_EQ(m.source.at("engine").Str(), "wan5b");
    Time added = m.added;
    EXPECT_FALSE(added.IsZero());

    // Fields left out are cleared, not kept: the note and tags become empty, while the time set by
    // the first change stays.
    ASSERT_TRUE(SetMediaMeta(store, "film", {.path = "plans/b.mp4", .role = "modele"}));
    m = store.Load("film")->media.at("plans/b.mp4");
    EXPECT_TRUE(m.tags.empty());
    EXPECT_TRUE(m.note.empty());
    EXPECT_EQ(m.added, added);

    ASSERT_TRUE(SetMediaMeta(store, "film", {.path = "./plans/future.mp4"}));  // stored as sent
    EXPECT_TRUE(store.Load("film")->media.contains("./plans/future.mp4"));

    // Roles are compared with case, so "Modele" is an error here, unlike in an import, where an
    // unknown role just counts as none.
    EXPECT_EQ(SetMediaMeta(store, "film", {.path = "plans/b.mp4", .role = "Modele"}).error().text, "ROLE_INVALID");
    EXPECT_EQ(SetMediaMeta(store, "film", {.path = ""}).error().text, "PATH_INVALID");
    // A ".." is refused wherever it leads: "plans/.." stays inside the project and
    // "../film/plans/b.mp4" comes back into it, yet both fail.
    for (std::string_view climbing : {"../film/plans/b.mp4", "plans/../../x", "..", "/etc/passwd", "plans/.."}) {
        EXPECT_EQ(SetMediaMeta(store, "film", {.path = std::string(climbing)}).error().text, "PATH_INVALID")
            << climbing;
    }
    auto stored = store.Load("film");
    ASSERT_TRUE(stored);
    // Looks for a trace of the refused paths in the saved map, since returning an error would not
    // prove that nothing was stored.
    for (auto& [key, meta] : stored->media) EXPECT_EQ(key.find(".."), std::string::npos) << key;
    EXPECT_EQ(SetMediaMeta(store, "nope", {.path = "a"}).error().text, "PROJECT_NOT_FOUND");
}

// Listings keep the folders they read while notifications say nothing changed in them: after
// each change made outside the studio, the next listing (of every kind) is what a store that
// kept nothing reads.
TEST_F(MediaTest, KeptFoldersFollowEveryChangeMadeOutsideTheStudio) {
    const fs::path film = box.root / "film";
    // Sets the access and modification times without touching the content, and acts on a link
    // itself instead of its target.
    auto touch = [](const fs::path& p, long when) {
        struct timespec ts[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << p;
    };
    struct Change {
        const char* what;
        std::function<void()> apply;
    };
    // The changes add up, so their order matters: b.mp4 becomes c.mp4, moves to audio, and is the
    // file named by the rewritten map at the end. Likewise lot is filled, renamed to lot-old and
    // then removed.
    const Change changes[] = {
        {"nothing", [] {}},
        {"a file grows", [&] { std::ofstream(film / "plans/a.mp4", std::ios::app) << "more"; }},
        {"a file's time moves", [&] { touch(film / "audio/voix/v.wav", 9000); }},
        {"a file appears deep down", [&] { box.Write("film", "plans/lot/1/n.mp4", "new", 7000); }},
        {"it is rewritten at once", [&] { box.Write("film", "plans/lot/1/n.mp4", "other", 7000); }},
        {"a file goes", [&] { fs::remove(film / "notes.txt"); }},
        {"a file is renamed", [&] { fs::rename(film / "plans/b.mp4", film / "plans/c.mp4"); }},
        {"a file moves to another folder", [&] { fs::rename(film / "plans/c.mp4", film / "audio/c.mp4"); }},
        {"a job claims a name",
         [&] {
             box.Write("film", "plans/lot/1/claimed.mp4", "", 7500);
             box.Write("film", "plans/lot/1/.claimed.mp4.reserved", "");
         }},
        {"the claim ends", [&] { fs::remove(film / "plans/lot/1/.claimed.mp4.reserved"); }},
        {"a folder is renamed and another takes its name",
         [&] {
             // The path plans/lot exists before and after but is now another folder, so what was
             // kept for it must not be reused by name.
             fs::rename(film / "plans/lot", film / "plans/lot-old");
             box.Write("film", "plans/lot/1/m.mp4", "m", 6000);
         }},
        {"a folder goes", [&] { fs::remove_all(film / "plans/lot-old"); }},
        {"a folder becomes a link out of the project",
         [&] {
             fs::remove_all(film / "connaissances");
             fs::create_directory_symlink(box.dir, film / "connaissances");
         }},
        {"a file is replaced by a folder",
         [&] {
             fs::remove(film / "images-depart/Été.png");
             box.Write("film", "images-depart/Été.png/inside.png", "i", 8000);
         }},
        {"a note is written through the store",
         [&] {
             ASSERT_TRUE(store.Update("film", [](Project& p) -> Result<> {
                 p.media["plans/a.mp4"].note = "plage du matin";
                 return {};
             }));
         }},
        {"the media map is rewritten outside the studio",
         [&] {
             // The new map's one entry gives "plage" to audio/c.mp4, so the "plage" query shows
             // whether the old map is still being used.
             ASSERT_TRUE(WriteFileAtomic(film / ".studio/media.json", R"({"audio/c.mp4":{"note":"plage"}})", 0644));
         }},
    };
    const MediaQuery queries[] = {{.kind = "video", .limit = 200},
                                  {.limit = 200},
                                  {.folder = "plans", .limit = 200},
                                  {.q = "plage", .limit = 200},
                                  {.offset = 2, .limit = 3}};
    for (const Change& c : changes) {
        c.apply();
        for (const MediaQuery& q : queries) {
            // Built anew for each query, so nothing kept from an earlier query or change can enter
            // the reference answer.
            Projects fresh(*box.cfg);  // keeps nothing yet
            auto kept = store.Media("film", q), read = fresh.Media("film", q);
            ASSERT_TRUE(kept && read) << c.what;
            EXPECT_EQ(kept->total, read->total) << c.what;
            // Comparing the encoded pages covers the fields of each item, metadata included, as
            // well as the order.
            EXPECT_EQ(json::Encode(*kept), json::Encode(*read))
                << c.what << " kind=" << q.kind << " folder=" << q.folder;
            // Asked again with nothing changed: the listing kept whole answers the same.
            auto again = store.Media("film", q);
            ASSERT_TRUE(again);
            EXPECT_EQ(json::Encode(*again), json::Encode(*read)) << c.what << " (again)";
        }
    }
}

// A tree of more folders than are watched: those past the bound are read at every listing.
TEST_F(MediaTest, FoldersPastTheWatchBoundAreReadEveryTime) {
    for (int i = 0; i < 1100; ++i) box.Write("film", "plans/lot-" + std::to_string(i) + "/p.mp4", "p", 1000 + i);
    // Lets the store read and keep what it can before the files change; without it the later
    // listing would be a first read and prove nothing.
    ASSERT_TRUE(store.Media("film", {}));
    // Steps of seven spread the growth over the whole range, so it does not matter which folders
    // are watched. Appending also sets the files' times to now, which brings them to the front of
    // the page compared below.
    for (int i = 0; i < 1100; i += 7)
        std::ofstream(box.root / "film/plans" / ("lot-" + std::to_string(i)) / "p.mp4", std::ios::app) << "grown";
    fs::remove_all(box.root / "film/plans/lot-1099");
    Projects fresh(*box.cfg);
    auto kept = store.Media("film", {.limit = 200}), read = fresh.Media("film", {.limit = 200});
    ASSERT_TRUE(kept && read);
    // 1100 folders with one file each, less the one removed, plus the fixture's 7 visible files.
    EXPECT_EQ(kept->total, 1099 + 7);
    EXPECT_EQ(json::Encode(*kept), json::Encode(*read));
}

}  // namespace
}  // namespace studio
