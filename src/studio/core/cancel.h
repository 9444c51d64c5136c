#pragma once
// A one-shot signal: open until fired, fired for good afterwards. Jobs are cancelled through one;
// the process runner and the network client wait on it together with their own events.
//
//   CancelSignal c;                      // open
//   c.Fire();                            // from any thread, any number of times
//   c.Fired();                           // poll (cheap, lock-free)
//   c.WaitFor(50ms);                     // block until fired or the time is up
//   poll({c.Fd(), POLLIN}, ...)          // or put its descriptor into your own poll/select/curl
//   CancelSignal::WaitAny({c, exited});  // or wait for the first of several signals
//
// A network transfer watches it as {.fired = [c] { return c.Fired(); }, .fd = c.Fd()}.
//
// Copies share one state, so a copy handed to another thread sees the same firing. The
// descriptor is made on first use (most signals never need one) and stays readable once fired;
// it lives as long as some copy of the signal does, so keep a copy while you watch it.
#include <chrono>
#include <initializer_list>
#include <memory>
#include <optional>

namespace studio {

class CancelSignal {
  public:
    CancelSignal();  // open
    static CancelSignal AlreadyFired();

    void Fire() const;
    bool Fired() const;

    // Blocks until fired.
    void Wait() const;
    // True when fired within the time.
    bool WaitFor(std::chrono::milliseconds timeout) const;

    // A descriptor that polls readable once the signal has fired (never drained). -1 only when
    // the system refused a descriptor; fall back to polling Fired then.
    int Fd() const;

    // Waits until one of the signals is fired; returns the index of the first fired one in the
    // list, or -1 when the timeout passed first (no timeout: wait as long as it takes).
    static int WaitAny(std::initializer_list<CancelSignal> signals,
                       std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    friend bool operator==(const CancelSignal& a, const CancelSignal& b) { return a.s_ == b.s_; }

  private:
    struct State;
    std::shared_ptr<State> s_;
};

}  // namespace studio
