// The project history's costs. On a 1 000-shot project: a save (an Update that edits one shot, as
// the interface saves), an undo and a redo of it, medians in ms (target: undo and redo no dearer
// than the save). Then a 60-second film made from scratch by the interface, the assistant and the
// generation jobs, every edit a step of its own: the journal's size (target: a few MB).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "studio/config/settings.h"
#include "studio/core/change_actor.h"
#include "studio/core/fs.h"
#include "studio/projects/project_store.h"

namespace fs = std::filesystem;
using namespace studio;

namespace {

// Odd, so the median is a real sample: ms[15], with 15 timings on either side.
constexpr int kRuns = 31;

// Passes the run number to f, so that a run can choose its shot or alternate between two actions.
// The first run is timed like the others, and everything inside f counts, including the check of
// its result.
template <class F>
double medianMs(F&& f) {
    std::vector<double> ms;
    for (int i = 0; i < kRuns; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        f(i);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// Ends the program on the first failed store call, so an edit that did nothing can never pass for
// a fast one.
void must(const Result<Project>& r, const char* what) {
    if (!r) {
        std::fprintf(stderr, "%s: %s\n", what, r.error().text.c_str());
        std::exit(1);
    }
}

// Everything but the creation times follows from i, which makes the document size repeatable. Shot
// 25 gets the id s25, the scene "Scène 2" and the takes plans/plan-25-0.mp4 and
// plans/plan-25-1.mp4, the first of them selected. The montage below refers to shots by these ids.
Shot shotOf(int i) {
    Shot s;
    s.id = "s" + std::to_string(i);
    s.scene = "Scène " + std::to_string(i / 10);
    s.name = "Plan " + std::to_string(i);
    s.duration = 3;
    s.prompt = "la caméra suit la cycliste le long du canal, lumière rasante du matin, numéro " + std::to_string(i);
    s.startImage = "images-depart/plan-" + std::to_string(i) + ".png";
    s.engine = "wan5b";
    s.seed = 1000 + i;
    for (int t = 0; t < 2; ++t)
        s.takes.push_back({.path = "plans/plan-" + std::to_string(i) + "-" + std::to_string(t) + ".mp4",
                           .created = Time::Now(),
                           .engine = "wan5b",
                           .seed = 1000 + i,
                           .prompt = s.prompt,
                           .contact = "controle/plan-" + std::to_string(i) + "-" + std::to_string(t) + ".jpg"});
    s.selected = s.takes[0].path;
    return s;
}

}  // namespace

int main() {
    // mkdtemp replaces the X's in this string in place, so the string must be writable and home
    // may be taken from it only afterwards.
    std::string tmpl = (fs::temp_directory_path() / "orvalis-history-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    const fs::path home = tmpl;
    // Both variables are set before the config and the store are built, so that whatever these
    // read from the environment points into the temporary folder.
    setenv("HOME", home.c_str(), 1);
    setenv("ORVALIS_PROJECTS", (home / "projets").c_str(), 1);
    auto cfg = Config::LoadFrom(home / "settings.json");
    Projects store(*cfg);

    // ---- 1 000 shots -----------------------------------------------------------------------------
    auto big = store.Create({.name = "Mille plans"});
    must(big, "create");
    // All the shots go in through one Update, so filling the project is a single change rather
    // than a thousand.
    must(store.Update(big->id,
                      [](Project& p) -> Result<> {
                          for (int i = 0; i < 1000; ++i) {
                              p.shots.push_back(shotOf(i));
                              // Each take also gets a media entry under its path, 2000 in all, so
                              // the media document grows with the project as well.
                              for (auto& t : p.shots.back().takes)
                                  p.media[t.path].source = {{"engine", "wan5b"}, {"seed", 1000 + i}};
                          }
                          return {};
                      }),
         "fill");
    const fs::path folder = *store.Dir(big->id);
    // Sizes are taken once, after the fill and before the timed saves; those only add short notes,
    // so the figure still describes the document being saved.
    const auto docBytes = fs::file_size(folder / "projet.json") + fs::file_size(folder / ".studio/media.json");
    const double save = medianMs([&](int i) {
        must(store.Update(big->id,
                          [&](Project& p) -> Result<> {
                              // The 31 runs touch shots 0, 7, 14 and so on up to 210, never the
                              // same one twice, and the text differs each time, so every save has
                              // a real change to write.
                              p.shots[static_cast<size_t>(i * 7 % 1000)].notes = "essai " + std::to_string(i);
                              return {};
                          }),
             "save");
    });
    // Undo and redo alternate on the newest step, so that each run acts on the same document size.
    const double undo = medianMs([&](int) {
                            must(store.Undo(big->id), "undo");
                            must(store.Redo(big->id), "redo");
                        }) /
                        2;
    // Times single operations: undo on even runs, redo on odd ones. The undo has to come first so
    // that the redo has a step to bring back. The median covers 16 undos and 15 redos together,
    // and since run 30 is an undo, the project is left one step back.
    const double undoOnly = medianMs([&](int i) {
        if (i % 2 == 0) must(store.Undo(big->id), "undo");
        else must(store.Redo(big->id), "redo");
    });
    std::printf(
        "1000 shots (%.1f MB of documents): save %.2f ms, undo or redo %.2f ms (pairs: %.2f ms each); "
        "undo/save %.2f\n",
        static_cast<double>(docBytes) / 1e6, save, undoOnly, undo, undoOnly / save);
    // A new store for each run holds nothing from earlier runs, so building it and its first read
    // of the history are part of the time. The redo puts back what the undo took away, so the next
    // run starts from the same state.
    const double restart = medianMs([&](int) {
        Projects fresh(*cfg);
        must(fresh.Undo(big->id), "undo after restart");
        must(fresh.Redo(big->id), "redo after restart");
    });
    std::printf("first undo and redo after a restart (reads the journal of %.1f MB): %.2f ms\n",
                static_cast<double>(fs::file_size(folder / ".studio/history.jsonl")) / 1e6, restart);

    // ---- a 60-second film from scratch -----------------------------------------------------------
    auto film = store.Create({.name = "Soixante secondes"});
    must(film, "create film");
    // Applies one change to the film as the given actor. The scope lives exactly as long as the
    // Update, so the actor does not leak into the next edit, and f needs no result of its own
    // because a failure of the store ends the program.
    auto edit = [&](const ChangeActor& who, const std::function<void(Project&)>& f) {
        ActorScope scope(who);
        must(store.Update(film->id,
                          [&](Project& p) -> Result<> {
                              f(p);
                              return {};
                          }),
             "edit");
    };
    const ChangeActor ui{.kind = "interface"};
    // Counts the interface's edits and also numbers their groups r1, r2 and so on, so no two of
    // them share a group.
    int steps = 0;
    auto uiEdit = [&](const std::function<void(Project&)>& f) {
        // Each edit a request of its own, far enough apart not to be folded together.
        edit({.kind = "interface", .group = "r" + std::to_string(++steps)}, f);
    };
    uiEdit([](Project& p) { p.style = "documentaire lumineux, grain fin"; });
    for (int c = 0; c < 4; ++c)
        uiEdit([&](Project& p) {
            p.characters.push_back({.id = "c" + std::to_string(c),
                                    .name = "Personnage " + std::to_string(c),
                                    .description = std::string(300, 'd'),
                                    .refs = {"references/personnages/p" + std::to_string(c) + ".png"}});
        });
    for (int d = 0; d < 3; ++d)
        uiEdit([&](Project& p) {
            p.sets.push_back({.id = "d" + std::to_string(d), .name = "Décor", .description = std::string(200, 'e')});
        });
    // The assistant writes the shot list in one turn.
    {
        // The 20 shots are separate Updates under one group, unlike the interface's edits, which
        // each get their own.
        const ChangeActor turn{.kind = "assistant", .detail = "anthropic", .group = "t1"};
        for (int i = 0; i < 20; ++i)
            edit(turn, [&](Project& p) {
                Shot s = shotOf(i);
                // The takes and the selection are cleared together, since the selection names one
                // of the takes; the jobs below add takes again.
                s.takes.clear();
                s.selected.clear();
                p.shots.push_back(s);
            });
    }
    for (int i = 0; i < 20; ++i) {
        // These edits come before the takes, so each take copies the prompt with its five
        // additions.
        for (int e = 0; e < 5; ++e) uiEdit([&](Project& p) { p.shots[static_cast<size_t>(i)].prompt += " et plus"; });
        for (int t = 0; t < 3; ++t)
            edit({.kind = "job", .detail = "video", .group = "j" + std::to_string(i * 3 + t)}, [&](Project& p) {
                std::string path = "plans/plan-" + std::to_string(i) + "-" + std::to_string(t) + ".mp4";
                p.shots[static_cast<size_t>(i)].takes.push_back({.path = path,
                                                                 .created = Time::Now(),
                                                                 .engine = "wan5b",
                                                                 .seed = t,
                                                                 .prompt = p.shots[static_cast<size_t>(i)].prompt});
                // The take and its media entry share the path and are written in the same Update,
                // so neither is saved without the other.
                p.media[path].source = {
                    {"engine", "wan5b"}, {"seed", t}, {"prompt", p.shots[static_cast<size_t>(i)].prompt}};
                p.media[path].added = Time::Now();
            });
        uiEdit([&](Project& p) {
            // The second take exists because the loop above has just added three to a shot that
            // started with none.
            p.shots[static_cast<size_t>(i)].selected = p.shots[static_cast<size_t>(i)].takes[1].path;
        });
    }
    for (int i = 0; i < 20; ++i)
        uiEdit([&](Project& p) {
            // The shot id is built as shotOf builds it, so clip k4 points at shot s4.
            p.montage.clips.push_back(
                {.id = "k" + std::to_string(i), .shotId = "s" + std::to_string(i), .duration = 3});
        });
    for (int a = 0; a < 3; ++a)
        uiEdit([&](Project& p) {
            // The first track is music and the other two are voices.
            p.montage.audio.push_back({.id = "a" + std::to_string(a),
                                       .kind = a ? "voice" : "music",
                                       .path = "audio/voix/v.mp3",
                                       .length = 60,
                                       .volume = 1});
        });
    // 40 edits over 20 clips, so each clip is trimmed twice, each time as a step of its own.
    for (int e = 0; e < 40; ++e) uiEdit([&](Project& p) { p.montage.clips[static_cast<size_t>(e % 20)].trim += 0.1; });
    (void)ui;
    const auto journal = fs::file_size(*store.Dir(film->id) / ".studio/history.jsonl");
    // Only the total is used from the reply, so a single entry is asked for.
    auto h = store.History(film->id, 0, 1);
    // The changes are the interface's 191 steps (8 for style, characters and sets, 120 on the
    // shots, 63 on the montage), plus 20 from the assistant and 60 from the jobs: 271. An edit
    // added above outside uiEdit must be added to this sum by hand.
    std::printf("60-second film from scratch: %d changes, %zu entries, journal %.2f MB\n", steps + 20 + 60,
                h ? h->total : 0, static_cast<double>(journal) / 1e6);
    // With an error code, a failed clean-up does not throw and the figures already printed stand.
    std::error_code ec;
    fs::remove_all(home, ec);
    return 0;
}
