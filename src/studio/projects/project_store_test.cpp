/*
 * Runs the project store against real files in a sandbox: resolving paths, creating, loading,
 * listing and updating projects. Tests call the store and then check its answer or the files on
 * disk, often after planting a broken or misplaced file by hand. Expected failures are compared as
 * error texts, so those strings are part of what is pinned here. The last two tests put load on
 * saving: one with many threads in one process, the other by killing a forked child while it
 * saves.
 */
#include "studio/projects/project_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "studio/core/fs.h"
#include "studio/core/json.h"
#include "studio/projects/sandbox_testing.h"

namespace studio {
namespace {

namespace fs = std::filesystem;
using namespace std::literals;

// A failed read becomes a marker text, so a comparison with expected contents fails readably
// instead of dereferencing an error.
std::string slurp(const fs::path& p) {
    auto r = ReadFile(p);
    return r ? *r : "<unreadable>";
}

// gtest builds a new fixture object for each test, so each starts with its own sandbox.
class StoreTest : public ::testing::Test {
  protected:
    // Must be declared before `store`: members are initialised in order of declaration, and the
    // reference is taken from this one.
    testing::StoreSandbox box;
    Projects& store = *box.store;
};

// ---- Resolve ------------------------------------------------------------------------------------

class ResolveTest : public StoreTest {
  protected:
    // Three situations for the resolver: an espace, a project whose parent is that espace, and a
    // project with no parent. The tests below use the lower-case folder names made from these
    // names as ids.
    ResolveTest() {
        box.Create("Marque", "espace");
        box.Create("Campagne", "projet", "marque");
        box.Create("Seul");
    }
    // Builds the folder path without asking the store, so that planted files and expected
    // locations do not depend on the code under test.
    fs::path in(std::string_view id) const { return box.root / std::string(id); }
};

// A resolved path is rewritten relative to the root, so that one column can hold both paths and
// error texts. For "espace/../espace/a.png" in campagne, cleaning gives "espace/a.png", and the
// prefix then leads to the parent: "marque/a.png".
TEST_F(ResolveTest, Cases) {
    struct Case {
        std::string_view id, path;
        std::string want;  // a path under the root, or an error text
    };
    // Far longer than the 255 bytes that common file systems allow for one name, so no such file
    // can exist there; the path is still expected to resolve.
    const std::string longName(5000, 'n');
    // The rows holding a NUL need the `sv` suffix. A plain literal would be measured up to its
    // first NUL, and "a\0/../../.." would be tested as just "a".
    const Case cases[] = {
        {"campagne", "plans/a.mp4", "campagne/plans/a.mp4"},
        {"campagne", "../x.png", "campagne/x.png"},  // cleaning cannot climb out
        {"campagne", "../../../etc/passwd", "campagne/etc/passwd"},
        {"campagne", "/etc/passwd", "campagne/etc/passwd"},
        {"campagne", "a//b/./c/", "campagne/a/b/c"},
        {"campagne", "a/../../b", "campagne/b"},
        {"campagne", "%2e%2e/x", "campagne/%2e%2e/x"},  // escapes were decoded once, by HTTP
        {"campagne", "..%2fx", "PATH_INVALID"},         // a name beginning with ".." is refused
        {"campagne", "", "PATH_INVALID"},
        {"campagne", "/", "PATH_INVALID"},
        {"campagne", ".", "PATH_INVALID"},
        {"campagne", "a/..", "PATH_INVALID"},
        {"campagne", "../..", "PATH_INVALID"},
        {"campagne", "a\0/../../.."sv, "PATH_INVALID"},
        {"campagne", "\0"sv, "PATH_INVALID"},
        {"campagne", "espace/references/decors/a.png", "marque/references/decors/a.png"},
        {"campagne", "espace/../../x", "campagne/x"},  // cleaned before the espace prefix is seen
        {"campagne", "espace/../espace/a.png", "marque/a.png"},
        {"campagne", "espace", "campagne/espace"},
        {"campagne", "espace/", "campagne/espace"},  // cleaning drops the trailing "/"
        {"campagne", "espace/..", "PATH_INVALID"},
        {"campagne", "espace/espace/x", "PATH_INVALID"},  // an espace has no parent
        {"marque", "espace/a.png", "PATH_INVALID"},
        {"seul", "espace/a.png", "PATH_INVALID"},
        {"campagne", longName, "campagne/" + longName},
        {"nope", "a.png", "PROJECT_NOT_FOUND"},
        {"../campagne", "a.png", "PROJECT_NOT_FOUND"},
        {"Campagne", "a.png", "PROJECT_NOT_FOUND"},
        {"", "a.png", "PROJECT_NOT_FOUND"},
    };
    for (auto& c : cases) {
        auto r = store.Resolve(c.id, c.path);
        std::string got = r ? fs::path(*r).lexically_relative(box.root).string() : r.error().text;
        EXPECT_EQ(got, c.want) << c.id << " / " << std::string(c.path);
        if (r) {
            EXPECT_TRUE(r->is_absolute());
        }
    }
}

TEST_F(ResolveTest, EspacePathOfAChildWhoseEspaceVanished) {
    fs::remove(in("marque") / "projet.json");
    EXPECT_EQ(store.Resolve("campagne", "espace/a.png").error().text, "PROJECT_NOT_FOUND");
}

// Whatever the pieces, a path that resolves lies strictly inside the project folder or, for
// "espace/" paths, inside its espace's folder, with no ".." or "." left in it.
TEST_F(ResolveTest, NoBuiltPathEscapes) {
    // Pieces are joined with nothing between them, so "..", "/" and "espace" make "../espace",
    // while ".." and "a" make an ordinary name. The NUL needs the `s` suffix, as a plain "\0"
    // would become an empty string.
    const std::string pieces[] = {"..",
                                  ".",
                                  "/",
                                  "//",
                                  "a",
                                  "espace",
                                  "espace/",
                                  "\0"s,
                                  "%2f",
                                  "..a",
                                  "b.png",
                                  "\\",
                                  " ",
                                  "...",
                                  "projet.json",
                                  ".studio",
                                  std::string(300, 'x')};
    // A fixed seed tries the same 20000 paths on each run, so a failure can be reproduced.
    std::mt19937 rng(7);
    // The trailing "/" makes the prefix test strict: the project folder itself does not pass, nor
    // would a neighbour whose name merely starts the same way.
    const std::string inside[] = {in("campagne").string() + "/", in("marque").string() + "/"};
    int resolved = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string p;
        int n = 1 + static_cast<int>(rng() % 8);
        for (int k = 0; k < n; ++k) p += pieces[rng() % std::size(pieces)];
        auto r = store.Resolve("campagne", p);
        if (!r) {
            // The project exists and so does its espace, so the path is the only thing that may be
            // refused.
            ASSERT_TRUE(r.error().text == "PATH_INVALID") << r.error().text;
            continue;
        }
        ++resolved;
        const std::string& s = r->native();
        ASSERT_TRUE(s.starts_with(inside[0]) || s.starts_with(inside[1])) << p << " -> " << s;
        ASSERT_EQ(s.find('\0'), std::string::npos);
        for (auto& seg : Split(s, '/')) ASSERT_TRUE(seg != ".." && seg != ".") << p << " -> " << s;
        // Landing in the espace's folder takes the word somewhere in the input; no other path may
        // end up there.
        if (s.starts_with(inside[1])) {
            ASSERT_TRUE(p.find("espace") != std::string::npos);
        }
    }
    // Keeps the test from passing emptily: if nearly everything were refused, the checks in the
    // loop would hardly run.
    EXPECT_GT(resolved, 1000);
}

// Links are followed to their real location: inside the project (or its espace) they keep
// working, anywhere else they are refused, whichever way they climb out.
TEST_F(ResolveTest, LinksMustStayInsideTheProjectOrItsEspace) {
    const fs::path outside = box.dir / "outside";
    fs::create_directories(outside);
    // The target really exists, so a refusal comes from where it lies and not from a missing file.
    std::ofstream(outside / "secret.png") << "s";
    box.Write("campagne", "plans/a.mp4");
    box.Write("marque", "references/decors/d.png");
    // `target` is stored in the link as given, so a relative one counts from the link's own
    // folder: "../plans/a.mp4" placed in campagne/images-depart leads to campagne/plans/a.mp4.
    auto link = [&](std::string_view id, std::string_view rel, const fs::path& target) {
        fs::path at = in(id) / rel;
        fs::create_directories(at.parent_path());
        fs::create_symlink(target, at);
    };
    link("campagne", "images-depart/passwd.png", "/etc/passwd");
    link("campagne", "plans/ext", outside);                              // a linked folder
    link("campagne", "images-depart/up.png", "../../seul/projet.json");  // relative, into another project
    link("campagne", "images-depart/far.png", "../../../../../../../../etc/hosts");
    link("campagne", "images-depart/dangling.png", outside / "gone.png");  // nothing there yet
    link("campagne", "images-depart/loop.png", "loop.png");
    link("campagne", "images-depart/self", "..");                       // the project folder itself
    link("marque", "references/decors/x.png", outside / "secret.png");  // in the espace
    link("campagne", "images-depart/in.png", "../plans/a.mp4");         // inside: fine
    link("campagne", "montage/alias", "../plans");
    link("campagne", "references/decors/d.png", "../../../marque/references/decors/d.png");  // into its espace
    link("seul", "plans/c.mp4", "../../campagne/plans/a.mp4");                               // seul has no espace
    // Folders whose names begin with the project's or the espace's: outside all the same.
    box.Create("Campagnes");
    box.Create("Marque 2", "espace");
    link("campagne", "images-depart/sibling.png", "../../campagnes/projet.json");
    link("campagne", "references/decors/sibling.png", "../../../marque-2/projet.json");
    struct Case {
        std::string_view id, path;
        std::string want;
    };
    // "images-depart/self" leads to the project folder. As the end of a path it is refused,
    // because a result must lie strictly inside; as a step on the way it is fine, since
    // "self/plans/a.mp4" is really campagne/plans/a.mp4.
    const Case cases[] = {
        {"campagne", "images-depart/passwd.png", "PATH_INVALID"},
        {"campagne", "plans/ext", "PATH_INVALID"},
        {"campagne", "plans/ext/secret.png", "PATH_INVALID"},
        {"campagne", "plans/ext/new/file.png", "PATH_INVALID"},  // not there yet, but it would be outside
        {"campagne", "images-depart/up.png", "PATH_INVALID"},
        {"campagne", "images-depart/far.png", "PATH_INVALID"},
        {"campagne", "images-depart/dangling.png", "PATH_INVALID"},
        {"campagne", "images-depart/loop.png", "PATH_INVALID"},
        {"campagne", "images-depart/self", "PATH_INVALID"},
        {"campagne", "images-depart/self/plans/a.mp4", "campagne/images-depart/self/plans/a.mp4"},
        {"campagne", "espace/references/decors/x.png", "PATH_INVALID"},
        {"marque", "references/decors/x.png", "PATH_INVALID"},
        {"campagne", "images-depart/in.png", "campagne/images-depart/in.png"},
        {"campagne", "montage/alias/a.mp4", "campagne/montage/alias/a.mp4"},
        {"campagne", "montage/alias/new.mp4", "campagne/montage/alias/new.mp4"},
        {"campagne", "references/decors/d.png", "campagne/references/decors/d.png"},
        {"campagne", "espace/references/decors/d.png", "marque/references/decors/d.png"},
        {"campagne", "plans/not-yet/b.mp4", "campagne/plans/not-yet/b.mp4"},
        {"seul", "plans/c.mp4", "PATH_INVALID"},
        {"campagne", "images-depart/sibling.png", "PATH_INVALID"},
        {"campagne", "references/decors/sibling.png", "PATH_INVALID"},
    };
    for (auto& c : cases) {
        auto r = store.Resolve(c.id, c.path);
        // lexically_relative works on the text alone and follows no links. The expected values
        // therefore show that Resolve checks the real location but returns the path as it was
        // asked for: "montage/alias/new.mp4", not "plans/new.mp4".
        std::string got = r ? fs::path(*r).lexically_relative(box.root).string() : r.error().text;
        EXPECT_EQ(got, c.want) << c.id << " / " << c.path;
    }
}

// ---- Create -------------------------------------------------------------------------------------

TEST_F(StoreTest, CreateChoosesFolderNamesFromTheSlug) {
    // A taken folder name gets a number, starting at 2. A name that leaves no slug falls back to
    // "projet", which is numbered in the same way: "!!!" takes "projet", then "?!" gets
    // "projet-2".
    EXPECT_EQ(box.Create("Test").id, "test");
    EXPECT_EQ(box.Create("Test").id, "test-2");
    EXPECT_EQ(box.Create("!!!").id, "projet");
    EXPECT_EQ(box.Create("?!").id, "projet-2");
    std::ofstream(box.root / "fichier") << "x";  // any entry keeps its name reserved
    EXPECT_EQ(box.Create("Fichier").id, "fichier-2");
    fs::create_directory(box.root / "vide");  // so does a folder without a document
    EXPECT_EQ(box.Create("Vide").id, "vide-2");
    // The folder name is cut at 48 characters, although a project name may have 80.
    EXPECT_EQ(box.Create(std::string(70, 'z')).id, std::string(48, 'z'));
}

// Names are trimmed first and measured afterwards, with 2 to 80 characters allowed: "   a \t"
// comes down to one and is refused, while 80 letters between spaces pass. An unknown kind or
// template falls back to projet and libre, whereas an unusable parent is an error.
TEST_F(StoreTest, CreateValidatesItsInputs) {
    struct Case {
        CreateParams in;
        std::string want;  // error text, or "kind/template/name"
    };
    box.Create("Marque", "espace");
    box.Create("Solo");
    // A parent has to be an existing espace, and an espace cannot have one itself: solo is a plain
    // project, absent does not exist, and "../marque" is no id even though it ends in one.
    const Case cases[] = {
        {{.name = "a"}, "NAME_INVALID"},
        {{.name = "   a \t"}, "NAME_INVALID"},
        {{.name = std::string(81, 'x')}, "NAME_INVALID"},
        {{.name = " " + std::string(80, 'x') + " "}, "projet/libre/" + std::string(80, 'x')},
        {{.name = "  ab  "}, "projet/libre/ab"},
        {{.name = "Ok", .kind = "weird", .tmpl = "nope"}, "projet/libre/Ok"},
        {{.name = "Ok", .kind = "espace", .tmpl = "serie"}, "espace/serie/Ok"},
        {{.name = "Ok", .kind = "espace", .parent = "marque"}, "PARENT_INVALID"},
        {{.name = "Ok", .parent = "solo"}, "PARENT_INVALID"},
        {{.name = "Ok", .parent = "absent"}, "PARENT_INVALID"},
        {{.name = "Ok", .parent = "../marque"}, "PARENT_INVALID"},
        {{.name = "Ok", .parent = "marque", .tmpl = "tutoriel"}, "projet/tutoriel/Ok"},
    };
    for (auto& c : cases) {
        auto r = store.Create(c.in);
        // The id is left out because several rows succeed with the name Ok, and their folders get
        // different numbers.
        std::string got = r ? r->kind + "/" + r->tmpl + "/" + r->name : r.error().text;
        EXPECT_EQ(got, c.want) << c.in.name;
    }
}

TEST_F(StoreTest, CreateLaysDownTheProjectFolder) {
    auto p = store.Create({.name = "Été 2025", .description = "d", .tmpl = "formation"});
    ASSERT_TRUE(p) << p.error().text;
    // The folder name loses the accents and turns the space into a hyphen; the name in the
    // document keeps its spelling.
    EXPECT_EQ(p->id, "ete-2025");
    fs::path dir = box.root / "ete-2025";
    for (auto f : kStandardFolders) EXPECT_TRUE(fs::is_directory(dir / f)) << f;
    EXPECT_TRUE(fs::is_regular_file(dir / ".studio/media.json"));
    EXPECT_EQ(slurp(dir / ".studio/media.json"), "{}");
    // A finished save must leave no temporary file behind, neither beside the document nor in
    // .studio.
    EXPECT_FALSE(fs::exists(dir / ".projet.json.tmp"));
    EXPECT_FALSE(fs::exists(dir / ".studio/media.json.tmp"));
    // The mask leaves the nine read, write and execute bits, which must come to 0644.
    EXPECT_EQ(fs::status(dir / "projet.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    std::string doc = slurp(dir / "projet.json");
    // Pins the text as well as the values: two-space indentation, the id first and the name
    // second, and accented letters written as they are and not as escapes.
    EXPECT_TRUE(doc.starts_with("{\n  \"id\": \"ete-2025\",\n  \"name\": \"Été 2025\",")) << doc;
    auto v = *json::Parse(doc);
    EXPECT_EQ(v["montage"]["width"].Integer(), 1920);
    EXPECT_EQ(v["montage"]["height"].Integer(), 1080);
    EXPECT_FALSE(v["physicsRule"].Boolean(true));
    EXPECT_EQ(v["montage"]["outputName"].Str(), "ete-2025");
    EXPECT_TRUE(v["montage"]["languages"].IsNull());
    EXPECT_EQ(v["montage"]["loudness"].Number(), -16);
    EXPECT_TRUE(v["montage"]["ducking"].Boolean());
    EXPECT_EQ(v["montage"]["fps"].Integer(), 30);
    EXPECT_EQ(v["shots"].Dump(), "[]");
    EXPECT_EQ(v["characters"].Dump(), "[]");
    EXPECT_EQ(v["negative"].Str(), kDefaultNegative);
    // The media map has its own file in .studio, so it must not appear in the main document too.
    EXPECT_FALSE(v.Contains("media"));

    // The serie template turns the frame upright, 1080 by 1920, and switches physicsRule on, both
    // the reverse of the formation project above.
    auto serie = box.Create("Série", "", "", "serie");
    EXPECT_EQ(serie.montage.width, 1080);
    EXPECT_EQ(serie.montage.height, 1920);
    EXPECT_TRUE(serie.physicsRule);
}

// ---- Load, List, ParentOf ----------------------------------------------------------------------

TEST_F(StoreTest, LoadTakesTheIdFromTheFolderAndReportsCorruption) {
    box.Create("Alpha");
    fs::path doc = box.root / "alpha/projet.json";
    std::string text = slurp(doc);
    auto replaced = text;
    // 7 is the length of "alpha" with its two quotes. The search is case-sensitive, so the name
    // "Alpha" does not match and the id is what gets replaced.
    replaced.replace(replaced.find("\"alpha\""), 7, "\"autre\"");
    // Opening the stream empties the old document, and the temporary is destroyed at the end of
    // the statement, which flushes and closes it before Load reads the file.
    std::ofstream(doc) << replaced;
    EXPECT_EQ(store.Load("alpha")->id, "alpha");

    std::ofstream(doc) << "{\"name\": ";
    auto r = store.Load("alpha");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("PROJECT_CORRUPT: ")) << r.error().text;
    // The prefix with its space is 17 characters long, so anything longer shows that a cause
    // follows it.
    EXPECT_GT(r.error().text.size(), 17u);

    // Being valid JSON is not enough: a field of the wrong type counts as corrupt, and so does
    // text after the closing brace.
    std::ofstream(doc) << "{\"shots\": 5}";
    EXPECT_TRUE(store.Load("alpha").error().text.starts_with("PROJECT_CORRUPT: "));
    std::ofstream(doc) << "{} trailing";
    EXPECT_TRUE(store.Load("alpha").error().text.starts_with("PROJECT_CORRUPT: "));

    EXPECT_EQ(store.Load("missing").error().text, "PROJECT_NOT_FOUND");
    EXPECT_EQ(store.Load("Alpha").error().text, "PROJECT_NOT_FOUND");
}

// The media map is treated more leniently than the document: damage there never makes Load fail. A
// note of the wrong type still leaves its entry in the map, while a file that is cut short or
// missing gives an empty map.
TEST_F(StoreTest, LoadKeepsWhatDecodesOfTheMediaMap) {
    box.Create("Alpha");
    fs::path media = box.root / "alpha/.studio/media.json";
    std::ofstream(media) << R"({"a.png":{"role":"modele","added":"0001-01-01T00:00:00Z"},"b.png":{"note":5}})";
    auto p = store.Load("alpha");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->media.at("a.png").role, "modele");
    EXPECT_TRUE(p->media.contains("b.png"));
    std::ofstream(media) << "{\"a.png\":";
    EXPECT_TRUE(store.Load("alpha")->media.empty());
    fs::remove(media);
    EXPECT_TRUE(store.Load("alpha")->media.empty());
}

TEST_F(StoreTest, ListIsNewestFirstAndSkipsWhatDoesNotLoad) {
    EXPECT_TRUE(store.List()->empty());  // and the root is made
    EXPECT_TRUE(fs::is_directory(box.root));
    box.Create("Un");
    box.Create("Deux");
    box.Create("Trois");
    // Changes the oldest project, which must then move to the front: the order follows the last
    // update and not the creation, hence un, trois, deux.
    ASSERT_TRUE(store.Update("un", [](Project& p) -> Result<> {
        p.media["x.png"].note = "n";
        return {};
    }));
    // Entries that List must pass over without failing: a folder with no document, one whose
    // document is not JSON, one with a capital in its name, and a plain file.
    fs::create_directories(box.root / "sans-document");
    fs::create_directories(box.root / "casse");
    std::ofstream(box.root / "casse/projet.json") << "not json";
    fs::create_directories(box.root / "Majuscule");
    std::ofstream(box.root / "Majuscule/projet.json") << "{}";
    std::ofstream(box.root / "fichier.txt") << "x";

    auto l = store.List();
    ASSERT_TRUE(l);
    std::vector<std::string> ids;
    for (auto& p : *l) {
        ids.push_back(p.id);
        // un has a media entry on disk by now, yet the list leaves the map empty; whoever needs it
        // must use Load.
        EXPECT_TRUE(p.media.empty());
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"un", "trois", "deux"}));
}

