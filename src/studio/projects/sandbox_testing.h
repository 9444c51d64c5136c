#pragma once
// A private projects root for the store's tests: a fresh folder (in memory when /dev/shm exists,
// so that thousands of synced saves stay quick), the settings pointed at it, and the store.
#include <sys/stat.h>
#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "studio/config/settings.h"
#include "studio/projects/project_store.h"

namespace studio::testing {

class Sandbox {
public:
    Sandbox() {
        namespace fs = std::filesystem;
        fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string tmpl = (base / "orvalis-projects-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        dir = tmpl;
        root = dir / "projets";
        const char* old = std::getenv("ORVALIS_PROJECTS");
        if (old) oldEnv_ = old;
        hadEnv_ = old != nullptr;
        setenv("ORVALIS_PROJECTS", root.c_str(), 1);
        cfg = Config::LoadFrom(dir / "settings.json");
        store = std::make_unique<Projects>(*cfg);
    }
    ~Sandbox() {
        if (hadEnv_) setenv("ORVALIS_PROJECTS", oldEnv_.c_str(), 1);
        else unsetenv("ORVALIS_PROJECTS");
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    Project Create(std::string name, std::string kind = "", std::string parent = "", std::string tmpl = "") {
        auto p = store->Create({.name = name, .kind = kind, .parent = parent, .tmpl = tmpl});
        if (!p) throw std::runtime_error("create: " + p.error().text);
        return *p;
    }

    // Writes a file under a project folder (parents made), with a modification time in seconds
    // since 1970 when given.
    std::filesystem::path Write(const std::string& id, const std::string& rel, const std::string& data = "x",
                                long mtime = 0) const {
        auto p = root / id / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << data;
        if (mtime) {
            struct timespec ts[2] = {{mtime, 0}, {mtime, 0}};
            utimensat(AT_FDCWD, p.c_str(), ts, 0);
        }
        return p;
    }

    std::filesystem::path dir, root;
    std::unique_ptr<Config> cfg;
    std::unique_ptr<Projects> store;

private:
    std::string oldEnv_;
    bool hadEnv_ = false;
};

}  // namespace studio::testing
