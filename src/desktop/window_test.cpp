// The orvalis executable in desktop mode as a real process with a real window (under Xvfb, see
// testing/run-under-xvfb), on a private home folder. The shell's test hook injects a script into
// the page and prints what the page reports, the loads and the installed menu on standard error.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <regex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "studio/core/fs.h"
#include "studio/core/json.h"
#include "studio/core/process.h"
#include "studio/core/strings.h"
#include "studio/services/comfy_fake_testing.h"
#include "studio/testing/testing.h"

namespace studio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

enum class Outcome { MustSucceed, MayFail };

// An outside tool (xdotool, ImageMagick), never waited for longer than `seconds`.
std::string tool(std::vector<std::string> argv, Outcome outcome = Outcome::MustSucceed, int seconds = 20) {
    argv.insert(argv.begin(), std::to_string(seconds));
    auto r = RunCapture({.program = "timeout", .args = std::move(argv)});
    if (outcome == Outcome::MustSucceed) {
        EXPECT_TRUE(r && r->status.Ok()) << (r ? r->err : r.error().text);
    }
    return r ? std::string(TrimSpace(r->out)) : "";
}

// What the page does, reported through the hook: navigation events, a reveal posted with a JSON
// body, a file dialog opened with F2, and the moment the interface has drawn itself.
constexpr const char* kPageScript = R"js((() => {
  const say = (m) => window.webkit.messageHandlers.orvalisTest.postMessage(m);
  window.addEventListener('studio:nav', (e) => say('nav ' + e.detail));
  window.addEventListener('keydown', async (e) => {
    if (e.key !== 'F2') return;
    const r = await fetch('/api/pick-files', {method: 'POST', headers: {'X-Studio': '1'}});
    say('picked ' + r.status + ' ' + (await r.text()).trim());
  });
  fetch('/api/reveal', {method: 'POST', headers: {'X-Studio': '1', 'Content-Type': 'application/json'},
                        body: JSON.stringify({target: 'logs'})})
    .then(async (r) => say('reveal ' + r.status + ' ' + (await r.text()).trim()));
  // F4: a new project and a file uploaded into it, as the media tab sends it.
  window.addEventListener('keydown', async (e) => {
    if (e.key !== 'F4') return;
    const p = await (await fetch('/api/projects', {method: 'POST', headers: {'X-Studio': '1', 'Content-Type': 'application/json'},
                                                   body: JSON.stringify({name: 'Essai'})})).json();
    const bytes = new Uint8Array(300000).map((_, i) => i % 251);
    const form = new FormData();
    form.append('files', new File([bytes], 'prise 1.mov', {type: 'video/quicktime'}), 'prise 1.mov');
    const r = await fetch('/api/projects/' + p.id + '/upload?folder=plans', {method: 'POST', headers: {'X-Studio': '1'}, body: form});
    say('uploaded ' + r.status + ' ' + (await r.text()).trim());
  });
  // F3: the first project's clip, played from the studio's file endpoint.
  window.addEventListener('keydown', async (e) => {
    if (e.key !== 'F3') return;
    say('F3 came');
    const id = (await (await fetch('/api/projects')).json())[0].id;
    const v = document.createElement('video');
    v.muted = true;
    document.body.appendChild(v);
    v.addEventListener('timeupdate', () => { if (v.currentTime > 0.2 && !v.told) { v.told = true; say('video playing'); } });
    v.addEventListener('error', () => say('video error ' + (v.error && v.error.code)));
    v.src = '/api/projects/' + id + '/file?path=plans/clip.mp4';
    v.play().catch(() => {});
  });
  // F6, F7: the interface goes to its jobs page, then to its projects page, as a menu choice
  // makes it. Each move through the history is reported, numbered, with the address and the
  // page then shown.
  const shown = (what) => requestAnimationFrame(() => requestAnimationFrame(() => {
    const page = document.querySelector('[data-page]');
    say(what + ' ' + location.pathname + ' ' + (page ? page.dataset.page : ''));
  }));
  window.addEventListener('keydown', (e) => {
    if (e.key !== 'F6' && e.key !== 'F7') return;
    window.dispatchEvent(new CustomEvent('studio:nav', {detail: e.key === 'F6' ? 'jobs' : 'projects'}));
    shown('went');
  });
  let pops = 0;
  window.addEventListener('popstate', () => shown('pop ' + ++pops));
  const drawn = () => document.body && document.body.innerText.trim().length > 0;
  const wait = () => drawn() ? requestAnimationFrame(() => requestAnimationFrame(() => say('rendered'))) : setTimeout(wait, 100);
  wait();
})();)js";