// ParentOf returns a plain string and has no way to report an error. A missing project, a project
// naming itself, a malformed id and a value of the wrong type therefore come back as "", just like
// having no parent.
TEST_F(StoreTest, ParentOfReadsOnlyAPlausibleParent) {
    box.Create("Marque", "espace");
    box.Create("Campagne", "", "marque");
    EXPECT_EQ(store.ParentOf("campagne"), "marque");
    EXPECT_EQ(store.ParentOf("marque"), "");
    EXPECT_EQ(store.ParentOf("absent"), "");
    // Writes the document directly, as Create refuses such parents. `v` goes in as raw JSON, which
    // is why the strings bring their own quotes and 42 has none.
    auto setParent = [&](std::string_view v) {
        std::ofstream(box.root / "campagne/projet.json") << R"({"name":"c","parent":)" << v << "}";
    };
    setParent("\"campagne\"");
    EXPECT_EQ(store.ParentOf("campagne"), "");
    setParent("\"../marque\"");
    EXPECT_EQ(store.ParentOf("campagne"), "");
    setParent("42");
    EXPECT_EQ(store.ParentOf("campagne"), "");
    setParent("\"disparue\"");  // the parent itself is not looked at
    EXPECT_EQ(store.ParentOf("campagne"), "disparue");
    // Keys are matched without regard to case.
    std::ofstream(box.root / "campagne/projet.json") << R"({"PARENT":"marque"})";
    EXPECT_EQ(store.ParentOf("campagne"), "marque");
}

