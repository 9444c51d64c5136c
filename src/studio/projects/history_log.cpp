/*
 * Turns changes, undos and redos into JSON lines, appends them to the journal with a flush, and
 * folds them back into a HistoryLog. The log keeps its entries in order with a cursor, `applied`,
 * between what the documents hold and what can be redone. ReadHistory replays the whole file
 * through FoldChange and FoldStep, and TrimHistory folds the lines it rewrites through the same
 * two. Both folds need the exact byte length of each line, newline included, because log.bytes
 * gives the offset at which the next line starts.
 */
#include "studio/projects/history_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>

#include "studio/core/fd.h"
#include "studio/core/fs.h"
#include "studio/core/json_fields.h"
#include "studio/core/strings.h"

namespace studio {
namespace {

namespace fsys = std::filesystem;

// One changed item: its key with its text before and after. An added item has no b, a deleted one
// no a.
struct ItemLine {
    std::string k;
    std::optional<std::string> b, a;
};

// One shape serves the three kinds of line. StepLine leaves group, what and items unset, since an
// undo or redo takes its values from the entry it names.
struct JournalLine {
    std::string t;  // "change", "undo" or "redo"
    std::string entry;
    Time at;
    std::string actor, detail, group;
    std::optional<ChangeSummary> what;
    std::vector<ItemLine> items;
};

}  // namespace
}  // namespace studio

template <>
inline constexpr auto studio::json::fields<studio::ChangeSummary> = std::tuple{
    json::field("op", &ChangeSummary::op),
    json::field("kind", &ChangeSummary::kind, json::omitEmpty),
    json::field("name", &ChangeSummary::name, json::omitEmpty),
    json::field("count", &ChangeSummary::count, json::omitEmpty),
};

template <>
inline constexpr auto studio::json::fields<studio::ItemLine> = std::tuple{
    json::field("k", &ItemLine::k),
    json::field("b", &ItemLine::b, json::omitEmpty),
    json::field("a", &ItemLine::a, json::omitEmpty),
};

template <>
inline constexpr auto studio::json::fields<studio::JournalLine> = std::tuple{
    json::field("t", &JournalLine::t),
    json::field("entry", &JournalLine::entry),
    json::field("at", &JournalLine::at),
    json::field("actor", &JournalLine::actor, json::omitEmpty),
    json::field("detail", &JournalLine::detail, json::omitEmpty),
    json::field("group", &JournalLine::group, json::omitEmpty),
    json::field("what", &JournalLine::what, json::omitEmpty),
    json::field("items", &JournalLine::items, json::omitEmpty),
};

