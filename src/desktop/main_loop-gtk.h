#pragma once
// GTK and WebKit objects belong to the thread that runs the GLib main loop; other threads hand
// their work to it through here.
#include <functional>

namespace studio::desktop {

// Runs `fn` on the main loop: at once when called from it, else queued in call order. Never runs
// it on the calling thread otherwise, even when the loop is not running (then it never runs).
void OnMainLoop(std::function<void()> fn);

}  // namespace studio::desktop
