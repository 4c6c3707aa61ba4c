#include "SimProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>

namespace kvox::test {

QString binDir()
{
    const QByteArray dir = qgetenv("KVOX_BIN_DIR");
    if (!dir.isEmpty())
        return QString::fromLocal8Bit(dir);
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../src");
}

QString binPath(const QString& name)
{
#ifdef Q_OS_WIN
    return QDir(binDir()).absoluteFilePath(name + QStringLiteral(".exe"));
#else
    return QDir(binDir()).absoluteFilePath(name);
#endif
}

SimProcess::~SimProcess()
{
    stop();
}

bool SimProcess::start(const QStringList& args, int timeoutMs)
{
    m_output.clear();
    m_tcpPort = 0;
    m_ptyPath.clear();
    m_tcpPorts.clear();
    m_ptyPaths.clear();
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(binPath(QStringLiteral("kvoxdx-sim")), args);
    if (!m_process.waitForStarted(timeoutMs))
        return false;
    QDeadlineTimer deadline(timeoutMs);
    QString pending;
    while (!deadline.hasExpired()) {
        if (!m_process.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
            if (m_process.state() != QProcess::Running)
                break;
            continue;
        }
        const QString chunk = QString::fromLocal8Bit(m_process.readAll());
        m_output += chunk;
        pending += chunk;
        qsizetype nl;
        while ((nl = pending.indexOf(QLatin1Char('\n'))) >= 0) {
            const QString line = pending.left(nl).trimmed();
            pending.remove(0, nl + 1);
            if (line.startsWith(QStringLiteral("tcp "))) {
                const QString endpoint = line.mid(4);
                const auto port =
                    static_cast<quint16>(endpoint.mid(endpoint.lastIndexOf(QLatin1Char(':')) + 1).toUInt());
                if (m_tcpPorts.isEmpty())
                    m_tcpPort = port;
                m_tcpPorts << port;
            } else if (line.startsWith(QStringLiteral("pty "))) {
                if (m_ptyPaths.isEmpty())
                    m_ptyPath = line.mid(4);
                m_ptyPaths << line.mid(4);
            } else if (line == QStringLiteral("ready")) {
                return true;
            }
        }
    }
    return false;
}

void SimProcess::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
}

bool SimProcess::running() const
{
    return m_process.state() == QProcess::Running;
}

QString SimProcess::output()
{
    m_output += QString::fromLocal8Bit(m_process.readAll());
    return m_output;
}

} // namespace kvox::test
