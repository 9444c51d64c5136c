// The project store's history: every change that Update saves is first written to the project's
// journal, so that undo, redo and restore can take it back, and a change cut short by a crash can
// be told from one that landed.
#include <algorithm>
#include <chrono>
#include <map>

#include "studio/config/settings.h"
#include "studio/core/codes.h"
#include "studio/projects/limits.h"
#include "studio/projects/project_store.h"

namespace studio {
namespace {

namespace fsys = std::filesystem;
using Values = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Edits of the same items by the interface this close together (typing saved as it goes) are one
// step.
constexpr auto kCoalesce = std::chrono::seconds(3);
// The histories of a few projects stay in memory: those being worked on.
constexpr size_t kHistoriesKept = 4;

bool sameKeys(const std::vector<ItemChange>& a, const std::vector<ItemChange>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const ItemChange& x, const ItemChange& y) { return x.key == y.key; });
}

// The entry a new change joins: the newest one when it is of the same group (an assistant turn,
// the jobs of one request), or when the interface edits the same items again right away.
// A restore or a revert is always a step of its own.
std::string entryFor(const HistoryLog& log, const ChangeRecord& r, bool own) {
    if (log.applied > 0 && !own) {
        const HistoryEntry& top = log.entries[log.applied - 1];
        const ChangeRecord& last = top.records.back();
        if (!r.actor.group.empty() && last.actor.group == r.actor.group) return top.id;
        if (r.actor.kind == "interface" && last.actor.kind == "interface" && last.what == r.what &&
            r.at.TimePoint() - last.at.TimePoint() < kCoalesce && sameKeys(last.items, r.items))
            return top.id;
    }
    return "h" + std::to_string(log.nextId);
}

const std::string& keyOf(const ItemChange& c) { return c.key; }
const std::string& keyOf(const std::pair<std::string, std::optional<std::string>>& v) { return v.first; }

// The first item whose current value is not `want`'s, if any.
std::optional<std::string> differing(const Project& p, const Values& want) {
    for (auto& [key, v] : want)
        if (ItemOf(p, key) != v) return key;
    return std::nullopt;
}

template <class List>
bool touchesMedia(const List& items) {
    for (auto& it : items)
        if (std::string_view(keyOf(it)).starts_with("media/")) return true;
    return false;
}

std::optional<size_t> indexOf(const HistoryLog& log, std::string_view id) {
    for (size_t i = 0; i < log.entries.size(); ++i)
        if (log.entries[i].id == id) return i;
    return std::nullopt;
}

}  // namespace

std::string Projects::Language() const { return cfg_.Get().language; }

void Projects::Remember(const fsys::path& folder) {
    auto it = histories_.find(folder.native());
    if (it != histories_.end()) it->second.stamp = StampOf(folder / ".studio" / kHistoryFile);
}

Result<HistoryLog*> Projects::HistoryOf(const fsys::path& folder, Project& p, bool* restored) {
    const fsys::path work = folder / ".studio";
    auto stamp = StampOf(work / kHistoryFile);
    auto it = histories_.find(folder.native());
    if (it == histories_.end() || !it->second.log || it->second.stamp != stamp) {
        auto log = TRY(ReadHistory(work));
        if (it == histories_.end()) {
            if (histories_.size() >= kHistoriesKept) histories_.erase(histories_.begin());
            it = histories_.emplace(folder.native(), CachedHistory{}).first;
        }
        it->second.log = std::make_unique<HistoryLog>(std::move(log));
        it->second.stamp = StampOf(work / kHistoryFile);
    }
    HistoryLog& log = *it->second.log;
    if (!log.verified) {
        if (auto r = Reconcile(folder, p, log, restored); !r) {
            histories_.erase(it);
            return std::unexpected(r.error());
        }
        Remember(folder);
    }
    return &log;
}

