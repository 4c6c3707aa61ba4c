// Unix form of ProcessControl.h: signals.
#include "ProcessControl.h"

#include <csignal>
#include <sys/types.h>

namespace kvox::test {

void makeInterruptible(QProcess&) {}

bool interruptProcess(QProcess& p)
{
    return ::kill(static_cast<pid_t>(p.processId()), SIGINT) == 0;
}

bool endedByInterrupt(const QProcess& p)
{
    return p.exitStatus() == QProcess::CrashExit;
}

bool pauseProcess(QProcess& p)
{
    return ::kill(static_cast<pid_t>(p.processId()), SIGSTOP) == 0;
}

} // namespace kvox::test
