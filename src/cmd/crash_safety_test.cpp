// Crash safety of the studio's files: the real executable in browser mode saves project documents,
// media metadata, settings, uploads, new projects, jobs and an assistant chat while it is killed
// with SIGKILL at random moments. After each kill it starts again on the same home, and then every
// file parses, the studio serves each of them, and no change it acknowledged with a 2xx is lost.
//
// ORVALIS_CRASH_ROUNDS sets the number of kills (300 by default); ORVALIS_CRASH_SEED the seed.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "studio/core/fs.h"
#include "studio/core/json.h"
#include "studio/core/process.h"
#include "studio/testing/testing.h"

namespace studio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int envInt(const char* name, int def) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : def;
}

// One port for every start, so that a restart is where the browser would look again.
int studioPort() {
    static const int port = testing::FreePort();
    return port;
}

std::string readLine(int fd, int ms) {
    std::string out;
    char c;
    while (out.find('\n') == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0 || read(fd, &c, 1) != 1) break;
        out += c;
    }
    return out;
}

json::Value parse(const testing::Reply& r) {
    auto v = json::ParseExact(r.body);
    return v ? *v : json::Value();
}

bool ok(const testing::Reply& r) { return r.status >= 200 && r.status < 300; }

// The ffmpeg programs running with a path under `home` on their command line: those a studio on
// that home started. Other suites run their own ffmpeg meanwhile, and a killed studio's children
// have lost their parent, so the home is what tells them apart.
std::vector<pid_t> ffmpegsUnder(const fs::path& home) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        auto cmdline = ReadFile(entry.path() / "cmdline");
        auto stat = ReadFile(entry.path() / "stat");
        if (!cmdline || !stat || stat->find(") Z") != std::string::npos) continue;  // gone, or a zombie
        if (fs::path(cmdline->substr(0, cmdline->find('\0'))).filename() != "ffmpeg") continue;
        if (cmdline->find(home.string() + "/") == std::string::npos) continue;
        found.push_back(std::stoi(name));
    }
    return found;
}

// After a kill: no ffmpeg of that studio may run on. Any found is reported and then ended, so
// that it does not keep writing into the next round.
void expectNoFFmpegLeft(const fs::path& home) {
    if (testing::WaitFor([&] { return ffmpegsUnder(home).empty(); }, 5s, 20ms)) return;
    for (pid_t pid : ffmpegsUnder(home)) {
        auto cmdline = ReadFile(fs::path("/proc") / std::to_string(pid) / "cmdline").value_or("");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        ADD_FAILURE() << "ffmpeg " << pid << " outlived the killed studio: " << cmdline;
        ::kill(pid, SIGKILL);
    }
}

// The studio as a child process on the test's home.
struct Running {
    Process proc;
    std::string base;  // "http://127.0.0.1:<port>"
    std::string Url(std::string_view path) const { return base + std::string(path); }
};

std::optional<Running> startStudio() {
    auto p = Spawn(
        {testing::StudioBinary(), {"-browser", "-open=false", "-port", std::to_string(studioPort())}, std::nullopt, {}},
        {.out = Stream::Pipe, .err = Stream::Null});
    if (!p) return std::nullopt;
    std::string line = readLine(p->StdoutFd(), 15000);
    const std::string_view prefix = "Orvalis : ";
    if (!line.starts_with(prefix) || line.size() < prefix.size() + 2) {
        p->Signal(SIGKILL);
        (void)p->Wait();
        return std::nullopt;
    }
    std::string url = line.substr(prefix.size());
    url.resize(url.size() - 2);  // the "/" and the newline
    return Running{std::move(*p), url};
}

// One stream of changes made one at a time: the last one acknowledged, and the one sent whose
// reply never came (it may or may not have been saved).
struct Sequence {
    int acked = -1;  // -1: the value the files held before this round
    int pending = -1;
    int next = 0;
    bool Accepts(int seen) const { return seen == acked || (pending >= 0 && seen == pending); }
};

