/*
 * Keeps one replaceable callback behind a mutex; readers get a copy, which they can call without
 * holding the lock.
 */
#include "studio/app/file_picker.h"

#include <mutex>

namespace studio {
namespace {
std::mutex mu;  // guards hook
PickFiles hook;
}  // namespace

void SetFilePicker(PickFiles pick) {
    std::lock_guard lock(mu);
    hook = std::move(pick);
}

std::optional<PickFiles> FilePicker() {
    std::lock_guard lock(mu);
    if (!hook) return std::nullopt;
    return hook;
}

}  // namespace studio
