#pragma once
// Tests only: a whole studio root in a private home (settings, projects, jobs, services with the
// language-model server on a port of its own, the assistant), secrets in memory, and the fake chat
// server installed under the models root and started as an outside OpenAI-compatible service.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "studio/agent/agent.h"
#include "studio/app/studio.h"
#include "studio/config/secrets.h"
#include "studio/config/settings.h"
#include "studio/jobs/jobs.h"
#include "studio/ledger/ledger.h"
#include "studio/platform/dirs.h"
#include "studio/platform/secret_store.h"
#include "studio/testing/memory_secrets.h"
#include "studio/projects/project_store.h"
#include "studio/services/llm_fake_testing.h"
#include "studio/services/llm_service.h"
#include "studio/services/services.h"
#include "studio/testing/testing.h"

namespace studio::testing {

class AgentFixture : public ::testing::Test {
  protected:
    AgentFixture() {
        UseSecretStore(std::make_unique<MemorySecrets>(&keys_));
        root_.cfg = Config::Load();
        models_ = root_.cfg->Get().modelsRoot;
        fake_.emplace(models_);
        chatPort_ = FreePort();
        llmPort_ = FreePort();
        fake_->StartOutside(chatPort_);
        configure([&](Settings& s) {
            s.agentProvider = "openai";
            s.agentBaseUrl = "http://127.0.0.1:" + std::to_string(chatPort_) + "/v1/";
            s.agentModel = "gpt-test";
            s.openaiBaseUrl = "http://127.0.0.1:1/v1";  // a paid call that runs goes nowhere
        });
        root_.projects = std::make_shared<Projects>(*root_.cfg);
        root_.ledger = std::make_shared<Ledger>(*root_.cfg, *root_.projects);
        root_.jobs = Jobs::Open(home_.Path() / "jobs.json", home_.Path() / "job-logs");
        root_.services = std::make_shared<Services>(*root_.cfg);
        root_.services->Add(
            std::make_shared<LLMService>(*root_.cfg, LLMLimits{.port = llmPort_,
                                                               .readyDeadline = std::chrono::seconds(20),
                                                               .readyPoll = std::chrono::milliseconds(100)}));
        newAgent();
        auto p = root_.projects->Create({.name = "Film"});
        EXPECT_TRUE(p) << p.error().text;
        project_ = p ? p->id : "";
    }
    ~AgentFixture() override {
        root_.agent.reset();
        UseSecretStore(DefaultSecretStore());
    }

    // A fresh assistant, as after a restart of the studio.
    Agent& newAgent(AgentLimits limits = {}) {
        root_.agent.reset();
        root_.agent = std::make_shared<Agent>(root_.Generation(), limits);
        return *root_.agent;
    }
    Agent& agent() { return *root_.agent; }
    template <class F>
    void configure(F change) {
        Settings s = root_.cfg->Get();
        change(s);
        ASSERT_TRUE(root_.cfg->Set(s));
    }
    FakeLLM& fake() { return *fake_; }

    // Waits for the running turn to end; false when it is still running after the time.
    bool settled(std::chrono::milliseconds within = std::chrono::seconds(15)) {
        auto end = std::chrono::steady_clock::now() + within;
        while (agent().State(project_, 1).running) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // Sends and waits for the turn's end.
    void turn(std::string_view text) {
        auto r = agent().Send(project_, text);
        ASSERT_TRUE(r) << r.error().text;
        ASSERT_TRUE(settled());
    }
    std::vector<ChatEntry> entries() { return agent().State(project_, Agent::kMaxTail).entries; }
    template <class F>
    static bool eventually(F cond, std::chrono::milliseconds within = std::chrono::seconds(10)) {
        auto end = std::chrono::steady_clock::now() + within;
        while (!cond()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    TempHome home_;
    std::map<std::string, std::string> keys_;
    std::filesystem::path models_;
    std::optional<FakeLLM> fake_;
    int chatPort_ = 0, llmPort_ = 0;
    Studio root_;  // its Agent is destroyed first, the fake (started outside) after everything
    std::string project_;
};

}  // namespace studio::testing
