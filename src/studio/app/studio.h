#pragma once
// The root object: every handler and job reaches the subsystems through it. Built once by New and
// alive until the process ends.
#include <memory>

namespace studio {

class Config;
class Projects;
class Jobs;
class Services;
class Agent;
class Ledger;
struct BackupDeps;
struct GenerationDeps;

struct Studio {
    // Built by New in this order; each may hold references to the ones before it. Shared
    // pointers so that this header needs only the names of the subsystems.
    std::unique_ptr<Config> cfg;
    std::shared_ptr<studio::Projects> projects;
    std::shared_ptr<studio::Ledger> ledger;
    std::shared_ptr<studio::Jobs> jobs;
    std::shared_ptr<studio::Services> services;
    std::shared_ptr<studio::Agent> agent;  // last: its turns use the others

    Studio();
    ~Studio();
    Studio(const Studio&) = delete;
    Studio& operator=(const Studio&) = delete;

    // The narrow views the operations below the root take: generations and backups reach only
    // the subsystems they use.
    GenerationDeps Generation() const;
    BackupDeps Backup() const;

    // Stops the local engine servers the studio started (ComfyUI, then the language model).
    // Safe to call more than once.
    void FreeAll();
};

// Loads the settings and builds every subsystem in order. Never fails: file problems are absorbed
// by the subsystems.
std::unique_ptr<Studio> New();

}  // namespace studio
