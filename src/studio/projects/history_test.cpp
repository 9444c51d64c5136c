/*
 * Drives a project store in a sandbox through Update, Undo, Redo, Restore and History, and
 * compares the saved documents, labels and error texts with the expected ones. The fixture builds
 * one project, "film", with an item in each list the changes touch. A shared table of changes
 * feeds two tests: one undoes and redoes every case down to the same bytes, the other holds two
 * ways of finding a diff against each other. Further tests cover conflicts, grouping, restoring,
 * trimming and a process killed while it saves. The label test needs no store and calls the
 * summary functions directly.
 */
#include "studio/projects/history.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <random>
#include <regex>
#include <thread>

#include "studio/core/change_actor.h"
#include "studio/core/fs.h"
#include "studio/projects/history_items.h"
#include "studio/projects/sandbox_testing.h"

namespace studio {
namespace {

namespace fs = std::filesystem;
using namespace std::literals;

// The project is filled through store.Update, so the fixture itself leaves an entry in the
// history. Tests therefore compare totals with a count taken at their start, not with zero.
class HistoryTest : public ::testing::Test {
  protected:
    HistoryTest() {
        box.Create("Film");
        // A project with something in every list, so that each kind of change has an item to touch.
        auto r = store.Update("film", [](Project& p) -> Result<> {
            p.style = "noir";
            p.characters = {{.id = "c1", .name = "Léa"}, {.id = "c2", .name = "Marc"}};
            p.sets = {{.id = "d1", .name = "Quai"}};
            for (int i = 1; i <= 3; ++i)
                p.shots.push_back(
                    {.id = "s" + std::to_string(i), .name = "Plan " + std::to_string(i), .duration = 2.5});
            p.shots[0].takes = {{.path = "plans/s1-a.mp4", .engine = "wan5b", .seed = 7}};
            p.montage.clips = {{.id = "c1", .shotId = "s1", .duration = 2.5}};
            p.montage.audio = {{.id = "a1", .kind = "music", .path = "audio/musique/m.mp3", .volume = 0.8}};
            p.media["images-depart/a.png"] = {.role = "modele", .note = "face"};
            return {};
        });
        // The ASSERT macros return from the function they stand in, which a constructor cannot do,
        // so a failed setup throws instead.
        if (!r) throw std::runtime_error(r.error().text);
    }

