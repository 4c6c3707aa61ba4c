#pragma once
// What a user or the system does to a running child program of a test (Ctrl+C, a freeze),
// and the child's memory. One implementation per platform (ProcessControl_unix.cpp: signals
// and /proc; ProcessControl_win.cpp: console control events, thread suspension, psapi).

#include <QProcess>

namespace kvox::test {

/// Call before `p.start`: prepares the child for `interruptProcess`. On Windows a console
/// control event reaches one child only as Ctrl+Break to a process group of its own, so the
/// child gets one; nothing to do on Unix.
void makeInterruptible(QProcess& p);

/// Ctrl+C: SIGINT on Unix; Ctrl+Break to the child's process group on Windows (started
/// after `makeInterruptible`). True when it was sent.
bool interruptProcess(QProcess& p);

/// The child ended as an interrupt ends a program: killed by the signal on Unix; on Windows
/// the C run-time's end for SIGINT (exit code 3).
bool endedByInterrupt(const QProcess& p);

/// Freezes the child (SIGSTOP; on Windows every thread of it suspended). True when done.
bool pauseProcess(QProcess& p);

/// The resident set size (Windows: the working set) of process `pid` in kB, or -1.
long residentKb(qint64 pid);

} // namespace kvox::test
