/*
 * Prices paid calls, keeps new ones under the caps and appends finished ones as JSON lines to
 * their project's file. Reserve weighs settled and in-flight spending under mu_, then adds its own
 * estimate to reserved_; Settle swaps that reservation for an entry, and a Hold dropped unsettled
 * just removes it. sums_ caches the billed totals per month, loaded from the file on first use and
 * kept up by appendLocked, while Entries reads the file anew. turns_ lives in memory only, so turn
 * spending starts from nothing with a new Ledger.
 */
#include "studio/ledger/ledger.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "studio/config/settings.h"
#include "studio/core/change_actor.h"
#include "studio/core/codes.h"
#include "studio/core/fd.h"
#include "studio/core/fs.h"
#include "studio/projects/project_store.h"

namespace studio {
namespace fsys = std::filesystem;

namespace {
fsys::path fileOf(const Projects& projects, std::string_view project) {
    auto dir = projects.Dir(project);
    return dir ? *dir / ".studio" / kLedgerFile : fsys::path();
}

// The complete lines of a ledger file, decoded; a line without its newline (a write cut short by
// a crash) and a line that does not decode are skipped.
std::vector<LedgerEntry> parseLines(std::string_view text) {
    std::vector<LedgerEntry> out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string_view::npos; start = nl + 1) {
        std::string_view line = text.substr(start, nl - start);
        if (line.empty()) continue;
        auto v = json::ParseExact(line);
        if (!v || !v->IsObject()) continue;
        LedgerEntry e;
        if (json::DecodeInto(*v, e)) out.push_back(std::move(e));
    }
    return out;
}

std::string money(double v) { return fmt::format("{:.2f}", v); }
}  // namespace

// Kind "assistant" with detail "anthropic" gives "assistant:anthropic", and the actor's group
// becomes the turn. An empty kind or "history" falls back to "interface" without a turn.
Asker CurrentAsker() {
    const ChangeActor& a = CurrentActor();
    if (a.kind == "assistant") return {.who = a.detail.empty() ? a.kind : a.kind + ":" + a.detail, .turn = a.group};
    if (a.kind.empty() || a.kind == "history") return {};
    return {.who = a.kind};
}

double Estimate(const Budget& b, std::string_view engine, std::string_view model, const Units& units) {
    double total = 0;
    for (const auto& [unit, qty] : units) {
        // Both matches are collected over the whole table, so an exact row wins wherever it
        // stands; among equal rows the last one counts. Three images at 0.5 add 1.5 to the total.
        const Price* exact = nullptr;
        const Price* any = nullptr;
        for (const auto& p : b.prices) {
            if (p.engine != engine || p.unit != unit) continue;
            if (p.model == model) exact = &p;
            else if (p.model == "*") any = &p;
        }
        if (const Price* p = exact ? exact : any) total += p->price * qty;
    }
    return total;
}

// Looks for the few codes that mean no charge and takes everything else, unknown errors included,
// as billed. A code text ending in an underscore matches as a prefix, which covers codes that
// differ only after it.
bool BilledDespite(const Error& e) {
    for (const codes::Code* c : {&codes::kAPIKeyMissing, &codes::kHTTPStatus, &codes::kVoiceIDRequired,
                                 &codes::kReplicateModelInvalid, &codes::kEngineUnknown, &codes::kBudgetExceeded})
        if (e.Is(*c) || (c->text.ends_with('_') && e.Code().starts_with(c->text))) return false;
    return true;
}

std::string MonthOf(const Time& t) {
    std::time_t secs = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(t.TimePoint()));
    std::tm tm{};
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 give "2024-01". localtime_r fills
    // the caller's own buffer, which keeps threads apart.
    localtime_r(&secs, &tm);
    return fmt::format("{:04d}-{:02d}", tm.tm_year + 1900, tm.tm_mon + 1);
}

