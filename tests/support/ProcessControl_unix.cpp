// Unix form of ProcessControl.h: signals.
#include "ProcessControl.h"

#include <QFile>

#include <csignal>
#include <sys/types.h>

namespace kvox::test {

void makeInterruptible(QProcess&) {}

bool interruptProcess(QProcess& p)
{
    return ::kill(static_cast<pid_t>(p.processId()), SIGINT) == 0;
}

bool underWine() { return false; }

bool endedByInterrupt(const QProcess& p)
{
    return p.exitStatus() == QProcess::CrashExit;
}

bool pauseProcess(QProcess& p)
{
    return ::kill(static_cast<pid_t>(p.processId()), SIGSTOP) == 0;
}

long residentKb(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

} // namespace kvox::test