class DesktopApp {
  public:
    DesktopApp(const testing::TempHome& home, std::vector<std::string> args) : home_(home.Path()) {
        fs::create_directories(home_ / "bin");
        (void)WriteFileAtomic(home_ / "bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$HOME/opened\"\n", 0755);
        (void)WriteFileAtomic(home_ / "page.js", kPageScript, 0644);
        std::vector<std::string> env;
        for (auto& e : Environ())
            if (!e.starts_with("PATH=") && !e.starts_with("ORVALIS_")) env.push_back(e);
        const char* path = std::getenv("PATH");
        env.push_back("PATH=" + (home_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
        env.push_back("XDG_DATA_HOME=" + (home_ / ".local/share").string());
        env.push_back("XDG_CACHE_HOME=" + (home_ / ".cache").string());
        env.push_back("NO_AT_BRIDGE=1");  // no accessibility bus processes for a test window
        env.push_back("ORVALIS_SHELL_TEST_SCRIPT=" + (home_ / "page.js").string());
        auto p = Spawn({testing::StudioBinary(), std::move(args), std::move(env), {}}, {.err = Stream::Pipe});
        EXPECT_TRUE(p) << p.error().text;
        if (!p) return;
        proc_ = std::move(*p);
        reader_ = std::jthread([this] { readLines(); });
    }

    // The reader below stops at the end of the child's output: the child goes first.
    ~DesktopApp() { proc_.Signal(SIGKILL); }

    pid_t pid() const { return proc_.Pid(); }

    // The first hook line that starts with `prefix` (without "shell-test: "), once it came.
    std::string waitFor(std::string_view prefix, std::chrono::seconds limit = 30s) {
        std::unique_lock lock(mu_);
        std::string found;
        cv_.wait_for(lock, limit, [&] {
            for (const auto& l : lines_)
                if (l.starts_with(prefix)) return found = l, true;
            return closed_;
        });
        return found;
    }

    // The exit code once the process ended, or nothing after the time limit.
    std::optional<int> waitExit(std::chrono::seconds limit = 20s) {
        std::optional<ExitStatus> status;
        if (!testing::WaitFor([&] { return (status = proc_.TryWait().value_or(std::nullopt)).has_value(); }, limit,
                              50ms))
            return std::nullopt;
        return status->code >= 0 ? status->code : 128 + status->signal;
    }

    // The studio's main window, focused so that keys go to it.
    std::string focusWindow() {
        std::string id = tool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Orvalis$"});
        id = id.substr(0, id.find('\n'));
        tool({"xdotool", "windowfocus", "--sync", id});
        return id;
    }

    // The studio's windows that show, as xdotool lists them (it fails while it finds none).
    std::vector<std::string> visibleWindows() {
        std::vector<std::string> ids;
        for (auto& id : Split(
                 tool({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid())}, Outcome::MayFail), '\n'))
            if (!id.empty()) ids.push_back(id);
        return ids;
    }

    // F2 in the window makes the page ask for the file dialog; its window, once it shows.
    std::string openFileDialog() {
        std::string window = focusWindow();
        tool({"xdotool", "key", "F2"});
        std::string dialog;
        testing::WaitFor(
            [&] {
                for (auto& id : visibleWindows())
                    if (id != window) {
                        dialog = id;  // the first one, as xdotool lists them
                        return true;
                    }
                return false;
            },
            10s, 100ms);
        return dialog;
    }

    // `key` for the page, pressed again until the page says it came: after the menu bar was used
    // from the keyboard, the first key sometimes never reaches the page on a busy machine (the
    // menu has closed by then). A second press of a key that was only late does no harm here.
    void pressForPage(const char* key, std::string_view said) {
        for (int i = 0; i < 5; ++i) {
            focusWindow();
            tool({"xdotool", "key", key});
            if (!waitFor(said, 5s).empty()) return;
        }
    }

    // Return in the file dialog until it takes it; then the page's answer. The dialog looks for
    // a typed path in the background and ignores Return (its Open button greyed) until it has
    // found the file, which on a busy machine comes well after the last key.
    std::string confirmDialog(const std::string& dialog) {
        auto showing = [&] { return std::ranges::count(visibleWindows(), dialog) > 0; };
        for (int i = 0; i < 60 && showing(); ++i) {
            tool({"xdotool", "key", "Return"});
            if (std::string answer = waitFor("page picked", 1s); !answer.empty()) return answer;
        }
        return waitFor("page picked");
    }

    // Colours on screen below the menu bar: 1 for an empty window, many once text is drawn.
    // Distinct colours in the page area. The page reports itself rendered before the compositor
    // has necessarily painted, so a busy machine gets a few seconds to show more than `atLeast`.
    int coloursOnScreen(int atLeast = 32) {
        fs::path shot = home_ / "screen.png";
        int n = 0;
        for (int i = 0; i < 50 && n <= atLeast; ++i) {
            if (i) std::this_thread::sleep_for(100ms);
            tool({"import", "-window", "root", shot.string()});
            n = std::atoi(
                tool({"convert", shot.string(), "-crop", "1440x820+0+60", "+repage", "-format", "%k", "info:"})
                    .c_str());
        }
        return n;
    }

    // What the xdg-open stub was asked to open, once there are `n` calls.
    std::vector<std::string> opened(size_t n) {
        std::vector<std::string> lines;
        testing::WaitFor(
            [&] {
                if (auto text = ReadFile(home_ / "opened")) lines = Split(TrimSpace(*text), '\n');
                return lines.size() >= n;
            },
            10s, 50ms);
        return lines;
    }

  private:
    void readLines() {
        std::string buf;
        char chunk[4096];
        for (;;) {
            ssize_t n = read(proc_.StderrFd(), chunk, sizeof chunk);
            if (n <= 0) break;
            buf.append(chunk, static_cast<size_t>(n));
            for (size_t nl; (nl = buf.find('\n')) != std::string::npos; buf.erase(0, nl + 1)) {
                std::string line = buf.substr(0, nl);
                std::fprintf(stderr, "  orvalis: %s\n", line.c_str());
                if (!line.starts_with("shell-test: ")) continue;
                std::lock_guard lock(mu_);
                lines_.push_back(line.substr(12));
                cv_.notify_all();
            }
        }
        std::lock_guard lock(mu_);
        closed_ = true;
        cv_.notify_all();
    }

    fs::path home_;
    Process proc_;
    std::mutex mu_;  // guards lines_ and closed_
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    bool closed_ = false;
    std::jthread reader_;
};

const std::string kFrenchMenu =
    "menu Orvalis | À propos d'Orvalis | - | Réglages… [<Primary>comma] | Modèles et outils… [<Primary><Shift>m] | - | "
    "Masquer Orvalis [<Primary>h] | Quitter Orvalis [<Primary>q]";
const std::string kEnglishMenu =
    "menu Orvalis | About Orvalis | - | Settings… [<Primary>comma] | Models and tools… [<Primary><Shift>m] | - | "
    "Hide Orvalis [<Primary>h] | Quit Orvalis [<Primary>q]";

json::Value comfyState(const std::string& base) {
    auto r = testing::Get(base + "api/services");
    auto v = json::Parse(r.body);
    return v && v->IsArray() && !v->Items().empty() ? v->Items().front() : json::Value();
}

TEST(DesktopWindow, LoopbackServerMenuMediaAndQuit) {
    testing::TempHome home;
    const int port = testing::FreePort();
    // The fake ComfyUI where the studio looks for the real one, to see the quit stop it.
    const int comfyPort = testing::FreePort();
    const fs::path support = home.Path() / ".config/com.quenmark.studio";
    ASSERT_TRUE(MakeDirs(support));
    ASSERT_TRUE(WriteFileAtomic(support / "settings.json", "{\"comfyPort\":" + std::to_string(comfyPort) + "}", 0600));
    testing::FakeComfy comfy(home.Path() / "models");

    DesktopApp app(home, {"-port", std::to_string(port)});
    // With the server bound the window loads from it, so that media play. (Another program may
    // hold the first port: the studio then takes one of the next.)
    const std::string loaded = app.waitFor("loaded ");
    const std::string prefix = "loaded http://127.0.0.1:";
    ASSERT_TRUE(loaded.starts_with(prefix) && loaded.ends_with("/")) << loaded;
    const int bound = std::atoi(loaded.c_str() + prefix.size());
    EXPECT_TRUE(bound >= port && bound < port + 40) << loaded;
    const std::string url = "http://127.0.0.1:" + std::to_string(bound) + "/";
    EXPECT_EQ(app.waitFor("menu Orvalis"), kFrenchMenu);
    auto info = ReadFile(support / "server.json");
    ASSERT_TRUE(info);
    EXPECT_TRUE(std::regex_match(*info, std::regex("\\{\"port\":" + std::to_string(bound) + ",\"pid\":" +
                                                   std::to_string(app.pid()) + ",\"token\":\"[0-9a-f]{64}\"\\}")))
        << *info;

    ASSERT_EQ(app.waitFor("page rendered"), "page rendered");
    EXPECT_GT(app.coloursOnScreen(), 32) << "the window looks blank";

    // A POST with a JSON body through the loopback server reaches the handler.
    EXPECT_EQ(app.waitFor("page reveal"), "page reveal 200 {\"ok\":true}");
    EXPECT_EQ(app.opened(1), (std::vector<std::string>{(home.Path() / ".local/state/com.quenmark.studio").string()}));

    std::string window = app.focusWindow();
    EXPECT_NE(tool({"xdotool", "getwindowgeometry", window}).find("Geometry: 1440x900"), std::string::npos);
    tool({"xdotool", "key", "ctrl+comma"});
    EXPECT_EQ(app.waitFor("page nav settings"), "page nav settings");
    tool({"xdotool", "key", "ctrl+shift+m"});
    EXPECT_EQ(app.waitFor("page nav models"), "page nav models");
    // The About item has no shortcut: through the menu bar (F10 opens its first menu).
    for (const char* key : {"F10", "Down", "Return"}) {
        tool({"xdotool", "key", key});
        std::this_thread::sleep_for(300ms);
    }
    EXPECT_EQ(app.waitFor("page nav about"), "page nav about");

    // A video plays in the window: it comes from the loopback server.
    auto film = testing::SendJSON("POST", url + "api/projects", R"({"name":"Film d'essai"})");
    ASSERT_EQ(film.status, 201) << film.body;
    const std::string id = (*json::Parse(film.body))["id"].Str();
    const fs::path clip = home.Path() / "Documents/Vellumo/projets" / id / "plans/clip.mp4";
    auto made = RunCapture({.program = "ffmpeg",
                            .args = {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2",
                                     "-c:v", "libx264", "-pix_fmt", "yuv420p", "-y", clip.string()}});
    ASSERT_TRUE(made && made->status.Ok()) << (made ? made->err : made.error().text);
    app.pressForPage("F3", "page F3 came");
    EXPECT_EQ(app.waitFor("page video"), "page video playing");

    // Back and Forward move between the interface's places, from the keyboard and the mouse's
    // side buttons, one step each.
    app.pressForPage("F6", "page went /jobs jobs");
    app.pressForPage("F7", "page went /projects projects");
    window = app.focusWindow();
    tool({"xdotool", "key", "alt+Left"});
    EXPECT_EQ(app.waitFor("page pop 1 "), "page pop 1 /jobs jobs");
    tool({"xdotool", "mousemove", "--window", window, "700", "450", "click", "8"});
    EXPECT_EQ(app.waitFor("page pop 2 "), "page pop 2 / dashboard");
    tool({"xdotool", "key", "alt+Right"});
    EXPECT_EQ(app.waitFor("page pop 3 "), "page pop 3 /jobs jobs");
    tool({"xdotool", "click", "9"});
    EXPECT_EQ(app.waitFor("page pop 4 "), "page pop 4 /projects projects");
    // At the end of the history the key does nothing, and the window stays on the studio.
    tool({"xdotool", "key", "alt+Right"});
    EXPECT_EQ(app.waitFor("page pop 5 ", 2s), "");

    // Quitting stops the local services the studio started, with their process group.
    ASSERT_EQ(testing::SendJSON("POST", url + "api/services/comfyui/start", "").status, 200);
    testing::WaitFor([&] { return comfyState(url)["running"].Boolean(); }, 30s, 100ms);
    json::Value st = comfyState(url);
    ASSERT_TRUE(st["running"].Boolean() && st["ours"].Boolean()) << st.Dump();
    const auto comfyPid = static_cast<pid_t>(st["pid"].Integer());

    app.focusWindow();
    tool({"xdotool", "key", "ctrl+q"});
    EXPECT_EQ(app.waitExit(), 0);
    EXPECT_EQ(comfy.Records("signal").size(), 1u);
    EXPECT_EQ(::kill(-comfyPid, 0), -1) << "the ComfyUI the studio started outlived it";
}

TEST(DesktopWindow, WithoutAPortTheWindowUsesItsOwnScheme) {
    testing::TempHome home;
    const int first = testing::FreePorts(40);
    std::vector<std::unique_ptr<testing::HeldPort>> taken;
    for (int i = 0; i < 40; ++i) {
        taken.push_back(std::make_unique<testing::HeldPort>(first + i));
        ASSERT_TRUE(taken.back()->Ok()) << first + i;
    }
    const fs::path support = home.Path() / ".config/com.quenmark.studio";
    const fs::path chosen = home.Path() / "rushes/prise 1.mov";
    ASSERT_TRUE(MakeDirs(support));
    ASSERT_TRUE(MakeDirs(chosen.parent_path(), 0755));
    ASSERT_TRUE(WriteFileAtomic(support / "server.json", R"({"port":7860,"pid":1})", 0600));
    ASSERT_TRUE(WriteFileAtomic(support / "settings.json", R"({"language":"en"})", 0600));
    ASSERT_TRUE(WriteFileAtomic(chosen, "not really a film", 0644));

    DesktopApp app(home, {"-port", std::to_string(first)});
    EXPECT_EQ(app.waitFor("loaded "), "loaded orvalis://orvalis/");
    EXPECT_EQ(app.waitFor("menu Orvalis"), kEnglishMenu);
    ASSERT_EQ(app.waitFor("page rendered"), "page rendered");
    EXPECT_GT(app.coloursOnScreen(), 32) << "the window looks blank";

    // The same POST reaches the handler through the window's own scheme.
    EXPECT_EQ(app.waitFor("page reveal"), "page reveal 200 {\"ok\":true}");
    EXPECT_EQ(app.opened(1), (std::vector<std::string>{(home.Path() / ".local/state/com.quenmark.studio").string()}));

    // The file dialog: F2 makes the page ask for it; the path is typed into the dialog.
    std::string dialog = app.openFileDialog();
    ASSERT_FALSE(dialog.empty()) << "no file dialog appeared";
    // The keys reach the dialog in the order sent, so the location entry that ctrl+l opens
    // takes the whole path.
    tool({"xdotool", "windowfocus", "--sync", dialog});
    tool({"xdotool", "key", "ctrl+l"});
    tool({"xdotool", "type", "--delay", "10", chosen.string()});
    EXPECT_EQ(app.confirmDialog(dialog), "page picked 200 {\"paths\":[\"" + chosen.string() + "\"]}");

    // An upload through the window's own scheme lands whole in the project.
    tool({"xdotool", "key", "F4"});
    EXPECT_EQ(app.waitFor("page uploaded"), "page uploaded 200 {\"saved\":[\"plans/prise-1.mov\"]}");
    std::string want(300000, '\0');
    for (size_t i = 0; i < want.size(); ++i) want[i] = static_cast<char>(i % 251);
    auto got = ReadFile(home.Path() / "Documents/Vellumo/projets/essai/plans/prise-1.mov");
    EXPECT_TRUE(got && *got == want) << (got ? std::to_string(got->size()) + " bytes" : got.error().text);

    // Interrupted from outside, even with a dialog open and its request waiting, the studio
    // still ends through the shell's shutdown.
    ASSERT_FALSE(app.openFileDialog().empty()) << "no file dialog appeared";
    kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.waitExit(), 0);
    EXPECT_EQ(ReadFile(support / "server.json").value_or(""), R"({"port":7860,"pid":1})");
}

TEST(DesktopWindow, WithoutADisplayTheShellFails) {
    testing::TempHome home;
    std::vector<std::string> env;
    for (auto& e : Environ())
        if (!e.starts_with("DISPLAY=") && !e.starts_with("WAYLAND_DISPLAY=")) env.push_back(e);
    auto r = RunCapture({testing::StudioBinary(), {"-port", std::to_string(testing::FreePort())}, std::move(env), {}});
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->status.code, 1);
    EXPECT_NE(r->err.find("DESKTOP_UNAVAILABLE: cannot open the display"), std::string::npos) << r->err;
}

}  // namespace
}  // namespace studio

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "no display: run under desktop/testing/run-under-xvfb\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
