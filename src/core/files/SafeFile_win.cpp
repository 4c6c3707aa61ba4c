// Windows form of files/SafeFile.h: Win32 handles, wrapped into C run-time descriptors.
#include "files/SafeFile.h"

#include "files/SafeFilePlatform.h"

#include <QDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <windows.h>

namespace kvox::files {

namespace {

std::wstring nativePath(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

/// The system's text for GetLastError(), without the closing full stop of Windows' texts.
QString lastErrorText()
{
    QString text = qt_error_string(static_cast<int>(::GetLastError())).trimmed();
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

/// Why the open handle `h` (opened with FILE_FLAG_OPEN_REPARSE_POINT) must not be written;
/// empty when it is a regular file of the disk.
QString handleProblem(HANDLE h, const QString& path)
{
    if (::GetFileType(h) != FILE_TYPE_DISK)
        return QStringLiteral("not a regular file: %1").arg(path);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info))
        return lastErrorText();
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return QStringLiteral("is a folder: %1").arg(path);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // Symbolic links and junctions point elsewhere: never followed. Other reparse
        // points (cloud files, deduplicated files) are files in their own right.
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) ||
            IsReparseTagNameSurrogate(tag.ReparseTag))
            return QStringLiteral("a link, not followed: %1").arg(path);
    }
    return {};
}

HANDLE openExisting(const QString& path, DWORD access)
{
    return ::CreateFileW(nativePath(path).c_str(), access, kShare, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool writeHandle(HANDLE h, const QByteArray& bytes, QString& error)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<qint64>(bytes.size() - done, 1 << 30));
        DWORD n = 0;
        if (!::WriteFile(h, bytes.constData() + done, chunk, &n, nullptr) || n == 0) {
            error = n == 0 && ::GetLastError() == 0 ? QStringLiteral("nothing written") : lastErrorText();
            return false;
        }
        done += n;
    }
    return true;
}

} // namespace

SecretFile checkSecretFile(const QString& path)
{
    // No owner and mode bits to check: the file's folder (the user's profile) keeps it private.
    const HANDLE h = openExisting(path, 0);
    if (h == INVALID_HANDLE_VALUE)
        return SecretFile::Unreadable;
    const bool regular = handleProblem(h, path).isEmpty();
    ::CloseHandle(h);
    return regular ? SecretFile::Private : SecretFile::Unreadable;
}

QString unsafeTargetReason(const QString& path)
{
    if (path.isEmpty())
        return {};
    const HANDLE h = openExisting(path, 0);
    if (h == INVALID_HANDLE_VALUE)
        return {}; // missing (or out of reach: opening it says why)
    const QString why = handleProblem(h, path);
    ::CloseHandle(h);
    return why;
}

OpenedFile platform::openChecked(const QString& path, OpenFor how)
{
    OpenedFile r;
    const std::wstring name = nativePath(path);
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE h = INVALID_HANDLE_VALUE;
    if (how != OpenFor::NewFile) {
        h = ::CreateFileW(name.c_str(), GENERIC_WRITE, kShare, nullptr, OPEN_EXISTING, flags, nullptr);
        if (h == INVALID_HANDLE_VALUE && how == OpenFor::AppendExisting) {
            r.error = lastErrorText();
            return r;
        }
    }
    if (h == INVALID_HANDLE_VALUE) {
        // CREATE_NEW never opens what appeared meanwhile, a link neither.
        h = ::CreateFileW(name.c_str(), GENERIC_WRITE, kShare, nullptr, CREATE_NEW, flags, nullptr);
        r.created = h != INVALID_HANDLE_VALUE;
    }
    if (h == INVALID_HANDLE_VALUE) {
        r.error = lastErrorText();
        return r;
    }
    if (const QString why = handleProblem(h, path); !why.isEmpty()) {
        r.error = why;
        ::CloseHandle(h);
        return r;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info) ||
        (how == OpenFor::Replace && !r.created && !::SetEndOfFile(h))) {
        r.error = lastErrorText();
        ::CloseHandle(h);
        return r;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_WRONLY);
    if (fd < 0) {
        r.error = systemErrorText(errno);
        ::CloseHandle(h);
        return r;
    }
    if (how == OpenFor::AppendExisting)
        seekToEnd(fd);
    r.fd = fd;
    r.device = info.dwVolumeSerialNumber;
    r.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return r;
}

