#include "shell_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>

#include "desktop/shell_module.h"

namespace studio::cmd {

Result<> RunShellModule(desktop::ShellOptions options) {
    // Beside the executable, wherever it was started from.
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    auto path = (ec ? std::filesystem::path(".") : self.parent_path()) / desktop::kShellModule;
    void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) return Failf("desktop shell: {}", ::dlerror());
    auto entry = reinterpret_cast<desktop::ShellEntry>(::dlsym(lib, desktop::kShellEntry));
    if (!entry) return Failf("desktop shell: {}", ::dlerror());
    std::string error;
    if (entry(&options, &error) != 0) return Fail(error);
    return {};  // the module stays loaded: its threads may outlive this call until the exit
}

}  // namespace studio::cmd
