#pragma once
// Cases that check what only Unix has (pseudo-terminals, signals such as SIGSTOP, FIFOs and
// device nodes, descriptor and file-size limits, file modes, mounts) are skipped on
// Windows, with a sentence that says why: the Windows test run lists these reasons. The
// Unix code of such a case stays inside `#ifndef _WIN32`.

#include <QStringList>
#include <gtest/gtest.h>

#ifdef _WIN32
#define KVOX_SKIP_ON_WINDOWS(reason) GTEST_SKIP() << (reason)
#else
#define KVOX_SKIP_ON_WINDOWS(reason) static_cast<void>(0)
#endif

namespace kvox::test {

/// Why a case that talks to the simulator over a serial line skips on Windows.
inline constexpr const char* kNoPseudoTerminalOnWindows =
    "the simulator serves TCP only on Windows: there is no pseudo-terminal for a serial line";

/// The simulator's argument for a pseudo-terminal beside its TCP server, where there is one
/// (none on Windows).
inline QStringList ptyArgumentWhereAvailable()
{
#ifdef _WIN32
    return {};
#else
    return {QStringLiteral("--pty")};
#endif
}

} // namespace kvox::test
