#pragma once
// What a project or an espace has cost: its ledger entries (an espace's own and its projects'),
// paged newest first, the billed totals by month, engine and asker, and this month's standing.
#include <map>
#include <string>
#include <vector>

#include "studio/ledger/ledger.h"

namespace studio {

struct CostTotals {
    double billed = 0;
    std::map<std::string, double> byMonth, byEngine, byWho;
};

struct CostReport {
    std::string id, kind, currency;
    Standing standing;
    double remaining = -1;  // under the tighter cap; -1 when none applies
    CostTotals totals;
    size_t total = 0, offset = 0, limit = 0;  // entries in all, and the page's place
    std::vector<LedgerEntry> entries;         // the page, newest first
};

// Every entry of the project, or of the espace and its projects, newest first.
Result<std::vector<LedgerEntry>> CostEntries(const Ledger& ledger, const Projects& projects, std::string_view id);
Result<CostReport> Costs(const Ledger& ledger, const Projects& projects, std::string_view id, size_t offset,
                         size_t limit);
// The entries as CSV (RFC 4180: fields with a comma, a quote or a line break are quoted).
std::string CostsCSV(const std::vector<LedgerEntry>& entries);

}  // namespace studio

template <>
inline constexpr auto studio::json::fields<studio::Standing> = std::tuple{
    json::field("month", &Standing::month),
    json::field("currency", &Standing::currency),
    json::field("projectSpent", &Standing::projectSpent),
    json::field("projectCap", &Standing::projectCap),
    json::field("espace", &Standing::espace, json::omitEmpty),
    json::field("espaceSpent", &Standing::espaceSpent),
    json::field("espaceCap", &Standing::espaceCap),
};
template <>
inline constexpr auto studio::json::fields<studio::CostTotals> = std::tuple{
    json::field("billed", &CostTotals::billed),
    json::field("byMonth", &CostTotals::byMonth),
    json::field("byEngine", &CostTotals::byEngine),
    json::field("byWho", &CostTotals::byWho),
};
template <>
inline constexpr auto studio::json::fields<studio::CostReport> = std::tuple{
    json::field("id", &CostReport::id),
    json::field("kind", &CostReport::kind),
    json::field("currency", &CostReport::currency),
    json::field("standing", &CostReport::standing),
    json::field("remaining", &CostReport::remaining),
    json::field("totals", &CostReport::totals),
    json::field("total", &CostReport::total),
    json::field("offset", &CostReport::offset),
    json::field("limit", &CostReport::limit),
    json::field("entries", &CostReport::entries),
};