// ---- Update -------------------------------------------------------------------------------------

TEST_F(StoreTest, UpdateSavesBothFilesAndAFailedChangeSavesNothing) {
    auto created = box.Create("Alpha");
    auto saved = store.Update("alpha", [](Project& p) -> Result<> {
        p.style = "noir";
        p.media["plans/a.mp4"].tags = {"t"};
        return {};
    });
    ASSERT_TRUE(saved);
    EXPECT_TRUE(created.updated < saved->updated);
    auto loaded = *store.Load("alpha");
    EXPECT_EQ(loaded.style, "noir");
    EXPECT_EQ(loaded.media.at("plans/a.mp4").tags, std::vector<std::string>{"t"});
    // The time comes back from the document exactly as Update returned it, so writing it as text
    // loses nothing.
    EXPECT_EQ(loaded.updated, saved->updated);

    // Raw text is compared and not the loaded project, so a save that did no more than refresh the
    // time would be noticed too.
    std::string before = slurp(box.root / "alpha/projet.json");
    std::string mediaBefore = slurp(box.root / "alpha/.studio/media.json");
    // The callback alters both parts before it fails, so the store has to throw away changes
    // already made to the project it handed out.
    auto r = store.Update("alpha", [](Project& p) -> Result<> {
        p.style = "changed";
        p.media.clear();
        return Fail("NOPE");
    });
    EXPECT_EQ(r.error().text, "NOPE");
    EXPECT_EQ(slurp(box.root / "alpha/projet.json"), before);
    EXPECT_EQ(slurp(box.root / "alpha/.studio/media.json"), mediaBefore);
    EXPECT_EQ(store.Update("nope", [](Project&) -> Result<> { return {}; }).error().text, "PROJECT_NOT_FOUND");
}