    // Both documents as saved, the save time left out: undo and redo save again, so that time moves.
    std::string documents() {
        static const std::regex updated(R"("updated": "[^"]*")");
        auto doc = ReadFile(box.root / "film/projet.json");
        auto media = ReadFile(box.root / "film/.studio/media.json");
        return std::regex_replace(doc ? *doc : "<none>", updated, R"("updated": "")") + "\n---\n" +
               (media ? *media : "<none>");
    }

    // Starts at the newest entry, so items[0] is the latest change. The total covers the whole
    // history, however small the limit.
    HistoryPage page(size_t limit = 50) {
        auto h = store.History("film", 0, limit);
        if (!h) throw std::runtime_error(h.error().text);
        return *h;
    }

    // Must stay declared before store, which is bound to a member of it during construction.
    testing::StoreSandbox box;
    Projects& store = *box.store;
};

// Changes of every kind of item, each applied to the fixture's project.
struct ChangeCase {
    const char* name;
    std::function<void(Project&)> change;
};
// The cases run alone on the fixture and also one after another in this order. A case that indexes
// a list, such as characters[1], relies on the earlier cases leaving enough items, so take care
// when inserting or moving one.
const std::vector<ChangeCase>& changeCases() {
    static const std::vector<ChangeCase> cases = {
        {"bible text",
         [](Project& p) {
             p.style = "pastel";
             p.negative = "";
         }},
        {"physics rule", [](Project& p) { p.physicsRule = !p.physicsRule; }},
        {"add character",
         [](Project& p) {
             p.characters.push_back({.id = "c3", .name = "Zoé", .refs = {"references/personnages/z.png"}});
         }},
        {"delete set", [](Project& p) { p.sets.clear(); }},
        {"rename character", [](Project& p) { p.characters[1].name = "Marco"; }},
        {"add shot in the middle",
         [](Project& p) { p.shots.insert(p.shots.begin() + 1, {.id = "s9", .name = "Insert"}); }},
        {"delete shot with takes", [](Project& p) { p.shots.erase(p.shots.begin()); }},
        {"reorder shots", [](Project& p) { std::swap(p.shots[0], p.shots[2]); }},
        {"edit a shot",
         [](Project& p) {
             p.shots[1].prompt = "slow pan";
             p.shots[1].seed = -3;
             // One third has no finite decimal form, so the redo matches only if the number's text
             // survives being read and written again.
             p.shots[1].duration = 1.0 / 3;
         }},
        {"append take",
         [](Project& p) {
             // The take and the selection that points at it change together, so one undo has to
             // take back both.
             p.shots[2].takes.push_back(
                 {.path = "plans/s3-a.mp4", .created = Time::Now(), .contact = "controle/s3.png"});
             p.shots[2].selected = "plans/s3-a.mp4";
         }},
        {"delete take", [](Project& p) { p.shots[0].takes.clear(); }},
        {"montage settings",
         [](Project& p) {
             p.montage.fps = 24;
             p.montage.languages = {"fr", "en"};
             p.montage.burnSubtitles = true;
         }},
        {"timeline clips",
         [](Project& p) {
             p.montage.clips.push_back({.id = "c2", .path = "plans/x.mp4", .alt = {{"en", "plans/y.mp4"}}});
             p.montage.clips[0].trim = 0.5;
         }},
        {"audio clip",
         [](Project& p) {
             p.montage.audio[0].volume = 0.25;
             p.montage.audio.push_back({.id = "a2", .kind = "voice", .lang = "en"});
         }},
        {"media notes",
         [](Project& p) {
             p.media["images-depart/a.png"].tags = {"x"};
             p.media["plans/new.mp4"].source = {{"engine", "wan5b"}, {"seed", 4}};
         }},
        {"forget media entry", [](Project& p) { p.media.erase("images-depart/a.png"); }},
        {"ids that repeat", [](Project& p) { p.characters.push_back({.id = "c1", .name = "Double"}); }},
        {"everything at once",
         [](Project& p) {
             p.name = "Autre";
             p.sets.push_back({.id = "d2", .refs = {"espace/x.png"}});
             p.shots.pop_back();
             // Flipped rather than set, so that it is a change whatever value the project holds.
             p.montage.ducking = !p.montage.ducking;
             p.media["a.md"] = {};
         }},
    };
    return cases;
}

TEST_F(HistoryTest, EveryKindOfChangeUndoesAndRedoesToTheSameBytes) {
    const auto& cases = changeCases();
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = documents();
        ASSERT_TRUE(store.Update("film", [&](Project& p) -> Result<> {
            c.change(p);
            return {};
        }));
        const std::string after = documents();
        // A case that changed nothing would make no entry, and the undo below would then take back
        // the fixture's own setup.
        ASSERT_NE(before, after);
        ASSERT_TRUE(store.Undo("film"));
        EXPECT_EQ(documents(), before);
        ASSERT_TRUE(store.Redo("film"));
        EXPECT_EQ(documents(), after);
        ASSERT_TRUE(store.Undo("film"));  // the next case starts from the fixture again
        ASSERT_EQ(documents(), before);
    }
    // Then a mixture undone and redone all the way, across list modes and orders.
    const std::string start = documents();
    // Every case has been undone by now, so the newest applied entry is the fixture's setup. The
    // undo loop below stops there and leaves the setup in place.
    const std::string marker = page().undo->id;
    // The cases now build on each other. By the time of "delete take", the shot that had the take
    // is deleted and the swap has put s3 first, which has none, so that case adds no entry.
    for (auto& c : cases)
        ASSERT_TRUE(store.Update("film", [&](Project& p) -> Result<> {
            c.change(p);
            return {};
        }));
    const std::string end = documents();
    // Some cases change nothing by then (the takes they clear went with their shot).
    while (page().undo->id != marker) ASSERT_TRUE(store.Undo("film"));
    EXPECT_EQ(documents(), start);
    // Redo fails once the cursor reaches the newest entry, which ends the loop. Every undone
    // change has then been applied again, in its first order.
    while (store.Redo("film")) {}
    EXPECT_EQ(documents(), end);
}

TEST_F(HistoryTest, ChangesThatLeaveTheItemsAloneMakeNoEntry) {
    const size_t was = page().total;
    ASSERT_TRUE(store.Update("film", [](Project& p) -> Result<> {
        // Backups and shares are saved with the project but are not items of the history, so this
        // update must not add a step.
        p.backups.push_back({.target = "t1", .at = Time::Now()});
        p.shares.push_back({.path = "exports/a.mp4", .url = "https://x"});
        return {};
    }));
    ASSERT_TRUE(store.Update("film", [](Project&) -> Result<> { return {}; }));
    EXPECT_EQ(page().total, was);
    // And an undo leaves those records where they are.
    ASSERT_TRUE(store.Update("film", [](Project& p) -> Result<> {
        p.style = "x";
        return {};
    }));
    ASSERT_TRUE(store.Undo("film"));
    auto p = store.Load("film");
    ASSERT_TRUE(p);
    // An undo puts back the items of its entry in the current project. Were it to write back an
    // older copy of the whole document, both records would be gone.
    EXPECT_EQ(p->backups.size(), 1u);
    EXPECT_EQ(p->shares.size(), 1u);
}

TEST_F(HistoryTest, UndoRefusesWhatChangedSinceAndTouchesNothing) {
    ASSERT_TRUE(store.Update("film", [](Project& p) -> Result<> {
        p.shots[0].prompt = "first";
        return {};
    }));
    // Taken right after the update, while its entry is still the newest.
    const std::string e1 = page().items[0].id;
    ASSERT_TRUE(store.Update("film", [](Project& p) -> Result<> {
        p.shots[1].prompt = "other shot";
        return {};
    }));
    ASSERT_TRUE(store.Update("film", [](Project& p) -> Result<> {
        p.shots[0].name = "edited since";
        return {};
    }));
    const std::string e3 = page().items[0].id;

    // The older entry's shot was edited again: reverting it would clobber that edit.
    std::string docs = documents();
    auto r = store.Undo("film", e1);
    ASSERT_FALSE(r);
    // A shot is one item under one key. The later edit touched the name and the entry only the
    // prompt, yet they conflict, because the whole text of s1 differs from what the entry left.
    EXPECT_EQ(r.error().text, "HISTORY_CONFLICT:shots/s1");
    EXPECT_EQ(documents(), docs);

    // A client that saw e1 as the newest step is told the history moved; so is a stale redo.
    ASSERT_TRUE(store.Undo("film", e3));
    // With e3 undone, the next redo is e3 and not e1, and e3 is no longer applied. Each call names
    // an entry that does not fit its direction, and the error gives that id back.
    EXPECT_EQ(store.Redo("film", e1).error().text, "HISTORY_CONFLICT:" + e1);
    EXPECT_EQ(store.Undo("film", e3).error().text, "HISTORY_CONFLICT:" + e3);
    EXPECT_EQ(store.Undo("film", "h999").error().text, "HISTORY_ENTRY_NOT_FOUND");

    // An older entry whose items nobody touched since is reverted as a change of its own.
    ASSERT_TRUE(store.Update("film", [](Project& p) -> Result<> {
        // This change also drops the undone e3, so no later entry touches shots/s1 and e1 can be
        // reverted although it is not the newest.
        p.style = "after";
        return {};
    }));
    auto reverted = store.Undo("film", e1);
    ASSERT_TRUE(reverted) << reverted.error().text;
    EXPECT_EQ(reverted->shots[0].prompt, "");
    EXPECT_EQ(reverted->shots[1].prompt, "other shot");
    EXPECT_EQ(reverted->style, "after");
    // The label of a revert wraps the label of the entry it reverts, hence the nested quotes.
    EXPECT_EQ(page().items[0].label, "Annulation de « Plan « Plan 1 » modifié »");

    // A hand edit of the document: the undo of the shot it contradicts is refused.
    ASSERT_TRUE(store.Update("film", [](Project& p) -> Result<> {
        p.shots[2].notes = "n";
        return {};
    }));
    auto doc = *ReadFile(box.root / "film/projet.json");
    // The text searched for is 12 characters long, quotes included, and its replacement has the
    // same length. If it were not found, replace would throw and the test would fail.
    doc.replace(doc.find("\"notes\": \"n\""), 12, "\"notes\": \"m\"");
    ASSERT_TRUE(WriteFileAtomic(box.root / "film/projet.json", doc, 0644));
    // The journal says that the shot was left with "n" but the file now holds "m", so an undo
    // would overwrite an edit the history does not know.
    EXPECT_EQ(store.Undo("film").error().text, "HISTORY_CONFLICT:shots/s3");
}

TEST_F(HistoryTest, AGroupUndoesInOneStepAndANewChangeDropsTheRedo) {
    const size_t was = page().total;
    {
        // Updates made while this scope lives carry the group t1, so the three below fold into one
        // entry with three changes. The block ends the scope before the history is read.
        ActorScope turn({.kind = "assistant", .detail = "anthropic", .group = "t1"});
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(store.Update("film", [&](Project& p) -> Result<> {
                p.shots.push_back({.id = "n" + std::to_string(i), .name = "Nouveau"});
                if (i == 1) p.style = "turn";
                return {};
            }));
    }
    auto h = page();
    ASSERT_EQ(h.total, was + 1);
    EXPECT_EQ(h.items[0].actor, "assistant");
    EXPECT_EQ(h.items[0].detail, "anthropic");
    EXPECT_EQ(h.items[0].changes, 3);
    EXPECT_EQ(h.items[0].label, "Assistant : 3 modifications");
    Settings en = box.cfg->Get();
    en.language = "en";
    ASSERT_TRUE(box.cfg->Set(en));
    // The same entry now reads in English: the label is made when the page is asked for, in the
    // language set at that time.
    EXPECT_EQ(page().items[0].label, "Assistant: 3 changes");

    auto undone = store.Undo("film");
    ASSERT_TRUE(undone);
    // One undo takes back all three updates: the added shots are gone, leaving the fixture's
    // three, and the style set by the second update is "noir" again.
    EXPECT_EQ(undone->shots.size(), 3u);
    EXPECT_EQ(undone->style, "noir");
    ASSERT_TRUE(page().redo);

    // Interface edits of the same field in quick succession are one step; a new change after an
    // undo leaves nothing to redo.
    ActorScope ui({.kind = "interface", .group = "r1"});
    ASSERT_TRUE(store.Update("film", [](Project& p) -> Result<> {
        p.description = "a";
        return {};
    }));
    // The group differs from the one above, yet the two edits become one step, because they touch
    // the same field within a short time.
    ActorScope ui2({.kind = "interface", .group = "r2"});
    ASSERT_TRUE(store.Update("film", [](Project& p) -> Result<> {
        p.description = "ab";
        return {};
    }));
    h = page();
    EXPECT_FALSE(h.redo);
    // The undone assistant entry was dropped and the two edits share one new entry, so the total
    // is the same as after the turn.
    EXPECT_EQ(h.total, was + 1);
    EXPECT_EQ(h.items[0].label, "Bible edited");
    EXPECT_EQ(store.Redo("film").error().text, "NOTHING_TO_REDO");
    ASSERT_TRUE(store.Undo("film"));
    // Back to the text before both edits; "a" is not a stop on the way.
    EXPECT_EQ(store.Load("film")->description, "");
}

TEST_F(HistoryTest, RestoreGoesBackOrForwardToAPointAsANewEntry) {
    std::vector<std::string> ids;
    for (int i = 1; i <= 4; ++i) {
        ASSERT_TRUE(store.Update("film", [&](Project& p) -> Result<> {
            // For i from 1 to 4 this touches shots 1, 2, 0 and 1, so the fourth update overwrites
            // the note of the first.
            p.shots[i % 3].notes = std::to_string(i);
            p.style = "v" + std::to_string(i);
            return {};
        }));
        ids.push_back(page().items[0].id);
    }
    auto back = store.Restore("film", ids[1]);
    ASSERT_TRUE(back) << back.error().text;
    // ids[1] is the second update. Its state has style v2, notes "1" and "2" on shots 1 and 2, and
    // none yet on shot 0, which the third update wrote.
    EXPECT_EQ(back->style, "v2");
    EXPECT_EQ(back->shots[0].notes, "");
    EXPECT_EQ(back->shots[1].notes, "1");
    EXPECT_EQ(back->shots[2].notes, "2");
    // The entry gone back to changed a shot and the style, two kinds of item, so its own label is
    // only a count.
    EXPECT_EQ(page().items[0].label, "Retour à « 2 modifications »");
    // The restore itself is undone like any change.
    ASSERT_TRUE(store.Undo("film"));
    EXPECT_EQ(store.Load("film")->style, "v4");

    // Forward, to a point that was undone.
    ASSERT_TRUE(store.Undo("film"));
    // The undo before took back the fourth update and this one takes back the third, so ids[3] now
    // lies ahead of the cursor.
    ASSERT_TRUE(store.Undo("film"));
    auto forward = store.Restore("film", ids[3]);
    ASSERT_TRUE(forward) << forward.error().text;
    EXPECT_EQ(forward->style, "v4");
    EXPECT_EQ(forward->shots[0].notes, "3");
    EXPECT_EQ(store.Restore("film", "h999").error().text, "HISTORY_ENTRY_NOT_FOUND");

    // A hand edit of what the restore would change: refused, nothing touched.
    auto doc = *ReadFile(box.root / "film/projet.json");
    // The text replaced is 13 characters long, quotes included. The file now holds a style that no
    // entry wrote.
    doc.replace(doc.find("\"style\": \"v4\""), 13, "\"style\": \"v9\"");
    ASSERT_TRUE(WriteFileAtomic(box.root / "film/projet.json", doc, 0644));
    std::string docs = documents();
    EXPECT_EQ(store.Restore("film", ids[0]).error().text, "HISTORY_CONFLICT:style");
    EXPECT_EQ(documents(), docs);
}

TEST_F(HistoryTest, TheHistoryStaysBoundedOldestFirst) {
    for (int i = 0; i < 620; ++i)
        ASSERT_TRUE(store.Update("film", [&](Project& p) -> Result<> {
            p.shots[i % 3].seed = i;
            return {};
        }));
    auto h = page(1);
    // The 50 is the slack that the journal allows before it is rewritten; its constant is private
    // to history_log.cpp, so a change there must be repeated here.
    EXPECT_LE(h.total, kHistoryEntriesKept + 50);
    EXPECT_GE(h.total, kHistoryEntriesKept);
    // What is kept still undoes, back to the oldest entry kept and no further.
    size_t undone = 0;
    while (store.Undo("film")) ++undone;
    // Counting the undos shows that trimming leaves only entries that can still be undone, with no
    // gap between them.
    EXPECT_EQ(undone, h.total);
    // The updates gave s1 the seeds 0, 3, 6 and so on. With the oldest entries dropped, undoing
    // the rest stops at a later, positive seed.
    EXPECT_GT(store.Load("film")->shots[0].seed, 0);
    // A fresh store (a restart) reads the same history.
    Projects again(*box.cfg);
    EXPECT_EQ(again.History("film", 0, 1)->total, h.total);
}

TEST_F(HistoryTest, SigkillDuringChangesLeavesHistoryAndDocumentsAgreeing) {
    // Large enough documents that kills land inside saves.
    ASSERT_TRUE(store.Update("film", [](Project& p) -> Result<> {
        for (int i = 0; i < 300; ++i) p.media["images-depart/i" + std::to_string(i) + ".png"].note = "n";
        for (int i = 0; i < 200; ++i)
            p.shots.push_back({.id = "k" + std::to_string(i), .prompt = std::string(200, 'p')});
        return {};
    }));
    const std::string start = documents();
    const std::string startId = page().items[0].id;
    // Each call counts one up from the description and changes both saved documents, so a kill
    // between their two saves leaves them out of step unless the journal settles it. The
    // description is the counter, which lets a new process go on from where the last one was
    // killed.
    auto bump = [](Project& p) -> Result<> {
        int n = p.description.empty() ? 0 : std::stoi(p.description) + 1;
        p.description = std::to_string(n);
        p.media["images-depart/i" + std::to_string(n % 300) + ".png"].note = std::to_string(n);
        p.shots[n % 200].seed = n;
        if (n % 7 == 0) p.shots.push_back({.id = "x" + std::to_string(n)});
        return {};
    };
    // A fixed seed gives the same delays on every run, though where a kill lands still depends on
    // the machine.
    std::mt19937 rng(7);
    int changed = 0;
    for (int round = 0; round < 60; ++round) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child opens its own store on the same files and loops until it is killed. The
            // parent waits for its end before it reads them, so the two do not work on the project
            // at the same time.
            Projects child(*box.cfg);
            for (int i = 0;; ++i) {
                (void)child.Update("film", bump);
                if (i % 5 == 4) (void)child.Undo("film");
                if (i % 5 == 0) (void)child.Redo("film");
            }
        }
        // Between 2 and 17 milliseconds, so that kills fall at different points of the child's
        // work.
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 15000));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        // Tells a child ended by a signal from one that left on its own.
        ASSERT_TRUE(WIFSIGNALED(status));

        // As after a restart: a new store, which checks the journal's last line once.
        Projects restarted(*box.cfg);
        auto h = restarted.History("film", 0, 1);
        ASSERT_TRUE(h) << h.error().text;
        if (h->undo) {
            ++changed;
            // The newest step is exactly what the documents hold: it undoes and redoes.
            auto u = restarted.Undo("film");
            ASSERT_TRUE(u) << "round " << round << ": " << u.error().text;
            auto r = restarted.Redo("film");
            ASSERT_TRUE(r) << "round " << round << ": " << r.error().text;
        }
    }
    // Without this the test could pass with rounds that checked nothing: more than half of the 60
    // must have found a step to undo and redo.
    EXPECT_GT(changed, 30);
    // And the whole history still leads back to where it started, unless the oldest entries
    // were dropped to keep it bounded.
    Projects restarted(*box.cfg);
    for (;;) {
        auto h = restarted.History("film", 0, 1);
        ASSERT_TRUE(h);
        // Stops at the entry of the large update above, or when nothing is left to undo because
        // that entry has been trimmed away.
        if (!h->undo || h->undo->id == startId) break;
        auto u = restarted.Undo("film");
        ASSERT_TRUE(u) << u.error().text;
    }
    // An undo still on offer means that the loop stopped at startId, so the documents must be
    // those saved right after that update.
    if (restarted.History("film", 0, 1)->undo) {
        EXPECT_EQ(documents(), start);
    }
}

