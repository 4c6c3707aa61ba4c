#pragma once
// Ctrl+C (SIGINT) and SIGTERM while a command of `kvoxdx-cli` runs on the line.
//
// While an `InterruptGuard` lives the requests to stop are caught (util::StopSignal: SIGINT
// and SIGTERM; on Windows the console's Ctrl+C and close): the handler only records the
// request and wakes the event loop, where the guard's callback then runs, so that a wait of
// the link ends at once. The command ends its loop, puts things in order and returns;
// `endAsInterrupted` then ends the process as the signal would have. The previous handlers
// are restored when the guard ends. One guard at a time; GUI-less, main thread.

#include <functional>
#include <memory>

namespace kvox::cli {

class InterruptGuard {
public:
    explicit InterruptGuard(std::function<void()> onInterrupt);
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    /// True once a signal arrived.
    bool interrupted() const;
    /// The signal that arrived (0 none).
    int signal() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

/// Ends the process by `signal` with its default action (the caller has flushed its
/// output), so that a shell sees the command interrupted as before.
[[noreturn]] void endAsInterrupted(int signal);

} // namespace kvox::cli