TEST_F(StoreTest, UpdateReportsASaveThatCannotBeWritten) {
    box.Create("Alpha");
    fs::remove_all(box.root / "alpha/.studio");
    // A plain file in the folder's place makes the media file impossible to write for any user;
    // permission bits would not stop root.
    std::ofstream(box.root / "alpha/.studio") << "a file where the folder should be";
    auto r = store.Update("alpha", [](Project& p) -> Result<> {
        p.style = "x";
        return {};
    });
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text.find(".studio"), std::string::npos) << r.error().text;
    // The document must keep its old state when the media file cannot be written, or the two would
    // no longer belong together.
    EXPECT_EQ(store.Load("alpha")->style, "");
}

// 32 writers doing 200 increments each, with readers running alongside: every change is kept and
// no reader ever sees a partial document.
TEST_F(StoreTest, ConcurrentUpdatesLoseNothing) {
    box.Create("Alpha");
    constexpr int kWriters = 32, kEach = 200;
    std::atomic<bool> done{false};
    std::atomic<int> readFailures{0}, reads{0};
    {
        // A jthread joins when it is destroyed, and the nested blocks rely on that. The inner
        // block ends once the writers have finished, then `done` releases the readers, and the
        // outer block joins them. If `done` were set after the outer block, that join would wait
        // for ever.
        std::vector<std::jthread> readers;
        for (int i = 0; i < 4; ++i)
            readers.emplace_back([&] {
                while (!done) {
                    auto p = store.Load("alpha");
                    if (!p) ++readFailures;
                    // The root holds one project throughout, so any other size would mean that a
                    // save made it disappear for a moment.
                    if (!store.List() || store.List()->size() != 1) ++readFailures;
                    ++reads;
                }
            });
        {
            std::vector<std::jthread> writers;
            for (int w = 0; w < kWriters; ++w)
                writers.emplace_back([&, w] {
                    for (int i = 0; i < kEach; ++i) {
                        auto r = store.Update("alpha", [&](Project& p) -> Result<> {
                            // The leading "0" lets stoi accept the empty description of a new
                            // project, and changes nothing later: "041" is read as decimal 41. Two
                            // updates that overlapped would read the same number, and one
                            // increment would be lost.
                            p.description = std::to_string(std::stoi("0" + p.description) + 1);
                            // Each writer has a key of its own and ends by storing 200 there, so a
                            // lost media change shows which writer it hit.
                            p.media["w" + std::to_string(w)].note = std::to_string(i + 1);
                            return {};
                        });
                        if (!r) ADD_FAILURE() << r.error().text;
                    }
                });
        }
        done = true;
    }
    auto p = *store.Load("alpha");
    // 32 * 200 = 6400; a smaller number means lost increments.
    EXPECT_EQ(p.description, std::to_string(kWriters * kEach));
    ASSERT_EQ(p.media.size(), size_t(kWriters));
    for (auto& [k, m] : p.media) EXPECT_EQ(m.note, std::to_string(kEach)) << k;
    EXPECT_EQ(readFailures, 0);
    EXPECT_GT(reads, 0);
}