// Reads "<letter><n>" back as n; -1 for anything else (the value before any change).
int counterOf(const std::string& s, char letter) {
    if (s.size() < 2 || s[0] != letter) return -1;
    return std::atoi(s.c_str() + 1);
}

constexpr std::string_view kProject = "atelier";
constexpr std::string_view kStill = "images-depart/still.png";
constexpr std::string_view kClip = "references/videos/clip.mp4";

// What the clients were told, shared by all rounds.
struct Model {
    std::mutex mu;  // guards everything below while clients run
    Sequence doc, meta, settings, chat;
    std::map<std::string, std::string> projects;                  // acknowledged id -> name
    std::map<std::string, std::string> uploads;                   // acknowledged path -> content
    std::map<std::string, std::string> jobs;                      // acknowledged job id -> last status seen
    std::map<std::string, std::vector<std::string>> doneOutputs;  // jobs seen done -> outputs
    int64_t created = 0, uploaded = 0, jobsSubmitted = 0, chats = 0, docSaves = 0, metaSaves = 0, settingsSaves = 0;
    int64_t killsDuringFFmpeg = 0;  // kills that found an ffmpeg of the studio running
};

std::string multipart(const std::string& name, const std::string& content) {
    return "--XyZ\r\nContent-Disposition: form-data; name=\"files\"; filename=\"" + name +
           "\"\r\nContent-Type: image/png\r\n\r\n" + content + "\r\n--XyZ--\r\n";
}

// The clients: each one makes its kind of change in a loop until the studio stops answering.
class Clients {
  public:
    Clients(Model& m, const Running& s, int round, uint32_t seed) : m_(m), s_(s), round_(round), seed_(seed) {}

    void Start() {
        run([this] { return saveDocument(); });
        run([this] { return saveMeta(); });
        run([this] { return saveSettings(); });
        run([this] { return createProject(); });
        run([this] { return upload(); });
        run([this] { return extractFrames(); });
        run([this] { return chat(); });
    }
    void Join() { threads_.clear(); }

  private:
    // Runs `step` until it reports that the studio is gone.
    void run(std::function<bool()> step) {
        threads_.emplace_back([step = std::move(step)] {
            while (step()) {}
        });
    }

    testing::Reply send(std::string_view method, std::string_view path, std::string body) {
        return testing::Send({.method = std::string(method),
                              .url = s_.Url(path),
                              .body = std::move(body),
                              .headers = {"Content-Type: application/json"},
                              .timeoutSeconds = 20});
    }

    // A change through one sequence: it is pending while in flight, acknowledged on a 2xx.
    bool change(Sequence& seq, int64_t& count, const std::function<testing::Reply(int)>& call) {
        int n;
        {
            std::lock_guard l(m_.mu);
            n = seq.next++;
            seq.pending = n;
        }
        auto r = call(n);
        std::lock_guard l(m_.mu);
        if (r.status == 0) return false;  // cut off: the reply never came
        EXPECT_TRUE(ok(r)) << r.status << " " << r.body;
        if (ok(r)) {
            seq.acked = n;
            ++count;
        }
        seq.pending = -1;
        return ok(r);
    }

    bool saveDocument() {
        return change(m_.doc, m_.docSaves, [&](int n) {
            return send("PUT", fmt::format("/api/projects/{}", kProject),
                        fmt::format(R"({{"name":"Atelier","description":"d{}","style":"s{}"}})", n, n));
        });
    }

    bool saveMeta() {
        return change(m_.meta, m_.metaSaves, [&](int n) {
            return send("PATCH", fmt::format("/api/projects/{}/media", kProject),
                        fmt::format(R"({{"path":"{}","note":"n{}","tags":["t{}"]}})", kStill, n, n));
        });
    }

