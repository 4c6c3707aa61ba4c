// Windows form of ProcessControl.h: console control events and thread suspension.
#include "ProcessControl.h"

#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

namespace kvox::test {

void makeInterruptible(QProcess& p)
{
    p.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* args) { args->flags |= CREATE_NEW_PROCESS_GROUP; });
}

bool interruptProcess(QProcess& p)
{
    const auto group = static_cast<DWORD>(p.processId());
    if (::GetConsoleWindow())
        return ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, group) != 0;
    // A test without a console of its own: the child got one (QProcess gives a console to
    // the console children of such a program). The event is sent from inside that console,
    // this process ignoring it while attached.
    if (!::AttachConsole(group))
        return false;
    ::SetConsoleCtrlHandler(nullptr, TRUE);
    const bool sent = ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, group) != 0;
    ::FreeConsole();
    ::SetConsoleCtrlHandler(nullptr, FALSE);
    return sent;
}

bool underWine()
{
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool endedByInterrupt(const QProcess& p)
{
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 3;
}

bool pauseProcess(QProcess& p)
{
    const auto pid = static_cast<DWORD>(p.processId());
    const HANDLE threads = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (threads == INVALID_HANDLE_VALUE)
        return false;
    bool any = false;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(threads, &entry); more; more = ::Thread32Next(threads, &entry)) {
        if (entry.th32OwnerProcessID != pid)
            continue;
        if (const HANDLE thread = ::OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID)) {
            any = ::SuspendThread(thread) != static_cast<DWORD>(-1) || any;
            ::CloseHandle(thread);
        }
    }
    ::CloseHandle(threads);
    return any;
}

long residentKb(qint64 pid)
{
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return -1;
    PROCESS_MEMORY_COUNTERS counters{};
    const bool ok = ::GetProcessMemoryInfo(process, &counters, sizeof counters) != 0;
    ::CloseHandle(process);
    return ok ? static_cast<long>(counters.WorkingSetSize / 1024) : -1;
}

} // namespace kvox::test
