// Windows form of util/StopSignal.h: the console control handler.
#include "util/StopSignal.h"

#include <QMetaObject>

#include <atomic>
#include <csignal>
#include <mutex>
#include <windows.h>

namespace kvox::util {

namespace {

std::atomic<bool> g_pending{false};
std::mutex g_mutex;
StopSignal* g_current = nullptr; // guarded by g_mutex
HANDLE g_gone = nullptr;         // set when the object is destroyed

BOOL WINAPI onConsoleEvent(DWORD type)
{
    g_pending = true;
    HANDLE gone = nullptr;
    {
        const std::lock_guard<std::mutex> lock(g_mutex);
        if (StopSignal* s = g_current)
            QMetaObject::invokeMethod(s, [s] { emit s->requested(); }, Qt::QueuedConnection);
        gone = g_gone;
    }
    // The process ends when this returns for these three: the program's stop runs first.
    if (gone && (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT))
        ::WaitForSingleObject(gone, StopSignal::kCloseGraceMs);
    return TRUE;
}

} // namespace

struct StopSignal::Impl {};

StopSignal::StopSignal(QObject* parent, bool /*restartCalls: no signals interrupt calls here*/)
    : QObject(parent)
    , m_impl(nullptr)
{
    {
        const std::lock_guard<std::mutex> lock(g_mutex);
        g_pending = false;
        g_current = this;
        if (!g_gone)
            g_gone = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        else
            ::ResetEvent(g_gone);
    }
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

StopSignal::~StopSignal()
{
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    const std::lock_guard<std::mutex> lock(g_mutex);
    g_current = nullptr;
    g_pending = false;
    if (g_gone)
        ::SetEvent(g_gone);
}

bool StopSignal::pending()
{
    return g_pending;
}

int StopSignal::lastSignal()
{
    return g_pending ? SIGINT : 0;
}

} // namespace kvox::util
