#pragma once
// Paths that a file writer must refuse and leave as they are: a FIFO, a device node (one
// made for the test in its own folder, like /dev/full, and /dev/null behind a link), a
// folder, and a link that another user (nobody) planted in a world-writable sticky folder,
// pointing at a file of ours. The device node and the planted link need root (mknod,
// lchown); without it those targets are left out. No device of the machine itself is a
// target: a writer that failed the test must not replace one. Unix only.

#include <QDir>
#include <QFile>
#include <QString>

#include <functional>
#include <string>
#include <vector>

namespace kvox::test {

/// Why the cases with these targets skip on Windows.
inline constexpr const char* kNoUnixFileTypesOnWindows =
    "FIFOs, device nodes, sticky folders and links of other users are Unix's: the case needs them";

} // namespace kvox::test

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace kvox::test {

class HostileTargets {
public:
    struct Target {
        std::string name;
        QString path;
        std::function<bool()> untouched; ///< the path and what it leads to are as before
    };

    static constexpr uid_t kNobody = 65534;
    static constexpr const char* kVictimText = "precious\n";

    explicit HostileTargets(const QString& dir)
    {
        const QByteArray fifo = QFile::encodeName(dir + QStringLiteral("/fifo"));
        if (::mkfifo(fifo.constData(), 0600) == 0)
            add("FIFO", fifo, [fifo] { return isType(fifo, S_IFIFO); });

        // The full device's numbers (1, 7): writing to it fails with "No space left on device".
        const QByteArray device = QFile::encodeName(dir + QStringLiteral("/full"));
        if (::mknod(device.constData(), S_IFCHR | 0600, makedev(1, 7)) == 0) {
            add("device node", device, [device] { return isType(device, S_IFCHR); });
            deviceNode = true;
        }

        const QByteArray nullLink = QFile::encodeName(dir + QStringLiteral("/null-link"));
        if (::symlink("/dev/null", nullLink.constData()) == 0)
            add("link to /dev/null", nullLink,
                [nullLink] { return isType(nullLink, S_IFLNK) && isType("/dev/null", S_IFCHR); });

        const QByteArray folder = QFile::encodeName(dir + QStringLiteral("/folder"));
        if (::mkdir(folder.constData(), 0700) == 0)
            add("folder", folder, [folder] { return isType(folder, S_IFDIR); });

        // /tmp-like: world-writable with the sticky bit, owned by us (root in the tests).
        const QString shared = dir + QStringLiteral("/shared");
        victim = dir + QStringLiteral("/victim.txt");
        QFile v(victim);
        if (QDir().mkdir(shared) && ::chmod(QFile::encodeName(shared).constData(), 01777) == 0 &&
            v.open(QIODevice::WriteOnly) && v.write(kVictimText) > 0) {
            v.close();
            const QByteArray planted = QFile::encodeName(shared + QStringLiteral("/planted"));
            if (::symlink(QFile::encodeName(victim).constData(), planted.constData()) == 0 &&
                ::lchown(planted.constData(), kNobody, kNobody) == 0) {
                const QString victimPath = victim;
                add("another user's link in a sticky folder", planted, [planted, victimPath] {
                    QFile f(victimPath);
                    return isType(planted, S_IFLNK) && f.open(QIODevice::ReadOnly) && f.readAll() == kVictimText;
                });
                plantedLink = true;
            }
            sharedFolder = shared;
        }
    }

    std::vector<Target> targets;
    QString victim;       ///< the file the planted link points at
    QString sharedFolder; ///< the sticky world-writable folder
    bool plantedLink = false;
    bool deviceNode = false;

    /// Why a test of these targets is a skip without root.
    static constexpr const char* kNotCheckedWithoutRoot =
        "a device node (mknod) and another user's link (lchown) need root: not checked, the FIFO, the link to "
        "/dev/null and the folder were";

private:
    void add(const char* name, const QByteArray& path, std::function<bool()> untouched)
    {
        targets.push_back({name, QFile::decodeName(path), std::move(untouched)});
    }

    /// The path itself (not what a link points at) is of `type`.
    static bool isType(const QByteArray& path, mode_t type)
    {
        struct stat st {};
        return ::lstat(path.constData(), &st) == 0 && (st.st_mode & S_IFMT) == type;
    }
};

} // namespace kvox::test
#endif
