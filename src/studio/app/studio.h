#pragma once
// The root object: every handler and job reaches the subsystems through it. Built once by New and
// alive until the process ends.
#include <memory>

namespace studio {

class Config;

struct Studio {
    std::unique_ptr<Config> Cfg;
    // The project store, job engine, services and assistant join here as they are built, in
    // this order, so that each may hold references to the ones before it.

    Studio();
    ~Studio();
    Studio(const Studio&) = delete;
    Studio& operator=(const Studio&) = delete;

    // Stops the local engine servers the studio started (ComfyUI, then the language model).
    // Safe to call more than once.
    void FreeAll();
};

// Loads the settings and builds every subsystem in order. Never fails: file problems are absorbed
// by the subsystems.
std::unique_ptr<Studio> New();

}  // namespace studio