    bool saveSettings() {
        return change(m_.settings, m_.settingsSaves, [&](int n) {
            return send(
                "PUT", "/api/settings",
                fmt::format(
                    R"({{"agentProvider":"openai","agentBaseUrl":"http://127.0.0.1:9/v1",)"
                    R"("agentModel":"m{}","modelsRoot":"~/models","projectsRoot":"~/Documents/Vellumo/projets"}})",
                    n));
        });
    }

    bool createProject() {
        std::string name = fmt::format("Essai {}", created_++ + 1000 * round_);
        auto r = send("POST", "/api/projects", fmt::format(R"({{"name":"{}"}})", name));
        if (r.status == 0) return false;
        EXPECT_EQ(r.status, 201) << r.body;
        std::lock_guard l(m_.mu);
        if (r.status == 201) m_.projects[parse(r)["id"].Str()] = name, ++m_.created;
        std::this_thread::sleep_for(30ms);  // the listing grows with every round
        return r.status == 201;
    }

    bool upload() {
        std::mt19937 rng(seed_ + static_cast<uint32_t>(uploaded_));
        std::string content = fmt::format("r{}u{}:", round_, uploaded_++);
        content.resize(content.size() + 20000 + rng() % 200000);
        for (size_t i = content.find(':') + 1; i < content.size(); ++i) content[i] = static_cast<char>(rng());
        auto r = testing::Send({.method = "POST",
                                .url = s_.Url(fmt::format("/api/projects/{}/upload?folder=plans", kProject)),
                                .body = multipart(fmt::format("u{}.png", round_), content),
                                .headers = {"Content-Type: multipart/form-data; boundary=XyZ"},
                                .timeoutSeconds = 20});
        if (r.status == 0) return false;
        EXPECT_TRUE(ok(r)) << r.status << " " << r.body;
        std::lock_guard l(m_.mu);
        if (ok(r))
            for (auto reply = parse(r); auto& p : reply["saved"].Items()) m_.uploads[p.Str()] = content, ++m_.uploaded;
        return ok(r);
    }

