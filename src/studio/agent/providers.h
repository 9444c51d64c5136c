#pragma once
// The assistant's providers, one row each: the name the settings give it, the model its state
// reports, why a turn cannot start, and the driver that runs a turn. The names are the settings'
// list (kAgentProviders), in its order; the table is checked against it when compiled.
#include <span>
#include <string>
#include <string_view>

#include "studio/agent/agent.h"
#include "studio/config/settings.h"

namespace studio {

struct Provider {
    std::string_view id;
    std::string (*model)(const Settings&);    // the model shown in the assistant's state
    std::string (*unready)(const Settings&);  // why a turn cannot start now; empty when it can
    Result<> (*turn)(TurnInput&);
};

std::span<const Provider> Providers();
// The row of the settings' provider; the first ("local") for a name the settings would not keep.
const Provider& ProviderOf(std::string_view id);

}  // namespace studio