// The journal's last line was flushed before the documents were saved. If the documents do not
// hold all it says, the save was cut short: the part that landed (the media map is written first)
// is taken back and the line forgotten, so that history and documents agree again. Documents that
// hold neither side were changed by hand: left alone, undo will refuse what they contradict.
Result<> Projects::Reconcile(const fsys::path& folder, Project& p, HistoryLog& log, bool* restored) {
    log.verified = true;
    if (log.last.kind == LastStep::None) return {};
    const size_t e = log.last.entry;
    Values expected, prior;
    switch (log.last.kind) {
        case LastStep::Change: {
            for (auto& it : log.entries[e].records.back().items) {
                expected.emplace_back(it.key, it.after);
                prior.emplace_back(it.key, it.before);
            }
            break;
        }
        case LastStep::Undo:
            expected = log.Before(e), prior = log.After(e);
            break;
        case LastStep::Redo:
            expected = log.After(e), prior = log.Before(e);
            break;
        case LastStep::None:
            break;
    }
    Values back;
    bool whole = true;
    for (size_t i = 0; i < expected.size(); ++i) {
        auto current = ItemOf(p, expected[i].first);
        if (current == expected[i].second) {
            back.push_back(prior[i]);
            continue;
        }
        if (current != prior[i].second) return {};
        whole = false;
    }
    if (whole) return {};
    if (!back.empty()) {
        if (restored) *restored = true;
        TRY(SetItems(p, back));
        TRY(Store(folder, p, touchesMedia(back)));
    }
    const fsys::path work = folder / ".studio";
    CutHistory(work, log.last.offset);
    log = TRY(ReadHistory(work));
    log.verified = true;
    return {};
}

Result<> Projects::ChangeLocked(const fsys::path& folder, const Project& base, const MediaMap& baseMedia, Project p,
                                HistoryLog& log, const Change& change, const ChangeActor& actor,
                                const std::optional<ChangeSummary>& what, std::string* etag, Project* saved) {
    OverLimits limits = FindOverLimits(base);
    TRY(change(p));
    TRY(CheckGrowth(limits, p));  // refused before anything is written
    auto items = DiffItems(base, baseMedia, p);
    if (items.empty()) {
        // Records of backups and publications, or a save that changed nothing: no step to undo.
        TRY(Store(folder, p, false, etag, !saved));
        if (saved) *saved = std::move(p);
        return {};
    }
    ChangeRecord r{
        .at = Time::Now(), .actor = actor, .what = what ? *what : Summarize(items), .items = std::move(items)};
    r.entry = entryFor(log, r, what.has_value());
    const std::string line = ChangeLine(r);
    const fsys::path work = folder / ".studio";
    TRY(MakeDirs(work, 0755));
    TRY(AppendHistory(work, line));
    const bool media = touchesMedia(r.items);
    if (auto stored = Store(folder, p, media, etag, !saved); !stored) {
        // Checked again at the next access: what landed is taken back.
        log.verified = false;
        FoldChange(log, std::move(r), line.size());
        Remember(folder);
        return std::unexpected(stored.error());
    }
    FoldChange(log, std::move(r), line.size());
    (void)TrimHistory(work, log);  // a failed rewrite leaves a longer journal, nothing lost
    Remember(folder);
    if (saved) *saved = std::move(p);
    return {};
}

Result<Project> Projects::Step(const fsys::path& folder, Project p, HistoryLog& log, bool undo) {
    const size_t i = undo ? log.applied - 1 : log.applied;
    const Values now = undo ? log.After(i) : log.Before(i);
    if (auto key = differing(p, now)) return Failf(codes::kHistoryConflict, "{}", *key);
    const Values target = undo ? log.Before(i) : log.After(i);
    TRY(SetItems(p, target));
    const std::string line = StepLine(undo, log.entries[i].id, Time::Now(), CurrentActor());
    const fsys::path work = folder / ".studio";
    TRY(AppendHistory(work, line));
    auto saved = Store(folder, p, touchesMedia(target));
    FoldStep(log, undo, line.size());
    if (!saved) log.verified = false;
    Remember(folder);
    if (!saved) return std::unexpected(saved.error());
    return p;
}

Result<Project> Projects::Undo(std::string_view id, std::string_view entry) {
    std::lock_guard lock(mu_);
    fsys::path folder = TRY(Dir(id));
    Project p = TRY(Load(id));
    HistoryLog& log = *TRY(HistoryOf(folder, p));
    if (log.applied == 0) return Fail(codes::kNothingToUndo);
    if (entry.empty() || log.entries[log.applied - 1].id == entry) return Step(folder, std::move(p), log, true);
    auto i = indexOf(log, entry);
    if (!i) return Fail(codes::kHistoryEntryNotFound);
    // Already undone: whoever asked saw an older state of the history.
    if (*i >= log.applied) return Failf(codes::kHistoryConflict, "{}", entry);
    // An older entry is reverted by a new change, when nothing it changed has changed since.
    if (auto key = differing(p, log.After(*i))) return Failf(codes::kHistoryConflict, "{}", *key);
    Values target = log.Before(*i);
    ChangeSummary what{.op = "revert", .name = EntryLabel(log.entries[*i], Language())};
    const Project base = p;
    Project saved;
    TRY(ChangeLocked(
        folder, base, base.media, std::move(p), log, [&](Project& q) { return SetItems(q, target); }, CurrentActor(),
        what, nullptr, &saved));
    return saved;
}

