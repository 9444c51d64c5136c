// Resolve of client paths inside a fixed projects tree with links pointing in and out: no crash,
// and a path that resolves lies, text and real location alike, inside the project's folder or,
// for "espace/…" paths, inside its espace's folder.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "studio/config/settings.h"
#include "studio/core/strings.h"
#include "studio/projects/project_store.h"

namespace {

namespace fs = std::filesystem;
using namespace studio;

// The folders and the store that all inputs share. The store is built from *cfg, so cfg is
// declared first and would outlive it. The three real strings are the project folders with links
// followed, kept apart from root, which is only the path as text.
struct Tree {
    fs::path dir, root;
    std::unique_ptr<Config> cfg;
    std::unique_ptr<Projects> store;
    std::string realCampagne, realMarque, realSeul;
};

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

// Takes the link first and its target second, the reverse of create_symlink. A relative target is
// read from the link's own folder, and the target need not exist. An existing entry at the link's
// place would throw, so the tree is laid once in a fresh folder.
void link(const fs::path& at, const fs::path& target) {
    fs::create_directories(at.parent_path());
    fs::create_symlink(target, at);
}

Tree& tree() {
    static Tree* t = [] {
        auto* t = new Tree;
        std::string tmpl =
            (fs::path(fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") / "orvalis-fuzz-XXXXXX").string();
        // mkdtemp writes the chosen name over the X characters in tmpl itself, so dir can be set
        // only afterwards.
        if (!mkdtemp(tmpl.data())) die("mkdtemp failed");
        t->dir = tmpl;
        t->root = t->dir / "projets";
        // Set before the configuration is loaded; everything below takes root as the folder where
        // the store keeps its projects.
        setenv("ORVALIS_PROJECTS", t->root.c_str(), 1);
        t->cfg = Config::LoadFrom(t->dir / "settings.json");
        t->store = std::make_unique<Projects>(*t->cfg);
        // The parent comes first because Campagne names it by its id, marque. Seul has no parent,
        // so it has no espace to reach into.
        for (auto [name, kind, parent] :
             {std::tuple{"Marque", "espace", ""}, {"Campagne", "projet", "marque"}, {"Seul", "", ""}})
            if (auto p = t->store->Create({.name = name, .kind = kind, .parent = parent}); !p)
                die("create: " + p.error().text);
        // The outside folder lies beside root rather than in it, so links to it lead to real files
        // that belong to no project.
        const fs::path outside = t->dir / "outside", c = t->root / "campagne", m = t->root / "marque",
                       s = t->root / "seul";
        fs::create_directories(outside / "sub");
        std::ofstream(outside / "secret.png") << "s";
        fs::create_directories(c / "plans");
        std::ofstream(c / "plans" / "a.mp4") << "a";
        fs::create_directories(m / "references" / "decors");
        std::ofstream(m / "references" / "decors" / "d.png") << "d";
        link(c / "images-depart" / "passwd.png", "/etc/passwd");
        link(c / "plans" / "ext", outside);
        // From campagne/images-depart, two steps up is root, so this lands in seul: still within
        // the projects tree, but in another project.
        link(c / "images-depart" / "up.png", "../../seul/projet.json");
        // Eight steps up are more than the folder is deep. Going above / stays at /, so this
        // reaches /tmp wherever the tree was made.
        link(c / "images-depart" / "far", "../../../../../../../../tmp");
        link(c / "images-depart" / "dangling.png", outside / "gone.png");
        link(c / "images-depart" / "loop.png", "loop.png");
        link(c / "images-depart" / "self", "..");
        link(c / "images-depart" / "root", "/");
        link(c / "images-depart" / "in.png", "../plans/a.mp4");
        link(c / "montage" / "alias", "../plans");
        // Three steps up from campagne/references/decors is root, so this leads into marque. It is
        // the crossing that the real-location check allows for campagne.
        link(c / "references" / "decors" / "d.png", "../../../marque/references/decors/d.png");
        link(c / "espace-link", "../marque");
        link(m / "references" / "x.png", outside / "secret.png");
        link(m / "references" / "up", "../..");
        link(s / "plans" / "c.mp4", "../../campagne/plans/a.mp4");
        t->realCampagne = fs::canonical(c).string();
        t->realMarque = fs::canonical(m).string();
        t->realSeul = fs::canonical(s).string();
        return t;
    }();
    return *t;
}

// Strictly inside: the folder itself does not count. The slash test keeps /x/marque2/a from
// passing as under /x/marque, and the size test comes first so that the index is in range. The
// folder must have no trailing slash.
bool under(const std::string& p, const std::string& folder) {
    return p.size() > folder.size() && p.starts_with(folder) && p[folder.size()] == '/';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Tree& t = tree();
    FuzzedDataProvider in(data, size);
    static const char* ids[] = {"campagne", "marque", "seul", "nope", "../campagne", "Campagne", ""};
    std::string id = ids[in.ConsumeIntegralInRange<size_t>(0, std::size(ids) - 1)];
    std::string path = in.ConsumeRemainingBytesAsString();
    auto r = t.store->Resolve(id, path);
    if (!r) {
        // Refusing is acceptable for any path, with one of these two texts. Only a path that
        // resolves is examined further.
        if (r.error().text != "PATH_INVALID" && r.error().text != "PROJECT_NOT_FOUND") die("error " + r.error().text);
        return 0;
    }
    const std::string& s = r->native();
    const std::string own = (t.root / id).string();
    const bool espaceOf = id == "campagne";
    const std::string espace = (t.root / "marque").string();
    auto fault = [&](const char* what) { die(std::string(what) + ": " + id + " / " + path + " -> " + s); };
    // System calls stop at a NUL, so a path holding one would open something other than the text
    // checked here.
    if (s.find('\0') != std::string::npos) fault("NUL in the result");
    if (!under(s, own) && !(espaceOf && under(s, espace))) fault("text outside the project");
    // The prefix test alone would accept root/campagne/../seul/x, which begins with the right
    // folder yet leaves it.
    for (auto& seg : Split(s, '/'))
        if (seg == ".." || seg == ".") fault("dot segment left");
    if (under(s, espace) && id != "marque" && path.find("espace") == std::string::npos) fault("espace without asking");
    // The real location, found independently of the store: the existing part canonical, the rest
    // as written.
    std::error_code ec;
    // Follows links where the path exists. With campagne and "plans/ext/secret.png" the text looks
    // fine, but the real place is outside/secret.png, so resolving it would be reported below.
    fs::path real = fs::weakly_canonical(*r, ec);
    if (ec) return 0;  // a loop or a dangling link the store refused to judge differently: no claim
    const std::string& rs = real.native();
    const std::string realOwn = id == "campagne" ? t.realCampagne : id == "marque" ? t.realMarque : t.realSeul;
    // Both sides have links followed, so a linked temporary folder makes no difference. The
    // allowance is one-way: campagne may end in marque, but marque may not end in campagne.
    if (!under(rs, realOwn) && !(espaceOf && under(rs, t.realMarque))) fault(("real location outside: " + rs).c_str());
    return 0;
}
