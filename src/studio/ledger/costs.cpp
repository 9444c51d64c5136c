/*
 * Gathers the ledger entries behind a project's or an espace's costs and shapes them as a report
 * or as CSV text. Costs asks CostEntries for the merged, sorted list, sums the billed entries over
 * the whole of it and only then cuts out one page, so the totals do not depend on the page asked
 * for. CostsCSV writes whatever entries it is handed, in their order.
 */
#include "studio/ledger/costs.h"

#include <algorithm>

#include "studio/core/json.h"
#include "studio/projects/project_store.h"

namespace studio {

Result<std::vector<LedgerEntry>> CostEntries(const Ledger& ledger, const Projects& projects, std::string_view id) {
    Project p = TRY(projects.Load(id));
    std::vector<LedgerEntry> all = TRY(ledger.Entries(id));
    if (p.kind == "espace") {
        for (const auto& child : TRY(projects.List())) {
            // Skipping the espace's own id keeps its entries, already in the list, from being
            // added twice.
            if (child.parent != id || child.id == id) continue;
            // A child whose ledger cannot be read is left out instead of failing the whole list.
            auto e = ledger.Entries(child.id);
            if (e) all.insert(all.end(), e->begin(), e->end());
        }
    }
    // Stable, so entries with the same instant keep the order they were gathered in.
    std::ranges::stable_sort(all, [](const LedgerEntry& a, const LedgerEntry& b) { return b.at < a.at; });
    return all;
}

Result<CostReport> Costs(const Ledger& ledger, const Projects& projects, std::string_view id, size_t offset,
                         size_t limit) {
    Project p = TRY(projects.Load(id));
    auto all = TRY(CostEntries(ledger, projects, id));
    CostReport r{.id = std::string(id), .kind = p.kind, .standing = TRY(ledger.StandingOf(id))};
    r.currency = r.standing.currency;
    r.remaining = r.standing.Remaining();
    for (const auto& e : all) {
        if (!e.billed) continue;
        r.totals.billed += e.cost;
        r.totals.byMonth[MonthOf(e.at)] += e.cost;
        r.totals.byEngine[e.engine] += e.cost;
        r.totals.byWho[e.who] += e.cost;
    }
    r.total = all.size();
    // An offset past the end is pulled back to the size: offset 50 of 12 entries becomes 12, and
    // the page is empty.
    r.offset = std::min(offset, all.size());
    r.limit = limit;
    size_t end = std::min(all.size(), r.offset + limit);
    r.entries.assign(all.begin() + static_cast<std::ptrdiff_t>(r.offset),
                     all.begin() + static_cast<std::ptrdiff_t>(end));
    return r;
}

namespace {
// Appends one value, quoted only when needed; a quote inside is doubled, so a"b comes out as
// "a""b".
void field(std::string& out, std::string_view v) {
    if (v.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += v;
        return;
    }
    out += '"';
    for (char c : v) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}
}  // namespace

std::string CostsCSV(const std::vector<LedgerEntry>& entries) {
    std::string out = "at,project,espace,engine,model,units,cost,currency,who,job,outcome,billed\r\n";
    for (const auto& e : entries) {
        std::string units;
        for (const auto& [u, q] : e.units) units += (units.empty() ? "" : " ") + u + "=" + json::FormatNumber(q);
        const std::string at = e.at.Format();
        for (std::string_view v : {std::string_view(at), std::string_view(e.project), std::string_view(e.espace),
                                   std::string_view(e.engine), std::string_view(e.model)}) {
            field(out, v);
            out += ',';
        }
        field(out, units);
        out += ',' + fmt::format("{:.6f}", e.cost) + ',';
        for (std::string_view v : {std::string_view(e.currency), std::string_view(e.who), std::string_view(e.job),
                                   std::string_view(e.outcome)}) {
            field(out, v);
            out += ',';
        }
        out += e.billed ? "yes" : "no";
        out += "\r\n";
    }
    return out;
}

}  // namespace studio
