#pragma once
// What a user or the system does to a running child program of a test (Ctrl+C, a freeze),
// and the child's memory. One implementation per platform (ProcessControl_unix.cpp: signals
// and /proc; ProcessControl_win.cpp: console control events, thread suspension, psapi).

#include <QProcess>
#include <gtest/gtest.h>

namespace kvox::test {

/// Call before `p.start`: prepares the child for `interruptProcess`. On Windows a console
/// control event reaches one child only as Ctrl+Break to a process group of its own, so the
/// child gets one; nothing to do on Unix.
void makeInterruptible(QProcess& p);

/// Ctrl+C: SIGINT on Unix; Ctrl+Break to the child's process group on Windows (started
/// after `makeInterruptible`). True when it was sent.
bool interruptProcess(QProcess& p);

/// True when this test runs under Wine (on Windows only).
bool underWine();

/// Why Ctrl+C cannot reach a child here, for a skip: Wine delivers no console control event
/// to a child started without a console (a test run with its output in a file).
inline constexpr const char* kNoInterruptUnderWine =
    "Wine delivers no console control event (Ctrl+Break) to a child started without a console";

/// Ctrl+C to `p` inside a test body: fails the case when it cannot be sent, or skips it with
/// the reason above under Wine.
#define KVOX_INTERRUPT(p)                                                                          \
    do {                                                                                           \
        if (!::kvox::test::interruptProcess(p)) {                                                  \
            if (::kvox::test::underWine())                                                         \
                GTEST_SKIP() << ::kvox::test::kNoInterruptUnderWine;                               \
            FAIL() << "Ctrl+C could not be sent to the child";                                     \
        }                                                                                          \
    } while (false)

/// The child ended as an interrupt ends a program: killed by the signal on Unix; on Windows
/// the C run-time's end for SIGINT (exit code 3).
bool endedByInterrupt(const QProcess& p);

/// Freezes the child (SIGSTOP; on Windows every thread of it suspended). True when done.
bool pauseProcess(QProcess& p);

/// The resident set size (Windows: the working set) of process `pid` in kB, or -1.
long residentKb(qint64 pid);

} // namespace kvox::test
