#pragma once
// Who changes projects on this thread: set by the request, assistant turn or job that runs here,
// read by the project store when it records a change in the project's history.
#include <string>

namespace studio {

struct ChangeActor {
    std::string kind;    // "interface", "assistant", "mcp", "job", "history"; empty: the studio itself
    std::string detail;  // the assistant's provider, the job's type
    std::string group;   // changes of one group (an assistant turn, a request's jobs) undo as one step
};

// The actor of the innermost scope on this thread, or an empty one.
const ChangeActor& CurrentActor();

// Sets the thread's actor until the end of the scope, then puts the previous one back.
class ActorScope {
  public:
    explicit ActorScope(ChangeActor actor);
    ~ActorScope();
    ActorScope(const ActorScope&) = delete;
    ActorScope& operator=(const ActorScope&) = delete;

  private:
    ChangeActor previous_;
};

}  // namespace studio