// The diff of the records must find exactly what the diff of every item's text finds: a change it
// missed would be saved without a way back.
TEST_F(HistoryTest, RecordDiffFindsWhatTheTextDiffFinds) {
    // Order counts as well as content, and a list with one change more or less is not the same.
    auto same = [](const std::vector<ItemChange>& a, const std::vector<ItemChange>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const ItemChange& x, const ItemChange& y) {
            return x.key == y.key && x.before == y.before && x.after == y.after;
        });
    };
    // A copy, because the cases added here do not suit the undo test: "nothing", for one, changes
    // no bytes and would fail its check that the documents differ.
    std::vector<ChangeCase> cases = changeCases();
    cases.insert(
        cases.end(),
        {
            {"nothing", [](Project&) {}},
            {"reorder and edit",
             [](Project& p) {
                 std::rotate(p.shots.begin(), p.shots.begin() + 1, p.shots.end());
                 p.shots[0].notes = "moved";
                 p.characters.erase(p.characters.begin());
             }},
            {"a shot replaced under its id", [](Project& p) { p.shots[1] = Shot{.id = p.shots[1].id}; }},
            {"ids repeat, then no longer",
             [](Project& p) {
                 // The size check keeps index 1 valid, since this case also runs on what the
                 // earlier ones have left.
                 if (p.characters.size() > 1) p.characters[1].id = p.characters[0].id;
                 else p.characters.clear();
             }},
            {"an id left empty", [](Project& p) { p.sets.push_back({.name = "sans id"}); }},
            {"a number of another kind, same text", [](Project& p) { p.media["plans/n.mp4"].source["seed"] = 4.0; }},
            {"not a number written as before",
             [](Project& p) { p.shots.back().duration = std::numeric_limits<double>::quiet_NaN(); }},
            {"minus zero", [](Project& p) { p.montage.loudness = -0.0; }},
            {"an empty shot list", [](Project& p) { p.shots.clear(); }},
        });
    Project drifting = *store.Load("film");
    // Planted so that the later case which writes 4.0 replaces an integer 4 here, where only the
    // type of the number differs. On the fixture alone the same case adds a new media entry.
    drifting.media["plans/n.mp4"].source["seed"] = 4;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // From the fixture alone, and after all the cases before it.
        for (Project* base : std::initializer_list<Project*>{nullptr, &drifting}) {
            // A null base loads the fixture's project afresh; the other one carries the result of
            // every case so far.
            const Project before = base ? *base : *store.Load("film");
            Project after = before;
            c.change(after);
            Project withoutMedia = before;
            // With the media cleared from the project, the record diff can find the old notes only
            // through its second argument.
            withoutMedia.media.clear();
            auto byRecords = DiffItems(withoutMedia, before.media, after);
            auto byText = DiffItems(ItemsOf(before), ItemsOf(after));
            EXPECT_TRUE(same(byRecords, byText)) << byRecords.size() << " changes against " << byText.size();
            // Kept last, because it moves `after` away; the next case starts from this result.
            if (base) *base = std::move(after);
        }
    }
}