namespace studio {
namespace {

constexpr std::string_view kHistoryTmp = ".history.jsonl.tmp";
// With 500 entries kept, the count forces a rewrite at 551 and the cut goes back to 500, so the
// changes that follow are plain appends again.
constexpr size_t kTrimSlack = 50;  // entries over the limit before the journal is rewritten

// "h12" gives 12. An id of another form, or a number too large for 64 bits, gives 0, which leaves
// nextId as it is in FoldChange.
uint64_t idNumber(std::string_view id) {
    uint64_t n = 0;
    if (id.size() < 2 || id[0] != 'h') return 0;
    std::from_chars(id.data() + 1, id.data() + id.size(), n);
    return n;
}

using Values = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Records run oldest first, so the first value seen for a key is its before and the last one its
// after. A key going from x to y, then from y to z, gives x or z; y is not reported.
Values collect(const HistoryEntry& e, bool before) {
    std::map<std::string, std::optional<std::string>> out;
    for (auto& r : e.records)
        for (auto& it : r.items) {
            if (before) out.try_emplace(it.key, it.before);
            else out.insert_or_assign(it.key, it.after);
        }
    return {out.begin(), out.end()};
}

// A new file's name is kept in its folder, so flushing the file alone does not ensure that it can
// be found after a crash.
Result<> syncFolder(const fsys::path& folder) {
    UniqueFd fd = OpenFd(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (!fd) return Fail(SysError("open", folder.string(), errno));
    ::fsync(fd.Get());
    return {};
}

}  // namespace

Values HistoryLog::Before(size_t entry) const { return collect(entries[entry], true); }
Values HistoryLog::After(size_t entry) const { return collect(entries[entry], false); }

std::string ChangeLine(const ChangeRecord& r) {
    JournalLine l{.t = "change",
                  .entry = r.entry,
                  .at = r.at,
                  .actor = r.actor.kind,
                  .detail = r.actor.detail,
                  .group = r.actor.group,
                  .what = r.what};
    l.items.reserve(r.items.size());
    for (auto& it : r.items) l.items.push_back({it.key, it.before, it.after});
    return json::Encode(l) + "\n";
}

std::string StepLine(bool undo, const std::string& entry, const Time& at, const ChangeActor& actor) {
    JournalLine l{.t = undo ? "undo" : "redo", .entry = entry, .at = at, .actor = actor.kind, .detail = actor.detail};
    return json::Encode(l) + "\n";
}

void FoldChange(HistoryLog& log, ChangeRecord r, uint64_t bytes) {
    // A change after undos drops what could have been redone.
    if (log.applied < log.entries.size()) log.entries.resize(log.applied);
    // Only the newest entry can grow: a run of changes with the same id becomes one undo step. The
    // resize above must come first, or the change could join an entry that was undone.
    if (log.entries.empty() || log.entries.back().id != r.entry) log.entries.push_back({.id = r.entry});
    log.nextId = std::max(log.nextId, idNumber(r.entry) + 1);
    auto& e = log.entries.back();
    e.records.push_back(std::move(r));
    e.bytes += bytes;
    log.applied = log.entries.size();
    // Taken before bytes is added below, so the offset is the start of this line and not its end.
    log.last = {LastStep::Change, log.entries.size() - 1, log.bytes};
    ++log.lines;
    log.bytes += bytes;
}

void FoldStep(HistoryLog& log, bool undo, uint64_t bytes) {
    const uint64_t offset = log.bytes;
    ++log.lines;
    log.bytes += bytes;
    // Either way, last.entry is the entry moved over. With applied at 3, an undo records entry 2
    // and leaves 2; a redo then records entry 2 and leaves 3.
    if (undo && log.applied > 0) log.last = {LastStep::Undo, --log.applied, offset};
    else if (!undo && log.applied < log.entries.size()) log.last = {LastStep::Redo, log.applied++, offset};
}

Result<HistoryLog> ReadHistory(const fsys::path& work) {
    HistoryLog log;
    const fsys::path file = work / kHistoryFile;
    auto text = ReadFile(file);
    if (!text) {
        struct stat st;
        // Only a file that is truly absent counts as an empty history; one that exists but cannot
        // be read is an error.
        if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT) {
            log.verified = true;  // nothing to check the documents against
            return log;
        }
        return std::unexpected(text.error());
    }
    std::string_view all = *text;
    // A last line without its end was being written when the studio stopped: it never counted.
    size_t end = all.rfind('\n');
    size_t whole = end == std::string_view::npos ? 0 : end + 1;
    // Cut in the file as well, or the next append would continue the fragment and be lost with it
    // in one unreadable line.
    if (whole < all.size() && ::truncate(file.c_str(), static_cast<off_t>(whole)) != 0)
        return Fail(SysError("truncate", file.string(), errno));
    all = all.substr(0, whole);
    size_t pos = 0;
    while (pos < all.size()) {
        size_t nl = all.find('\n', pos);
        std::string_view line = all.substr(pos, nl - pos);
        uint64_t bytes = nl - pos + 1;
        pos = nl + 1;
        JournalLine l;
        auto v = json::ParseExact(line);
        if (!v || !json::DecodeInto(*v, l)) {
            // Skipped, but still counted, so that later offsets match positions in the file.
            log.lines++, log.bytes += bytes;
            continue;
        }
        if (l.t == "change") {
            ChangeRecord r{.entry = std::move(l.entry),
                           .at = l.at,
                           .actor = {std::move(l.actor), std::move(l.detail), std::move(l.group)},
                           .what = l.what.value_or(ChangeSummary{})};
            r.items.reserve(l.items.size());
            for (auto& it : l.items) r.items.push_back({std::move(it.k), std::move(it.b), std::move(it.a)});
            FoldChange(log, std::move(r), bytes);
            continue;
        }
        // A step that does not name the entry it would move over is not one this log made.
        bool undo = l.t == "undo";
        bool matches =
            undo ? log.applied > 0 && log.entries[log.applied - 1].id == l.entry
                 : l.t == "redo" && log.applied < log.entries.size() && log.entries[log.applied].id == l.entry;
        if (matches) FoldStep(log, undo, bytes);
        else log.lines++, log.bytes += bytes;
    }
    return log;
}

Result<uint64_t> AppendHistory(const fsys::path& work, std::string_view line) {
    const fsys::path file = work / kHistoryFile;
    UniqueFd fd = OpenFd(file.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (!fd) return Fail(SysError("open", file.string(), errno));
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0) return Fail(SysError("stat", file.string(), errno));
    const uint64_t before = static_cast<uint64_t>(st.st_size);
    // Flushed before the documents change: after a crash the line is there, or the change is not.
    auto written = WriteAll(fd.Get(), line, file.string());
    if (written && ::fdatasync(fd.Get()) != 0) written = Fail(SysError("sync", file.string(), errno));
    if (written) written = fd.Close(file.string());
    if (!written) {
        // Part of the line may have been written; going back to the old size removes it.
        CutHistory(work, before);
        return std::unexpected(written.error());
    }
    if (before == 0) TRY(syncFolder(work));
    return before;
}

void CutHistory(const fsys::path& work, uint64_t size) {
    (void)::truncate((work / kHistoryFile).c_str(), static_cast<off_t>(size));
}

Result<> TrimHistory(const fsys::path& work, HistoryLog& log) {
    if (log.entries.size() <= kHistoryEntriesKept + kTrimSlack && log.bytes <= kHistoryBytesKept) return {};
    uint64_t kept = 0;
    for (auto& e : log.entries) kept += e.bytes;
    size_t drop = 0;
    // Down to the limit, and well under the size, so that the rewrite does not come back soon.
    while (drop < log.applied &&
           (log.entries.size() - drop > kHistoryEntriesKept || kept > kHistoryBytesKept / 5 * 4)) {
        kept -= log.entries[drop].bytes;
        ++drop;
    }
    HistoryLog out;
    // Carried over so that the ids of dropped entries are not given out again.
    out.nextId = log.nextId;
    out.verified = true;
    std::string text;
    for (size_t i = drop; i < log.entries.size(); ++i)
        for (auto& r : log.entries[i].records) {
            std::string line = ChangeLine(r);
            text += line;
            FoldChange(out, r, line.size());
        }
    // Replaying the changes marks every entry as applied, so undo lines move the cursor back,
    // newest first. With 5 entries and 3 applied, they name entries 4 and 3.
    for (size_t i = log.entries.size(); i-- > log.applied;) {
        std::string line = StepLine(true, log.entries[i].id, Time::Now(), {});
        text += line;
        FoldStep(out, true, line.size());
    }
    TRY(ReplaceFile(work / kHistoryTmp, work / kHistoryFile, text, 0644));
    // Replaced only once the new file is in place; on failure the log still describes the old one.
    log = std::move(out);
    return {};
}

}  // namespace studio
