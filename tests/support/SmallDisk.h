#pragma once
// A small file system made for a test (tmpfs of a few kB mounted on a folder of the test),
// to fill it up: what a full disk does without touching a disk of the machine. Mounting
// needs root; `mount` says why it could not. Unmounted (lazily, also when busy) at the end.
// Unix only.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>

#ifndef _WIN32
#include <sys/mount.h>

namespace kvox::test {

class SmallDisk {
public:
    SmallDisk() = default;
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(m_point.constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    /// Mounts a tmpfs of `size` ("16k") on the existing folder `folder`; false with `why`.
    bool mount(const QString& folder, const char* size, QString* why)
    {
        m_point = QFile::encodeName(folder);
        m_mounted = ::mount("tmpfs", m_point.constData(), "tmpfs", 0, (QByteArray("size=") + size).constData()) == 0;
        if (!m_mounted && why)
            *why = QStringLiteral("mounting a small tmpfs needs root: ") + QString::fromLocal8Bit(std::strerror(errno));
        return m_mounted;
    }

    /// Fills what room is left with the file `name`; its path.
    QString fill(const QString& name = QStringLiteral("filler")) const
    {
        const QString path = QFile::decodeName(m_point) + QLatin1Char('/') + name;
        QFile filler(path);
        if (filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            while (filler.write(QByteArray(1024, 'x')) == 1024) {
            }
        return path;
    }

private:
    QByteArray m_point;
    bool m_mounted = false;
};

} // namespace kvox::test
#endif
