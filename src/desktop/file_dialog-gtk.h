#pragma once
// The native dialog for choosing several existing files, asked for from request threads: the
// dialog lives on the main loop, the caller waits for it on its own thread.
#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _GtkWindow GtkWindow;

namespace studio::desktop {

class FileDialogs {
  public:
    // `parent` gives the window the dialogs belong to; it is read on the main loop.
    explicit FileDialogs(std::function<GtkWindow*()> parent);

    // From any thread; returns once the dialog closes. Empty when cancelled or when closing.
    std::vector<std::string> ChooseFiles(const std::string& title);
    // On the main loop at shutdown: open dialogs close, their callers get an empty list, and
    // later calls return one at once.
    void CloseAll();

  private:
    struct State;
    std::shared_ptr<State> state_;  // shared with the main-loop callbacks
};

}  // namespace studio::desktop