bool fileIdentity(const QString& path, uint64_t& device, uint64_t& inode, QString& error)
{
    const HANDLE h = ::CreateFileW(nativePath(path).c_str(), 0, kShare, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = lastErrorText();
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = ::GetFileInformationByHandle(h, &info);
    if (!ok)
        error = lastErrorText();
    ::CloseHandle(h);
    device = info.dwVolumeSerialNumber;
    inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return ok;
}

void removeIfSame(const QString& path, uint64_t device, uint64_t inode)
{
    const HANDLE h = openExisting(path, DELETE);
    if (h == INVALID_HANDLE_VALUE)
        return;
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(h, &info) && info.dwVolumeSerialNumber == device &&
        ((static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow) == inode) {
        FILE_DISPOSITION_INFO dispose{};
        dispose.DeleteFile = TRUE;
        ::SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof dispose);
    }
    ::CloseHandle(h);
}

void appendAtEnd(int fd)
{
    // The run-time cannot switch a descriptor to appending: the position goes to the end
    // here and after every cut (truncateTo); no other writer of ours moves it.
    seekToEnd(fd);
}

int64_t seekToEnd(int fd)
{
    return ::_lseeki64(fd, 0, SEEK_END);
}

bool truncateTo(int fd, int64_t size, QString& error)
{
    const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    LARGE_INTEGER end{};
    end.QuadPart = size;
    // The next write goes where the file now ends.
    if (!::SetFilePointerEx(h, end, nullptr, FILE_BEGIN) || !::SetEndOfFile(h)) {
        error = lastErrorText();
        return false;
    }
    return true;
}

void syncToDisk(int fd)
{
    ::FlushFileBuffers(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)));
}

void closeFile(int fd)
{
    ::_close(fd);
}

namespace platform {

int64_t writeSome(int fd, const char* data, int64_t count, int64_t offset)
{
    // Windows' C run-time has no positioned write: move the position first.
    if (offset >= 0 && ::_lseeki64(fd, offset, SEEK_SET) < 0)
        return -1;
    return ::_write(fd, data, static_cast<unsigned>(std::min<int64_t>(count, 1 << 30)));
}

bool replaceContent(const QString& path, const QByteArray& bytes, QString& why, QString& refusal)
{
    auto fail = [&](const QString& reason) {
        why = reason;
        return false;
    };
    std::wstring temporary;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 16 && h == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = nativePath(temporarySibling(path));
        h = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    if (h == INVALID_HANDLE_VALUE)
        return fail(lastErrorText());

    // Every failure from here on leaves no temporary file behind.
    const auto abandon = [&](const QString& reason, bool open) {
        if (open)
            ::CloseHandle(h);
        ::DeleteFileW(temporary.c_str());
        return fail(reason);
    };
    QString writeError;
    if (!writeHandle(h, bytes, writeError))
        return abandon(writeError, true);
    if (!::FlushFileBuffers(h))
        return abandon(lastErrorText(), true);
    if (!::CloseHandle(h))
        return abandon(lastErrorText(), false);
    // Something put at the path meanwhile that is not a regular file is not replaced.
    if (const QString late = unsafeTargetReason(path); !late.isEmpty()) {
        ::DeleteFileW(temporary.c_str());
        refusal = late;
        return false;
    }
    if (!::MoveFileExW(temporary.c_str(), nativePath(path).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return abandon(lastErrorText(), false);
    return true;
}

} // namespace platform

} // namespace kvox::files
