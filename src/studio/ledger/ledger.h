#pragma once
// What the paid calls cost: one line per call in the project's .studio/ledger.jsonl, priced with
// the settings' price table, and the monthly caps (per project, per espace, per assistant turn) a
// new call must fit in. A call reserves its estimate before anything is sent and settles it when it
// ends, so that calls running at the same time never pass a cap together.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "studio/core/error.h"
#include "studio/core/json_fields.h"
#include "studio/core/time.h"

namespace studio {

class Config;
class Projects;
struct Budget;

using Units = std::map<std::string, double>;  // unit ("image", "second", "token-in", …) → quantity

struct LedgerEntry {
    Time at;
    std::string project, espace, engine, model;
    Units units;
    double cost = 0;  // estimated from the price table in force when the call ended
    std::string currency;
    std::string who;  // "interface", "assistant:<provider>", "mcp"
    std::string job;
    std::string outcome;  // "done", "failed", "cancelled"
    bool billed = false;  // counts against the caps: every done call, and a failed one the service bills
    std::string error;
};

// Who asks for the paid calls made on this thread, read from the thread's change actor: the
// interface, "assistant:<provider>" with its turn, or "mcp".
struct Asker {
    std::string who = "interface";
    std::string turn;  // the assistant turn, whose calls share the turn cap
};
Asker CurrentAsker();

// The price of the units under the table: a row of the engine and model, else the engine's "*" row;
// a unit without any row costs nothing.
double Estimate(const Budget& b, std::string_view engine, std::string_view model, const Units& units);

// A failed call the service has billed anyway: anything but a refusal before work began (no key,
// a request the service answered with an error status, a request the studio could not build).
bool BilledDespite(const Error& e);

// The month of an instant as the ledger sums it: "YYYY-MM", local time.
std::string MonthOf(const Time& t);

// This month's spending of a project and its espace against their caps (0: none).
struct Standing {
    std::string month, currency;
    double projectSpent = 0, projectCap = 0;
    std::string espace;
    double espaceSpent = 0, espaceCap = 0;
    // What remains under the tighter of the caps that apply; -1 when none applies.
    double Remaining() const;
};

class Ledger : public std::enable_shared_from_this<Ledger> {
  public:
    struct Call {
        std::string project, engine, model;
        Units units;
    };
    // A reserved estimate; released when dropped unless settled first.
    class Hold {
      public:
        ~Hold();
        double Estimate() const { return estimate_; }
        double Remaining() const { return remaining_; }  // after this call; -1 when no cap applies

      private:
        friend class Ledger;
        std::weak_ptr<Ledger> ledger_;
        uint64_t id_ = 0;
        Call call_;
        Asker asker_;
        double estimate_ = 0, remaining_ = -1;
        bool settled_ = false;
    };

    Ledger(const Config& cfg, const Projects& projects) : cfg_(cfg), projects_(projects) {}
    Ledger(const Ledger&) = delete;
    Ledger& operator=(const Ledger&) = delete;

    // Reserves the call's estimate under the caps of its project, its espace and the current turn:
    // "BUDGET_EXCEEDED: <which> cap: spent …, estimate …, cap … <currency>" when one would be passed.
    Result<std::shared_ptr<Hold>> Reserve(const Call& call);
    // Writes the call's entry and releases its reservation. `units` replaces the reserved ones
    // when the service reported what it used.
    Result<> Settle(Hold& hold, std::string_view job, const Result<>& outcome, bool cancelled,
                    std::optional<Units> units = std::nullopt);
    // A call priced after the fact (an assistant turn, from the usage the service returned);
    // `cost`, in the budget's currency, is what the service itself reported instead of the
    // price table's estimate.
    Result<> Record(const Call& call, const Asker& asker, std::string_view outcome, bool billed,
                    std::optional<double> cost = std::nullopt);

    // The entries of a project, oldest first; a torn last line is left out.
    Result<std::vector<LedgerEntry>> Entries(std::string_view project) const;
    Result<Standing> StandingOf(std::string_view project) const;
    // The turn cap left for a turn; -1 when there is none.
    double TurnRemaining(std::string_view turn) const;
    // What a call would cost, and what would remain under the caps after it (reservations of calls
    // in flight counted; the current asker's turn included), below 0 when it would pass one.
    struct Quote {
        double estimate = 0, remaining = 0;
        bool capped = false;  // a cap applies
        std::string currency;
    };
    Quote QuoteOf(const Call& call) const;

  private:
    struct Sums {
        std::map<std::string, double> billed;  // by month
    };
    struct Reserved {
        std::string project, espace, turn;
        double estimate = 0;
    };
    void release(uint64_t id);
    // Under mu_: the sums of a project's file, read (and a torn tail cut) on first use.
    Sums& sumsOf(const std::string& project) const;
    double spentLocked(const std::string& project, const std::string& month) const;
    double espaceSpentLocked(const std::string& espace, const std::string& month) const;
    double reservedLocked(const std::string& id, bool espace) const;
    Result<> appendLocked(const LedgerEntry& e);

    const Config& cfg_;
    const Projects& projects_;
    mutable std::mutex mu_;  // guards sums_, reserved_, turns_, next_ and the ledger files' appends
    mutable std::map<std::string, Sums> sums_;
    std::map<uint64_t, Reserved> reserved_;
    std::map<std::string, double> turns_;  // settled spending of each turn seen since start
    uint64_t next_ = 0;
};

inline constexpr const char* kLedgerFile = "ledger.jsonl";

}  // namespace studio

template <>
inline constexpr auto studio::json::fields<studio::Ledger::Quote> = std::tuple{
    json::field("estimate", &Ledger::Quote::estimate),
    json::field("remaining", &Ledger::Quote::remaining),
    json::field("capped", &Ledger::Quote::capped),
    json::field("currency", &Ledger::Quote::currency),
};
template <>
inline constexpr auto studio::json::fields<studio::LedgerEntry> = std::tuple{
    json::field("at", &LedgerEntry::at),
    json::field("project", &LedgerEntry::project),
    json::field("espace", &LedgerEntry::espace, json::omitEmpty),
    json::field("engine", &LedgerEntry::engine),
    json::field("model", &LedgerEntry::model),
    json::field("units", &LedgerEntry::units),
    json::field("cost", &LedgerEntry::cost),
    json::field("currency", &LedgerEntry::currency),
    json::field("who", &LedgerEntry::who),
    json::field("job", &LedgerEntry::job, json::omitEmpty),
    json::field("outcome", &LedgerEntry::outcome),
    json::field("billed", &LedgerEntry::billed),
    json::field("error", &LedgerEntry::error, json::omitEmpty),
};
