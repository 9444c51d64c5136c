#pragma once
// A project's history as kept in ".studio/history.jsonl": one line per change, undo or redo,
// appended and flushed before the documents are saved, so that after a crash the last line says
// what the documents should hold. Reading the lines back folds them into entries: the changes of
// one entry (an assistant turn, say) undo as one step, and a change after undos drops what could
// have been redone.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "studio/core/change_actor.h"
#include "studio/core/error.h"
#include "studio/core/time.h"
#include "studio/projects/history_items.h"

namespace studio {

// What a change did, for its label: an operation on a kind of item ("delete", "shot", "Plan 3"),
// or on several ("modify", "shot", count 3; "several", count 5).
struct ChangeSummary {
    std::string op;    // "add", "delete", "modify", "reorder", "take", "several", "restore", "revert"
    std::string kind;  // "shot", "character", "set", "clip", "audio", "media", "bible", "montage", "project"
    std::string name;  // the item's name when one item changed; the entry's label for restore and revert
    int count = 0;
    bool operator==(const ChangeSummary&) const = default;
};

struct ChangeRecord {
    std::string entry;  // the entry it belongs to
    Time at;
    ChangeActor actor;
    ChangeSummary what;
    std::vector<ItemChange> items;
};

struct HistoryEntry {
    std::string id;
    std::vector<ChangeRecord> records;  // oldest first
    uint64_t bytes = 0;                 // their size in the journal
};

// What the last line of the journal asked the documents to hold.
struct LastStep {
    enum Kind { None, Change, Undo, Redo } kind = None;
    size_t entry = 0;     // index into entries
    uint64_t offset = 0;  // where its line starts in the journal
};

struct HistoryLog {
    std::vector<HistoryEntry> entries;  // oldest first
    size_t applied = 0;                 // entries[0, applied) are in the documents; the rest can be redone
    LastStep last;
    uint64_t lines = 0, bytes = 0;  // of the journal file
    uint64_t nextId = 1;
    bool verified = false;  // the documents were checked against the last line

    // Each key's value before and after the whole entry.
    std::vector<std::pair<std::string, std::optional<std::string>>> Before(size_t entry) const;
    std::vector<std::pair<std::string, std::optional<std::string>>> After(size_t entry) const;
};

inline constexpr std::string_view kHistoryFile = "history.jsonl";
// Kept: the newest 500 entries and at most 50 MB; the oldest go first.
inline constexpr size_t kHistoryEntriesKept = 500;
inline constexpr uint64_t kHistoryBytesKept = 50ull << 20;

// The journal of the ".studio" folder `work`, folded; an absent file is an empty history. A line
// cut short by a crash is dropped from the file.
Result<HistoryLog> ReadHistory(const std::filesystem::path& work);

// The line of a change, an undo or a redo of `entry`.
std::string ChangeLine(const ChangeRecord& r);
std::string StepLine(bool undo, const std::string& entry, const Time& at, const ChangeActor& actor);

// Appends one line and flushes it; returns the file's size before, to cut it back if the save
// that follows fails.
Result<uint64_t> AppendHistory(const std::filesystem::path& work, std::string_view line);
void CutHistory(const std::filesystem::path& work, uint64_t size);

// Folds one more line into the log, as ReadHistory would.
void FoldChange(HistoryLog& log, ChangeRecord r, uint64_t bytes);
void FoldStep(HistoryLog& log, bool undo, uint64_t bytes);

// Drops the oldest entries once there are too many or the journal grew too big, rewriting it
// atomically. Entries that can be redone are never dropped.
Result<> TrimHistory(const std::filesystem::path& work, HistoryLog& log);

}  // namespace studio