    bool extractFrames() {
        auto r = send("POST", fmt::format("/api/projects/{}/frames", kProject),
                      fmt::format(R"({{"path":"{}","times":[0.2,0.6],"folder":"images-depart"}})", kClip));
        if (r.status == 0) return false;
        EXPECT_EQ(r.status, 202) << r.body;
        if (r.status != 202) return false;
        std::string id = parse(r)["id"].Str();
        {
            std::lock_guard l(m_.mu);
            m_.jobs[id] = parse(r)["status"].Str();
            ++m_.jobsSubmitted;
        }
        for (;;) {
            auto g = send("GET", "/api/jobs/" + id, "");
            if (g.status == 0) return false;
            auto job = parse(g);
            std::string status = job["status"].Str();
            std::lock_guard l(m_.mu);
            m_.jobs[id] = status;
            if (status == "done") {
                for (auto& o : job["outputs"].Items()) m_.doneOutputs[id].push_back(o.Str());
                return true;
            }
            if (status != "queued" && status != "running") {
                ADD_FAILURE() << "job " << id << " " << g.body;
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
    }

    bool chat() {
        bool sent = change(m_.chat, m_.chats, [&](int n) {
            return send("POST", fmt::format("/api/projects/{}/agent", kProject),
                        fmt::format(R"({{"message":"c{}"}})", n));
        });
        if (!sent) return false;
        // The turn fails at once (nothing answers the model address); the next message waits for it.
        for (;;) {
            auto g = send("GET", fmt::format("/api/projects/{}/agent", kProject), "");
            if (g.status == 0) return false;
            if (!parse(g)["running"].Boolean()) return true;
            std::this_thread::sleep_for(5ms);
        }
    }

    Model& m_;
    const Running& s_;
    int round_;
    uint32_t seed_;
    int created_ = 0, uploaded_ = 0;
    std::vector<std::jthread> threads_;
};

// Every JSON file the studio keeps under the home parses; returns the leftover temporary files.
std::vector<std::string> checkFiles(const fs::path& home) {
    std::vector<std::string> leftovers;
    for (auto it = fs::recursive_directory_iterator(home); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file()) continue;
        std::string name = it->path().filename().string();
        if (name.find(".tmp") != std::string::npos || name.find(".part") != std::string::npos ||
            name.find("~scratch-") != std::string::npos || name.ends_with(".reserved"))
            leftovers.push_back(fs::relative(it->path(), home).string());
        if (!name.ends_with(".json")) continue;
        auto text = ReadFile(it->path());
        EXPECT_TRUE(text && json::ParseExact(*text)) << it->path() << ": " << (text ? *text : text.error().text);
    }
    return leftovers;
}

// The media listing's item for a file of the project, found by its name.
std::optional<json::Value> listed(const Running& s, std::string_view path) {
    std::string name(path.substr(path.rfind('/') + 1));
    auto r = testing::Get(s.Url(fmt::format("/api/projects/{}/media?limit=200&q={}", kProject, name)));
    for (auto page = parse(r); auto& item : page["items"].Items())
        if (item["path"].Str() == path) return item;
    return std::nullopt;
}

// After a restart: the files load, the studio serves them, and every acknowledged change is there.
void verify(Model& m, const Running& s) {
    // Projects: the document's last acknowledged save, and every project created.
    auto doc = testing::Get(s.Url(fmt::format("/api/projects/{}", kProject)));
    ASSERT_EQ(doc.status, 200) << doc.body;
    int seen = counterOf(parse(doc)["description"].Str(), 'd');
    EXPECT_TRUE(m.doc.Accepts(seen)) << "document: acked d" << m.doc.acked << ", pending d" << m.doc.pending
                                     << ", found d" << seen;
    EXPECT_EQ(counterOf(parse(doc)["style"].Str(), 's'), seen) << "document torn";
    m.doc = {.acked = seen, .next = m.doc.next};

    auto list = testing::Get(s.Url("/api/projects"));
    ASSERT_EQ(list.status, 200);
    std::set<std::string> ids;
    for (auto all = parse(list); auto& p : all.Items()) ids.insert(p["id"].Str());
    for (auto& [id, name] : m.projects) EXPECT_TRUE(ids.contains(id)) << "project " << id << " lost";

    // Media metadata, and no temporary file among the media.
    seen = -1;
    if (auto still = listed(s, kStill)) {
        seen = counterOf((*still)["meta"]["note"].Str(), 'n');
        const auto& tags = std::as_const(*still)["meta"]["tags"].Items();
        EXPECT_EQ(tags.empty() ? -1 : counterOf(tags.front().Str(), 't'), seen) << "media map torn";
    } else {
        ADD_FAILURE() << kStill << " not listed";
    }
    EXPECT_TRUE(m.meta.Accepts(seen)) << "media note: acked n" << m.meta.acked << ", pending n" << m.meta.pending
                                      << ", found n" << seen;
    m.meta = {.acked = seen, .next = m.meta.next};
    for (auto q : {".tmp", ".part", "~scratch-", ".reserved"}) {
        auto r = testing::Get(s.Url(fmt::format("/api/projects/{}/media?q={}", kProject, q)));
        EXPECT_EQ(parse(r)["total"].Integer(-1), 0) << r.body;
    }

    // Uploads: each acknowledged file whole, listed and served. Checked once and forgotten, so
    // that a round costs the same at the end as at the start.
    for (auto& [path, content] : m.uploads) {
        EXPECT_TRUE(listed(s, path)) << "upload " << path << " not listed";
        auto f = testing::Get(s.Url(fmt::format("/api/projects/{}/file?path={}", kProject, path)));
        EXPECT_EQ(f.status, 200) << path;
        EXPECT_TRUE(f.body == content) << path << ": " << f.body.size() << " bytes, expected " << content.size();
    }
    m.uploads.clear();

    // Settings.
    auto set = testing::Get(s.Url("/api/settings"));
    ASSERT_EQ(set.status, 200);
    seen = counterOf(parse(set)["settings"]["agentModel"].Str(), 'm');
    EXPECT_TRUE(m.settings.Accepts(seen))
        << "settings: acked m" << m.settings.acked << ", pending m" << m.settings.pending << ", found m" << seen;
    m.settings = {.acked = seen, .next = m.settings.next};

    // Jobs: each acknowledged one is known; one seen done is still done, with its outputs.
    for (auto& [id, status] : m.jobs) {
        auto j = testing::Get(s.Url("/api/jobs/" + id));
        EXPECT_EQ(j.status, 200) << "job " << id << " (" << status << ") lost";
        if (status == "done") {
            EXPECT_EQ(parse(j)["status"].Str(), "done") << j.body;
            for (auto& out : m.doneOutputs[id]) {
                auto item = listed(s, out);
                EXPECT_TRUE(item && (*item)["meta"]["source"]["engine"].Str() == "ffmpeg")
                    << "output " << out << " of " << id << " not listed with its source";
                auto f = testing::Get(s.Url(fmt::format("/api/projects/{}/file?path={}", kProject, out)));
                EXPECT_EQ(f.status, 200) << out;
                EXPECT_TRUE(f.body.starts_with("\xff\xd8")) << out << " is no JPEG";
            }
        }
    }
    m.jobs.clear();
    m.doneOutputs.clear();

    // The chat: the last user message is the last one acknowledged (or the one in flight).
    auto chat = testing::Get(s.Url(fmt::format("/api/projects/{}/agent?tail=200", kProject)));
    ASSERT_EQ(chat.status, 200) << chat.body;
    seen = -1;
    for (auto state = parse(chat); auto& e : state["entries"].Items())
        if (e["role"].Str() == "user") seen = counterOf(e["text"].Str(), 'c');
    EXPECT_TRUE(m.chat.Accepts(seen)) << "chat: acked c" << m.chat.acked << ", pending c" << m.chat.pending
                                      << ", found c" << seen;
    m.chat = {.acked = seen, .next = m.chat.next};
}

// A second of test picture (with a tone when `sound`) written by ffmpeg at `clip`.
void makeClip(const fs::path& clip, bool sound) {
    std::vector<std::string> args = {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x90:rate=10"};
    if (sound) args.insert(args.end(), {"-f", "lavfi", "-i", "sine"});
    args.insert(args.end(), {"-t", "1", "-pix_fmt", "yuv420p", clip.string()});
    fs::create_directories(clip.parent_path());
    auto made = RunCapture({.program = "ffmpeg", .args = args});
    ASSERT_TRUE(made && made->status.Ok()) << (made ? made->err : made.error().text);
}

// A project made through the studio `s`, which keeps its projects under the home's Documents.
void makeProject(const Running& s, std::string_view name, std::string& id) {
    auto r = testing::SendJSON("PUT", s.Url("/api/settings"),
                               R"({"modelsRoot":"~/models","projectsRoot":"~/Documents/Vellumo/projets"})");
    ASSERT_EQ(r.status, 200) << r.body;
    r = testing::SendJSON("POST", s.Url("/api/projects"), fmt::format(R"({{"name":"{}"}})", name));
    ASSERT_EQ(r.status, 201) << r.body;
    id = parse(r)["id"].Str();
}

// A project with a still image and a short video, made by a first, cleanly stopped studio.
void prepare(const fs::path& home) {
    auto s = startStudio();
    ASSERT_TRUE(s);
    auto r = testing::SendJSON("POST", s->Url("/api/projects"), R"({"name":"Atelier"})");
    ASSERT_EQ(r.status, 201) << r.body;
    ASSERT_EQ(parse(r)["id"].Str(), kProject);
    r = testing::SendJSON("PUT", s->Url("/api/settings"),
                          R"({"agentProvider":"openai","agentBaseUrl":"http://127.0.0.1:9/v1",)"
                          R"("modelsRoot":"~/models","projectsRoot":"~/Documents/Vellumo/projets"})");
    ASSERT_EQ(r.status, 200) << r.body;
    s->proc.Signal(SIGTERM);
    ASSERT_TRUE(s->proc.Wait());
    const fs::path folder = home / "Documents/Vellumo/projets" / std::string(kProject);
    ASSERT_TRUE(WriteFileAtomic(folder / std::string(kStill), "\x89PNG\r\n\x1a\n", 0644));
    makeClip(folder / std::string(kClip), false);
}

TEST(CrashSafety, NothingAcknowledgedIsLostAcrossKills) {
    testing::TempHome home;
    const int rounds = envInt("ORVALIS_CRASH_ROUNDS", 300);
    const uint32_t seed = static_cast<uint32_t>(envInt("ORVALIS_CRASH_SEED", static_cast<int>(std::random_device{}())));
    std::mt19937 rng(seed);
    SCOPED_TRACE(fmt::format("ORVALIS_CRASH_SEED={}", seed));
    ASSERT_NO_FATAL_FAILURE(prepare(home.Path()));

    Model m;
    std::set<std::string> leftovers;
    for (int round = 0; round < rounds && !HasFailure(); ++round) {
        SCOPED_TRACE(fmt::format("round {}", round));
        auto s = startStudio();
        ASSERT_TRUE(s) << "the studio did not start after a kill";
        verify(m, *s);
        Clients clients(m, *s, round, seed + static_cast<uint32_t>(round));
        clients.Start();
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 300));
        if (!ffmpegsUnder(home.Path()).empty()) ++m.killsDuringFFmpeg;
        s->proc.Signal(SIGKILL);
        (void)s->proc.Wait();
        expectNoFFmpegLeft(home.Path());
        clients.Join();
        (void)checkFiles(home.Path());
    }
    auto s = startStudio();
    ASSERT_TRUE(s);
    verify(m, *s);
    s->proc.Signal(SIGTERM);
    (void)s->proc.Wait();
    for (auto& f : checkFiles(home.Path())) leftovers.insert(f);

