#pragma once
// Writing files where other users may have put something in the way.
//
// One header, one implementation per platform (SafeFile_unix.cpp, SafeFile_win.cpp).
//
// Contract (Unix):
// - A path that exists and is not a regular file (a folder, a FIFO, a device node, a
//   socket), or a symbolic link to one, is never opened for writing, truncated or
//   replaced: the error names the path ("not a regular file: /dev/full").
// - A symbolic link in a world-writable folder with the sticky bit (such as /tmp) is
//   followed only when it belongs to us or to the folder's owner: the rule of Linux's
//   protected_symlinks, which not every system turns on. A link planted there by another
//   user is refused, its target left untouched.
// - A file that must be new is created with O_EXCL; a file that is missing is created the
//   same way, so that nothing planted after the check is followed.
// - Errors are the system's texts of the call that failed ("No space left on device").
// - A file is replaced by writing a temporary file beside it, flushing it to the disk
//   and renaming it over the old one: the old file stays intact unless the new one was
//   written completely.
//
// Windows form: the same promises with the system's means. A path that is a folder, a
// device (NUL, COM1) or a symbolic link or junction is refused, links are never followed;
// a new file is created with CREATE_NEW; a replacement is written to a temporary file in
// the same folder, flushed (FlushFileBuffers) and moved over the old one with
// MoveFileExW(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH); the replaced file gets
// the folder's access rules. Descriptors are the C run-time's (_open_osfhandle); errors
// are the system's texts ("There is not enough space on the disk").

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdint>

namespace kvox::files {

/// The system's text for an `errno` value, e.g. "No space left on device".
QString systemErrorText(int errorNumber);

/// Whether a file may hold a secret (a password) of this user.
enum class SecretFile {
    Private,    ///< a regular file, readable by this user only (Unix: ours, mode 0600 or stricter)
    Unreadable, ///< missing, not a regular file, or out of reach
    Exposed,    ///< Unix: another user's, or readable by others. Never on Windows, where the
                ///< folder's access rules (a private profile folder) protect it.
};
SecretFile checkSecretFile(const QString& path);

/// Why `path` must not be written; empty when it may (also when it does not exist).
QString unsafeTargetReason(const QString& path);

enum class OpenFor {
    NewFile,        ///< the file must not exist (O_EXCL)
    Replace,        ///< an existing regular file is emptied, a missing one created (O_EXCL)
    AppendExisting, ///< an existing regular file is appended to; nothing is created
};

struct OpenedFile {
    int fd = -1;
    bool created = false; ///< the file did not exist before
    uint64_t device = 0;
    uint64_t inode = 0;
    QString error; ///< why it was not opened: the system's text, or the refusal
};

/// Opens `path` for writing as `how` says, after the checks of the contract. The caller
/// owns `fd` (close it with `closeFile`). On failure `fd` is -1 and `error` says why.
OpenedFile openForWriting(const QString& path, OpenFor how);

/// The identity (`device`, `inode`) of the file at `path` as `OpenedFile` gives it, links
/// followed. False with the system's text in `error` when it cannot be reached.
bool fileIdentity(const QString& path, uint64_t& device, uint64_t& inode, QString& error);
/// Removes `path` when it still is the file (`device`, `inode`) itself (not a link to it).
void removeIfSame(const QString& path, uint64_t device, uint64_t inode);

/// Every later write to `fd` goes to the end of the file (the descriptor appends).
void appendAtEnd(int fd);
/// Moves `fd` to the end of its file; the file's size, or -1.
int64_t seekToEnd(int fd);
/// Cuts the file of `fd` (appending, see `appendAtEnd`) to `size` bytes: the next write
/// goes to the new end. False with the system's text in `error`.
bool truncateTo(int fd, int64_t size, QString& error);
/// Flushes the data written to `fd` to the disk.
void syncToDisk(int fd);
/// Closes `fd`.
void closeFile(int fd);

/// Writes every byte to `fd`. False with the system's text in `error` when a write
/// failed; `written` (when given) gets the bytes that did reach the file.
bool writeAllBytes(int fd, QByteArrayView bytes, QString* error, qint64* written = nullptr);
/// The same at `offset` of the file (pwrite), leaving the file's position as it is.
bool writeAllBytesAt(int fd, QByteArrayView bytes, qint64 offset, QString* error, qint64* written = nullptr);

/// Replaces the content of `path` with `bytes` (temporary file and rename). An existing
/// file keeps its permissions; a link that may be followed is followed to its target.
/// False with `error` ("cannot write PATH: why") when nothing was changed.
bool replaceFileContent(const QString& path, const QByteArray& bytes, QString* error);

} // namespace kvox::files
