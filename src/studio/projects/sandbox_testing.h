#pragma once
// A private projects root for the store's tests: a sandbox folder in memory (so that thousands
// of synced saves stay quick), the settings pointed at it, and the store.
#include <sys/stat.h>
#include <fcntl.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "studio/config/settings.h"
#include "studio/projects/project_store.h"
#include "studio/testing/testing.h"

namespace studio::testing {

class StoreSandbox {
  public:
    StoreSandbox() : box_("orvalis-projects", Sandbox::Place::Memory), dir(box_.Path()), root(dir / "projets") {
        env_.Set("ORVALIS_PROJECTS", root);
        cfg = Config::LoadFrom(dir / "settings.json");
        store = std::make_unique<Projects>(*cfg);
    }

    Project Create(std::string name, std::string kind = "", std::string parent = "", std::string tmpl = "") {
        auto p = store->Create({.name = name, .kind = kind, .parent = parent, .tmpl = tmpl});
        if (!p) throw std::runtime_error("create: " + p.error().text);
        return *p;
    }

    // Writes a file under a project folder (parents made), with a modification time in seconds
    // since 1970 when given.
    std::filesystem::path Write(const std::string& id, const std::string& rel, const std::string& data = "x",
                                long mtime = 0) const {
        auto p = box_.Write(std::filesystem::path("projets") / id / rel, data);
        if (mtime) {
            struct timespec ts[2] = {{mtime, 0}, {mtime, 0}};
            utimensat(AT_FDCWD, p.c_str(), ts, 0);
        }
        return p;
    }

  private:
    Sandbox box_;
    ScopedEnv env_;

  public:
    const std::filesystem::path dir, root;
    std::unique_ptr<Config> cfg;
    std::unique_ptr<Projects> store;
};

}  // namespace studio::testing