    std::printf(
        "%d kills (%lld while ffmpeg ran): %lld document saves, %lld media notes, %lld settings saves, "
        "%lld projects created, %lld uploads, %lld jobs, %lld chat messages acknowledged; %zu temporary "
        "files left at the end\n",
        rounds, (long long)m.killsDuringFFmpeg, (long long)m.docSaves, (long long)m.metaSaves,
        (long long)m.settingsSaves, (long long)m.created, (long long)m.uploaded, (long long)m.jobsSubmitted,
        (long long)m.chats, leftovers.size());
    for (auto& f : leftovers) std::printf("  leftover %s\n", f.c_str());
}

// A long render killed while it encodes: the encoder goes with the studio instead of running on
// to the end of a file nobody will move into place.
TEST(CrashSafety, AKilledStudioLeavesNoEncoderRunning) {
    testing::TempHome home;
    auto s = startStudio();
    ASSERT_TRUE(s);
    std::string id;
    ASSERT_NO_FATAL_FAILURE(makeProject(*s, "Rendu", id));
    ASSERT_NO_FATAL_FAILURE(makeClip(home.Path() / "Documents/Vellumo/projets" / id / "plans/a.mp4", false));

    // Ten minutes of a held frame: far longer than the test waits.
    auto r = testing::SendJSON(
        "PUT", s->Url("/api/projects/" + id + "/montage"),
        R"({"clips": [{"path": "plans/a.mp4", "duration": 600}], "width": 640, "height": 360, "fps": 25})");
    ASSERT_EQ(r.status, 200) << r.body;
    r = testing::SendJSON("POST", s->Url("/api/projects/" + id + "/render"), "{}");
    ASSERT_EQ(r.status, 202) << r.body;
    const bool encoding = testing::WaitFor([&] { return !ffmpegsUnder(home.Path()).empty(); }, 30s, 20ms);
    const std::string jobs = encoding ? "" : testing::Get(s->Url("/api/jobs")).body;
    s->proc.Signal(SIGKILL);
    (void)s->proc.Wait();
    ASSERT_TRUE(encoding) << "the render never started ffmpeg: " << jobs;
    expectNoFFmpegLeft(home.Path());
}

