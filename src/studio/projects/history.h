#pragma once
// A project's history as the endpoints show it: entries newest first with who made them and a
// short label in the interface's language, and what undo and redo would act on.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "studio/core/json_fields.h"
#include "studio/core/time.h"
#include "studio/projects/history_log.h"

namespace studio {

struct HistoryStep {
    std::string id, label;
};

struct HistoryItem {
    std::string id;
    Time at;             // of its last change
    std::string actor;   // "interface", "assistant", "mcp", "job"; empty for the studio itself
    std::string detail;  // the assistant's provider, the job's type
    std::string label;
    int changes = 0;      // changes folded into it
    bool undone = false;  // can be redone
};

struct HistoryPage {
    std::vector<HistoryItem> items;
    size_t total = 0, offset = 0, limit = 0;
    std::optional<HistoryStep> undo, redo;
};

// The label of one change and of a whole entry, in "fr" or "en".
std::string SummaryLabel(const ChangeSummary& what, std::string_view lang);
std::string EntryLabel(const HistoryEntry& e, std::string_view lang);
// What a change did, from its items.
ChangeSummary Summarize(const std::vector<ItemChange>& items);

}  // namespace studio

template <>
inline constexpr auto studio::json::fields<studio::HistoryStep> = std::tuple{
    json::field("id", &HistoryStep::id),
    json::field("label", &HistoryStep::label),
};

template <>
inline constexpr auto studio::json::fields<studio::HistoryItem> = std::tuple{
    json::field("id", &HistoryItem::id),         json::field("at", &HistoryItem::at),
    json::field("actor", &HistoryItem::actor),   json::field("detail", &HistoryItem::detail, json::omitEmpty),
    json::field("label", &HistoryItem::label),   json::field("changes", &HistoryItem::changes),
    json::field("undone", &HistoryItem::undone),
};

template <>
inline constexpr auto studio::json::fields<studio::HistoryPage> = std::tuple{
    json::field("items", &HistoryPage::items),   json::field("total", &HistoryPage::total),
    json::field("offset", &HistoryPage::offset), json::field("limit", &HistoryPage::limit),
    json::field("undo", &HistoryPage::undo),     json::field("redo", &HistoryPage::redo),
};
