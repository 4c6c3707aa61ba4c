// Windows form of StdTerminal's input: one reader thread on standard input (a console, a
// pipe and a file alike, none of which Windows can wait on the same way), and Ctrl+C and
// Ctrl+Break through the console control handler.
#include "CliTerminal.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <io.h>
#include <mutex>
#include <thread>
#include <windows.h>

namespace kvox::cli {

namespace {

std::atomic<bool> g_interrupted{false};

BOOL WINAPI onConsoleEvent(DWORD type)
{
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
        return FALSE; // closing the console, logging off: the next handler decides
    g_interrupted = true;
    return TRUE;
}

/// Standard input, read by one thread for the rest of the process (a read cannot be
/// abandoned): what it reads waits here until `take` collects it.
class InputReader {
public:
    /// Waits at most `timeoutMs` for input and appends what came to `out`. False at the
    /// end of input, when nothing is left.
    bool take(QByteArray& out, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_started) {
            m_started = true;
            std::thread([this] { run(); }).detach();
        }
        m_ready.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !m_pending.isEmpty() || m_eof; });
        out.append(m_pending);
        m_pending.clear();
        return !m_eof;
    }

private:
    void run()
    {
        const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
        char chunk[256];
        for (;;) {
            DWORD n = 0;
            const bool ok = ::ReadFile(in, chunk, sizeof chunk, &n, nullptr) != 0;
            const bool aborted = !ok && ::GetLastError() == ERROR_OPERATION_ABORTED;
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (ok && n > 0)
                m_pending.append(chunk, static_cast<qsizetype>(n));
            else if (!aborted && !g_interrupted) // Ctrl+C ends a console read without input
                m_eof = true;
            m_ready.notify_all();
            if (m_eof)
                return;
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    QByteArray m_pending;
    bool m_eof = false;
    bool m_started = false;
};

InputReader& reader()
{
    static auto* r = new InputReader; // never destroyed: its thread may still block in a read at exit
    return *r;
}

} // namespace

StdTerminal::StdTerminal()
{
    g_interrupted = false;
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

StdTerminal::~StdTerminal()
{
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
}

bool StdTerminal::canConfirm() const
{
    return ::_isatty(::_fileno(stdin)) != 0;
}

bool StdTerminal::interrupted() const
{
    return g_interrupted;
}

bool StdTerminal::fill(int timeoutMs)
{
    if (m_eof)
        return false;
    if (!reader().take(m_buffer, timeoutMs)) {
        m_eof = true;
        return false;
    }
    return true;
}

} // namespace kvox::cli