// A process killed at a random moment while it saves leaves documents that load, holding the
// last or the one-before-last state, never anything older.
TEST_F(StoreTest, SigkillDuringSavesNeverLeavesABrokenDocument) {
    box.Create("Alpha");
    ASSERT_TRUE(store.Update("alpha", [](Project& p) -> Result<> {
        // A media map of some size, so that writes take long enough to be interrupted.
        for (int i = 0; i < 400; ++i)
            p.media["images-depart/image-" + std::to_string(i) + ".png"].note = "note " + std::to_string(i);
        p.description = "0";
        return {};
    }));
    const fs::path mediaFile = box.root / "alpha/.studio/media.json";
    // One step changes both files: the counter in the document and one note in the media map. The
    // index wraps, so step 401 rewrites image-1 and the map stays at 400 entries.
    auto bump = [](Project& p) -> Result<> {
        long n = std::stol(p.description) + 1;
        p.description = std::to_string(n);
        p.media["images-depart/image-" + std::to_string(n % 400) + ".png"].note = std::to_string(n);
        return {};
    };
    // The kills fall within one to six saves' time, however fast this build saves (a sanitizer
    // build is several times slower).
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(store.Update("alpha", bump));
    // The average of the five saves just timed, but at least one millisecond, so that the sleep
    // below does not shrink to almost nothing.
    const auto save = std::max<std::chrono::microseconds>(
        std::chrono::milliseconds(1),
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started) / 5);
    std::mt19937 rng(42);
    // The five timed saves have raised the description from 0 to 5.
    long last = 5;
    int interrupted = 0;
    for (int round = 0; round < 300; ++round) {
        // The child works on its own copy of the store in memory, so the parent can learn of its
        // saves only through the files.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child must not leave this loop: returning would run the rest of the test and the
            // fixture's teardown a second time, on the parent's sandbox.
            for (;;) (void)store.Update("alpha", bump);
        }
        // Multiplies before dividing, to keep fractions of a save: at 2000 microseconds a save, a
        // draw of 1500 gives 2000 * 2500 / 1000 = 5000.
        std::this_thread::sleep_for(save * (1000 + rng() % 5000) / 1000);
        kill(pid, SIGKILL);
        int status = 0;
        // Waits until the child is really gone, so that no save is still running while the files
        // are read.
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));

        auto p = store.Load("alpha");
        ASSERT_TRUE(p) << "round " << round << ": " << p.error().text;
        auto media = ReadFile(mediaFile);
        ASSERT_TRUE(media);
        // Load answers a broken media file with an empty map and no error, so the text itself has
        // to be parsed here.
        ASSERT_TRUE(json::ParseExact(*media)) << "round " << round;
        ASSERT_EQ(p->media.size(), 400u) << "round " << round;
        long n = std::stol(p->description);
        // The count may stand still when the child dies before its first save lands, but it may
        // not go back.
        ASSERT_GE(n, last) << "round " << round;
        if (n > last) ++interrupted;
        last = n;
    }
    EXPECT_GT(interrupted, 100);  // the children did save, and were stopped mid-way many times
}

}  // namespace
}  // namespace studio
