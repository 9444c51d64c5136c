/*
 * Treats the studio's services as one list for lookups, state reports, actions and stops. All
 * builds that list under mu_, with the constructor's own service first and the added ones after it
 * in order. The callers then work on the copy without the lock, so a service slow to stop does not
 * block Add, and the shared pointers keep each one alive meanwhile.
 */
#include "studio/services/services.h"

#include "studio/core/codes.h"
#include "studio/services/comfy_hosts.h"
#include "studio/services/comfy_service.h"
#include "studio/services/model_hosts.h"

namespace studio {

// hosts_ is built from *comfy_, so comfy_ must stay declared before it in the class.
Services::Services(const Config& cfg)
    : comfy_(std::make_shared<ComfyService>(cfg)),
      hosts_(std::make_unique<ComfyHosts>(cfg, *comfy_)),
      models_(std::make_unique<ModelHosts>(cfg)) {}

Services::~Services() { FreeOwn(); }

std::string Services::ComfyURL() const { return comfy_->Url(); }
Result<> Services::EnsureComfy(const CancelSignal& cancelled) { return comfy_->Ensure(cancelled); }
void Services::FreeComfyMemory() { comfy_->FreeMemory(); }

void Services::Add(std::shared_ptr<LocalService> service) {
    std::lock_guard l(mu_);
    others_.push_back(std::move(service));
}

std::vector<std::shared_ptr<LocalService>> Services::All() const {
    std::vector<std::shared_ptr<LocalService>> list{comfy_};
    std::lock_guard l(mu_);
    list.insert(list.end(), others_.begin(), others_.end());
    return list;
}

std::shared_ptr<LocalService> Services::Find(std::string_view id) const {
    // With two services of the same ID the one earlier in the list is found.
    for (auto& s : All())
        if (s->ID() == id) return s;
    return nullptr;
}

std::vector<ServiceState> Services::States() {
    std::vector<ServiceState> states;
    for (auto& s : All()) states.push_back(s->State());
    return states;
}

Result<> Services::Act(std::string_view id, std::string_view action) {
    // Tested before the lookup, so "all" is reserved and no service can be reached under that ID;
    // "free" is its one action.
    if (id == "all") {
        if (action != "free") return Fail(codes::kActionUnknown);
        FreeAll();
        return {};
    }
    auto s = Find(id);
    if (!s) return Fail(codes::kActionUnknown);
    return s->Act(action);
}

// One service after the other, each under its own lock only.
void Services::FreeAll() {
    for (auto& s : All()) s->Stop(StopScope::Any);
}

void Services::FreeOwn() {
    for (auto& s : All()) s->Stop(StopScope::Own);
}

}  // namespace studio