// With 6 left of the project cap and 3 of the espace's, the result is 3. An overspent cap gives 0,
// which keeps -1 free to mean that no cap applies.
double Standing::Remaining() const {
    std::optional<double> r;
    if (projectCap > 0) r = projectCap - projectSpent;
    if (espaceCap > 0) r = std::min(r.value_or(espaceCap), espaceCap - espaceSpent);
    return r ? std::max(0.0, *r) : -1;
}

// The weak pointer lets a Hold outlive its Ledger. release takes mu_, so the last reference to an
// unsettled Hold must not be dropped with that mutex held.
Ledger::Hold::~Hold() {
    if (settled_) return;
    if (auto l = ledger_.lock()) l->release(id_);
}

Ledger::Sums& Ledger::sumsOf(const std::string& project) const {
    // The map entry is created before the file is read, so a project without a file gets empty
    // sums and is not looked up again. References into the map stay valid when others are added.
    auto [it, fresh] = sums_.try_emplace(project);
    if (!fresh) return it->second;
    fsys::path file = fileOf(projects_, project);
    if (file.empty()) return it->second;
    auto text = ReadFile(file);
    if (!text) return it->second;
    // A torn last line is cut off before anything is appended after it.
    if (!text->empty() && text->back() != '\n') {
        // Keeps everything up to the last newline: in "A\nhal" it is at 1, so 2 bytes stay.
        // Without a newline the file is emptied.
        size_t keep = text->rfind('\n');
        keep = keep == std::string::npos ? 0 : keep + 1;
        if (::truncate(file.c_str(), static_cast<off_t>(keep)) == 0) text->resize(keep);
    }
    for (const auto& e : parseLines(*text))
        if (e.billed) it->second.billed[MonthOf(e.at)] += e.cost;
    return it->second;
}

double Ledger::spentLocked(const std::string& project, const std::string& month) const {
    auto& m = sumsOf(project).billed;
    auto it = m.find(month);
    return it == m.end() ? 0 : it->second;
}

double Ledger::espaceSpentLocked(const std::string& espace, const std::string& month) const {
    double total = spentLocked(espace, month);
    if (auto all = projects_.List())
        for (const auto& p : *all)
            if (p.parent == espace && p.id != espace) total += spentLocked(p.id, month);
    return total;
}

double Ledger::reservedLocked(const std::string& id, bool espace) const {
    double total = 0;
    for (const auto& [_, r] : reserved_)
        if ((espace ? r.espace : r.project) == id) total += r.estimate;
    return total;
}

// Checks and reservation happen under one lock, so two calls cannot both claim the same remainder.
// A refusal by any cap returns before reserved_ is touched and leaves nothing to undo.
Result<std::shared_ptr<Ledger::Hold>> Ledger::Reserve(const Call& call) {
    const Settings s = cfg_.Get();
    const Budget& b = s.budget;
    const Asker asker = CurrentAsker();
    const double estimate = Estimate(b, call.engine, call.model, call.units);
    const std::string espace = projects_.ParentOf(call.project);
    const std::string month = MonthOf(Time::Now());
    auto capOf = [&](const std::string& id, double def) {
        auto it = b.caps.find(id);
        return it == b.caps.end() ? def : it->second;
    };

    std::lock_guard l(mu_);
    double remaining = -1;
    auto check = [&](std::string_view which, double spent, double cap) -> Result<> {
        if (cap <= 0) return {};
        // The small margin absorbs rounding: 0.1 + 0.2 comes out just above 0.3 in doubles and
        // still fits a cap of 0.3.
        if (spent + estimate > cap + 1e-9)
            return FailMessagef(codes::kBudgetExceeded, "{} cap: spent {}, estimate {}, cap {} {}", which, money(spent),
                                money(estimate), money(cap), b.currency);
        double left = cap - spent - estimate;
        remaining = remaining < 0 ? left : std::min(remaining, left);
        return {};
    };
    TRY(check("project", spentLocked(call.project, month) + reservedLocked(call.project, false),
              capOf(call.project, b.projectMonthly)));
    if (!espace.empty())
        TRY(check("espace", espaceSpentLocked(espace, month) + reservedLocked(espace, true),
                  capOf(espace, b.espaceMonthly)));
    if (!asker.turn.empty()) {
        double turnSpent = 0;
        if (auto it = turns_.find(asker.turn); it != turns_.end()) turnSpent = it->second;
        for (const auto& [_, r] : reserved_)
            if (r.turn == asker.turn) turnSpent += r.estimate;
        TRY(check("turn", turnSpent, b.turn));
    }

    auto hold = std::make_shared<Hold>();
    // weak_from_this needs the Ledger to be owned by a shared_ptr; otherwise the pointer is empty
    // and a dropped Hold would not release its share.
    hold->ledger_ = weak_from_this();
    hold->id_ = ++next_;
    hold->call_ = call;
    hold->asker_ = asker;
    hold->estimate_ = estimate;
    hold->remaining_ = remaining;
    reserved_[hold->id_] = {call.project, espace, asker.turn, estimate};
    return hold;
}