// The hidden entries under `dir`, as paths relative to it.
std::set<std::string> hiddenUnder(const fs::path& dir) {
    std::set<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->path().filename().string().starts_with(".") && !it->is_directory())
            found.insert(fs::relative(it->path(), dir).string());
    return found;
}

// A studio killed while it made a thumbnail, a waveform and a still frame: what those writers
// had half written is still there after the kill, and gone once the studio has started again.
// The ffmpeg they run writes half its output and then hangs, so that the kill always finds them
// at work.
TEST(CrashSafety, APreviewOrFrameKilledHalfWayLeavesNothingAfterARestart) {
    testing::TempHome home;
    const fs::path projects = home.Path() / "Documents/Vellumo/projets";
    auto s = startStudio();
    ASSERT_TRUE(s);
    std::string id;
    ASSERT_NO_FATAL_FAILURE(makeProject(*s, "Apercus", id));
    const fs::path folder = projects / id;
    const fs::path clip = folder / "plans/a.mp4";
    ASSERT_NO_FATAL_FAILURE(makeClip(clip, true));
    auto real = LookPath("ffmpeg");
    ASSERT_TRUE(real);
    const fs::path bin = home.Path() / ".local/bin";
    fs::create_directories(bin);
    // The last argument is the output; only hidden (temporary) outputs hang.
    const std::string script =
        "#!/bin/sh\nfor a; do out=$a; done\ncase $out in */.*)\n"
        "  printf half > \"$out\"; exec sleep 60;;\nesac\nexec '" +
        real->string() + "' \"$@\"\n";
    ASSERT_TRUE(WriteFileAtomic(bin / "ffmpeg", script, 0755));

    const std::set<std::string> before = hiddenUnder(folder);
    std::vector<std::jthread> calls;
    for (const char* what : {"thumb", "wave"})
        calls.emplace_back(
            [&, what] { (void)testing::Get(s->Url(fmt::format("/api/projects/{}/{}?path=plans/a.mp4", id, what))); });
    auto r = testing::SendJSON("POST", s->Url("/api/projects/" + id + "/frames"),
                               R"({"path":"plans/a.mp4","times":[0.5],"folder":"images-depart"})");
    ASSERT_EQ(r.status, 202) << r.body;
    // Two previews in the cache and the frame's part beside its claim.
    auto parts = [&] {
        int n = 0;
        for (auto& h : hiddenUnder(folder)) n += !before.contains(h) && !h.ends_with(".reserved");
        return n;
    };
    const bool working = testing::WaitFor([&] { return parts() == 3; }, 30s, 20ms);
    s->proc.Signal(SIGKILL);
    (void)s->proc.Wait();
    calls.clear();
    std::set<std::string> left = hiddenUnder(folder);
    ASSERT_TRUE(working) << "the writers never started: " << fmt::format("{}", fmt::join(left, ", "));
    EXPECT_TRUE(std::any_of(left.begin(), left.end(), [](auto& h) { return h.starts_with(".studio/cache/."); }))
        << fmt::format("{}", fmt::join(left, ", "));

    fs::remove(bin / "ffmpeg");
    s = startStudio();
    ASSERT_TRUE(s);
    EXPECT_EQ(hiddenUnder(folder), before) << "before the restart: " << fmt::format("{}", fmt::join(left, ", "));
    std::error_code ec;
    for (auto& e : fs::directory_iterator(folder / "images-depart", ec))
        EXPECT_GT(fs::file_size(e.path()), 0u) << e.path() << " left empty";
    s->proc.Signal(SIGTERM);
    (void)s->proc.Wait();
}

}  // namespace
}  // namespace studio