Result<Project> Projects::Redo(std::string_view id, std::string_view entry) {
    std::lock_guard lock(mu_);
    fsys::path folder = TRY(Dir(id));
    Project p = TRY(Load(id));
    HistoryLog& log = *TRY(HistoryOf(folder, p));
    if (log.applied == log.entries.size()) return Fail(codes::kNothingToRedo);
    if (!entry.empty() && log.entries[log.applied].id != entry) {
        if (!indexOf(log, entry)) return Fail(codes::kHistoryEntryNotFound);
        return Failf(codes::kHistoryConflict, "{}", entry);
    }
    return Step(folder, std::move(p), log, false);
}

Result<Project> Projects::Restore(std::string_view id, std::string_view entry) {
    std::lock_guard lock(mu_);
    fsys::path folder = TRY(Dir(id));
    Project p = TRY(Load(id));
    HistoryLog& log = *TRY(HistoryOf(folder, p));
    auto k = indexOf(log, entry);
    if (!k) return Fail(codes::kHistoryEntryNotFound);
    if (*k + 1 == log.applied) return p;  // already there
    // Each item goes back to its value just after entry k: the value before the oldest later
    // entry that changed it, or, for entries undone since, after the newest one up to k.
    std::map<std::string, std::optional<std::string>> target, now;
    if (*k + 1 < log.applied) {
        for (size_t j = log.applied; j-- > *k + 1;)
            for (auto& [key, v] : log.Before(j)) target.insert_or_assign(key, v);
        for (size_t j = *k + 1; j < log.applied; ++j)
            for (auto& [key, v] : log.After(j)) now.insert_or_assign(key, v);
    } else {
        for (size_t j = log.applied; j <= *k; ++j) {
            for (auto& [key, v] : log.After(j)) target.insert_or_assign(key, v);
            for (auto& [key, v] : log.Before(j)) now.try_emplace(key, v);
        }
    }
    if (auto key = differing(p, Values(now.begin(), now.end()))) return Failf(codes::kHistoryConflict, "{}", *key);
    Values values(target.begin(), target.end());
    ChangeSummary what{.op = "restore", .name = EntryLabel(log.entries[*k], Language())};
    const Project base = p;
    Project saved;
    TRY(ChangeLocked(
        folder, base, base.media, std::move(p), log, [&](Project& q) { return SetItems(q, values); }, CurrentActor(),
        what, nullptr, &saved));
    return saved;
}

Result<HistoryPage> Projects::History(std::string_view id, size_t offset, size_t limit) {
    std::lock_guard lock(mu_);
    fsys::path folder = TRY(Dir(id));
    Project p = TRY(Load(id));
    const HistoryLog& log = *TRY(HistoryOf(folder, p));
    const std::string lang = Language();
    HistoryPage page{.total = log.entries.size(), .offset = offset, .limit = limit};
    for (size_t n = offset; n < log.entries.size() && page.items.size() < limit; ++n) {
        const size_t i = log.entries.size() - 1 - n;
        const HistoryEntry& e = log.entries[i];
        const ChangeRecord& first = e.records.front();
        page.items.push_back({.id = e.id,
                              .at = e.records.back().at,
                              .actor = first.actor.kind,
                              .detail = first.actor.detail,
                              .label = EntryLabel(e, lang),
                              .changes = static_cast<int>(e.records.size()),
                              .undone = i >= log.applied});
    }
    if (log.applied > 0)
        page.undo = HistoryStep{log.entries[log.applied - 1].id, EntryLabel(log.entries[log.applied - 1], lang)};
    if (log.applied < log.entries.size())
        page.redo = HistoryStep{log.entries[log.applied].id, EntryLabel(log.entries[log.applied], lang)};
    return page;
}

}  // namespace studio