void Ledger::release(uint64_t id) {
    std::lock_guard l(mu_);
    reserved_.erase(id);
}

// Needs mu_ held: it changes sums_, and its write must not mix with another append or a read.
Result<> Ledger::appendLocked(const LedgerEntry& e) {
    fsys::path file = fileOf(projects_, e.project);
    if (file.empty()) return Fail(codes::kProjectNotFound);
    (void)sumsOf(e.project);  // reads the file, and cuts a torn tail, before the append
    TRY(MakeDirs(file.parent_path(), 0755));
    UniqueFd fd = OpenFd(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (!fd) return Fail(SysError("open", file.string(), errno));
    // One write of one whole line: a crash leaves at most a torn last line, which readers skip.
    TRY(WriteAll(fd.Get(), json::Encode(e) + "\n", file.string()));
    (void)::fdatasync(fd.Get());
    // Only after a successful write, so a failed one adds nothing to the sums. They were loaded
    // before the write; loading them now would count this entry from the file and again here.
    if (e.billed) sums_[e.project].billed[MonthOf(e.at)] += e.cost;
    return {};
}

Result<> Ledger::Settle(Hold& hold, std::string_view job, const Result<>& outcome, bool cancelled,
                        std::optional<Units> units) {
    const Budget b = cfg_.Get().budget;
    LedgerEntry e{.at = Time::Now(),
                  .project = hold.call_.project,
                  .espace = projects_.ParentOf(hold.call_.project),
                  .engine = hold.call_.engine,
                  .model = hold.call_.model,
                  .units = units ? *units : hold.call_.units,
                  .currency = b.currency,
                  .who = hold.asker_.who,
                  .job = std::string(job)};
    // Priced again with the current table and the units given, so the cost can differ from the
    // reserved estimate.
    e.cost = Estimate(b, e.engine, e.model, e.units);
    if (outcome) e.outcome = "done", e.billed = true;
    else {
        // The outcome word and the billing are decided apart: a cancelled call is billed unless
        // its error is one BilledDespite excludes.
        e.outcome = cancelled || outcome.error().Is(codes::kCancelled) ? "cancelled" : "failed";
        e.billed = BilledDespite(outcome.error());
        e.error = outcome.error().text.substr(0, 300);
    }
    std::lock_guard l(mu_);
    // Set before the append, so the Hold's destructor stays idle even when writing fails. The
    // reservation goes and the turn's spending grows under the same lock, so a billed call is not
    // counted twice or missed in between.
    hold.settled_ = true;
    reserved_.erase(hold.id_);
    if (!hold.asker_.turn.empty() && e.billed) turns_[hold.asker_.turn] += e.cost;
    return appendLocked(e);
}

// Checks no cap and has no reservation to clear. The asker is passed in instead of read from the
// thread, and a negative reported cost becomes 0.
Result<> Ledger::Record(const Call& call, const Asker& asker, std::string_view outcome, bool billed,
                        std::optional<double> cost) {
    const Budget b = cfg_.Get().budget;
    LedgerEntry e{.at = Time::Now(),
                  .project = call.project,
                  .espace = projects_.ParentOf(call.project),
                  .engine = call.engine,
                  .model = call.model,
                  .units = call.units,
                  .cost = cost ? std::max(0.0, *cost) : Estimate(b, call.engine, call.model, call.units),
                  .currency = b.currency,
                  .who = asker.who,
                  .outcome = std::string(outcome),
                  .billed = billed};
    std::lock_guard l(mu_);
    if (!asker.turn.empty() && billed) turns_[asker.turn] += e.cost;
    return appendLocked(e);
}

Result<std::vector<LedgerEntry>> Ledger::Entries(std::string_view project) const {
    fsys::path file = fileOf(projects_, project);
    if (file.empty()) return Fail(codes::kProjectNotFound);
    std::string text;
    {
        std::lock_guard l(mu_);  // never half an append
        auto r = ReadFile(file);
        // A missing file is no error: a project without calls gives an empty list.
        if (r) text = std::move(*r);
    }
    return parseLines(text);
}

Result<Standing> Ledger::StandingOf(std::string_view project) const {
    TRY(projects_.Dir(project));
    const Budget b = cfg_.Get().budget;
    Standing st{.month = MonthOf(Time::Now()), .currency = b.currency};
    std::string id(project);
    auto capOf = [&](const std::string& k, double def) {
        auto it = b.caps.find(k);
        return it == b.caps.end() ? def : it->second;
    };
    std::string espace = projects_.ParentOf(project);
    std::lock_guard l(mu_);
    if (espace.empty()) {
        // An espace itself: its own calls and its projects'.
        bool isEspace = false;
        // No parent means either an espace or a project on its own; the list tells which.
        if (auto all = projects_.List())
            isEspace = std::ranges::any_of(*all, [&](const auto& p) { return p.id == id && p.kind == "espace"; });
        if (isEspace) {
            st.espace = id;
            st.espaceSpent = espaceSpentLocked(id, st.month);
            st.espaceCap = capOf(id, b.espaceMonthly);
            return st;
        }
    }
    st.projectSpent = spentLocked(id, st.month);
    st.projectCap = capOf(id, b.projectMonthly);
    if (!espace.empty()) {
        st.espace = espace;
        st.espaceSpent = espaceSpentLocked(espace, st.month);
        st.espaceCap = capOf(espace, b.espaceMonthly);
    }
    return st;
}

Ledger::Quote Ledger::QuoteOf(const Call& call) const {
    const Budget b = cfg_.Get().budget;
    Quote q{.estimate = Estimate(b, call.engine, call.model, call.units), .currency = b.currency};
    std::optional<double> left;
    auto under = [&](double l) { left = std::min(left.value_or(l), l); };
    // StandingOf and TurnRemaining take mu_ themselves and the mutex is not recursive, so the lock
    // here covers only the step between them. The figures come from separate moments; Reserve
    // decides anew.
    if (auto st = StandingOf(call.project)) {
        std::lock_guard l(mu_);
        if (st->projectCap > 0) under(st->projectCap - st->projectSpent - reservedLocked(call.project, false));
        if (st->espaceCap > 0 && !st->espace.empty())
            under(st->espaceCap - st->espaceSpent - reservedLocked(st->espace, true));
    }
    if (double t = TurnRemaining(CurrentAsker().turn); t >= 0) under(t);
    // Without a cap, remaining stays 0, so readers must look at capped first.
    q.capped = left.has_value();
    if (left) q.remaining = *left - q.estimate;
    return q;
}

double Ledger::TurnRemaining(std::string_view turn) const {
    const double cap = cfg_.Get().budget.turn;
    if (cap <= 0 || turn.empty()) return -1;
    std::lock_guard l(mu_);
    double spent = 0;
    if (auto it = turns_.find(std::string(turn)); it != turns_.end()) spent = it->second;
    for (const auto& [_, r] : reserved_)
        if (r.turn == turn) spent += r.estimate;
    return std::max(0.0, cap - spent);
}

}  // namespace studio