TEST(HistoryLabels, SayWhatChangedInEitherLanguage) {
    // Builds the text of a shot as an item holds it. Only the number of takes matters here, so
    // they are left blank.
    auto shot = [](std::string name, int takes) {
        Shot s{.id = "s1", .name = name};
        s.takes.resize(static_cast<size_t>(takes));
        return json::Encode(s);
    };
    struct Case {
        std::vector<ItemChange> items;
        const char *fr, *en;
    };
    // An item's text and the order of its list are separate items, so the first case has two
    // changes for one deleted shot and must still read as one deletion. Changes of one kind are
    // counted by that kind, as in "2 shots edited"; a mixture of kinds gives a plain count of
    // changes.
    const Case cases[] = {
        {{{"shots", "[\"s1\"]", "[]"}, {"shots/s1", shot("Ouverture", 0), std::nullopt}},
         "Plan « Ouverture » supprimé",
         "Shot “Ouverture” deleted"},
        {{{"shots/s1", shot("Ouverture", 1), shot("Ouverture", 2)}},
         "Prise ajoutée au plan « Ouverture »",
         "Take added to shot “Ouverture”"},
        {{{"shots", "[\"a\",\"b\"]", "[\"b\",\"a\"]"}}, "Plans réordonnés", "Shots reordered"},
        {{{"shots/a", shot("A", 0), shot("A2", 0)}, {"shots/b", shot("B", 0), shot("B2", 0)}},
         "2 plans modifiés",
         "2 shots edited"},
        {{{"characters/c1", std::nullopt, R"({"id":"c1","name":"Léa"})"}, {"style", "\"a\"", "\"b\""}},
         "Bible modifiée",
         "Bible edited"},
        {{{"media/plans/a.mp4", std::nullopt, "{}"}}, "Média « plans/a.mp4 » ajouté", "Media “plans/a.mp4” added"},
        {{{"montage.fps", "30", "24"}, {"shots/a", shot("A", 0), shot("B", 0)}}, "2 modifications", "2 changes"},
    };
    for (auto& c : cases) {
        // One summary gives both labels, so what is summarized does not depend on a language.
        auto what = Summarize(c.items);
        EXPECT_EQ(SummaryLabel(what, "fr"), c.fr);
        EXPECT_EQ(SummaryLabel(what, "en"), c.en);
    }
}

}  // namespace
}  // namespace studio
