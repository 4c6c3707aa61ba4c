#pragma once
// Runs the sensor simulator `kvoxdx-sim` as a child process for a test.
//
// The simulator prints, once it serves, one line per endpoint and then "ready":
//   tcp 127.0.0.1:PORT
//   pty /dev/pts/N
//   ready
// `start` waits (processing events) for "ready" and returns false with the
// simulator's output in `output()` if it does not come within the limit.

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace kvox::test {

/// Directory of the project's executables (env KVOX_BIN_DIR, set by CTest).
QString binDir();
/// Full path of one of the project's executables (NAME.exe on Windows).
QString binPath(const QString& name);

class SimProcess {
public:
    SimProcess() = default;
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    /// Starts the simulator with `args` (add "--tcp", "127.0.0.1:0" for a free port).
    bool start(const QStringList& args, int timeoutMs = 10000);
    void stop();
    bool running() const;

    quint16 tcpPort() const { return m_tcpPort; }
    QString ptyPath() const { return m_ptyPath; }
    /// Every sensor's port and pseudo-terminal, in the order printed (--count N).
    const QList<quint16>& tcpPorts() const { return m_tcpPorts; }
    const QStringList& ptyPaths() const { return m_ptyPaths; }
    /// Everything the simulator printed so far (stdout and stderr).
    QString output();
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
    QString m_output;
    quint16 m_tcpPort = 0;
    QString m_ptyPath;
    QList<quint16> m_tcpPorts;
    QStringList m_ptyPaths;
};

} // namespace kvox::test
