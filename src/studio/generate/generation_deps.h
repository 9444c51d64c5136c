#pragma once
// What a generation request reaches of the studio: the settings, the project store, the job
// engine and the local engines. The root builds it (Studio::Generation); nothing here needs the
// root itself.
#include <memory>

namespace studio {

class Config;
class Jobs;
class Ledger;
class Projects;
class Services;

struct GenerationDeps {
    const Config* cfg = nullptr;
    std::shared_ptr<Projects> projects;
    std::shared_ptr<Jobs> jobs;
    std::shared_ptr<Services> services;
    std::shared_ptr<Ledger> ledger;  // null: paid calls are neither capped nor recorded
};

}  // namespace studio
