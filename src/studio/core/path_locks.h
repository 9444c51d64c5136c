#pragma once
// One lock per path, made on first use and kept for the life of the map (one small entry per path
// ever asked for), so that work on one file is done once at a time while work on different files
// runs in parallel: a preview asked for by several requests at once, a montage segment two jobs need.
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace studio {

template <class Mutex = std::mutex>
class PathLocks {
  public:
    Mutex& Of(const std::string& path) {
        std::lock_guard l(mu_);
        auto& m = locks_[path];
        if (!m) m = std::make_unique<Mutex>();
        return *m;
    }

  private:
    std::mutex mu_;  // guards locks_ (not the locks themselves)
    std::map<std::string, std::unique_ptr<Mutex>> locks_;
};

}  // namespace studio
