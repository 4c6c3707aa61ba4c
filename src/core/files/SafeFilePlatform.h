#pragma once
// Inside the files library only: the system calls under files/SafeFile.h, one
// implementation per platform (SafeFile_unix.cpp, SafeFile_win.cpp).

#include "files/SafeFile.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace kvox::files::platform {

/// `openForWriting` for a path that is not empty and passed `unsafeTargetReason`.
OpenedFile openChecked(const QString& path, OpenFor how);

/// One write of at most `count` bytes to `fd`, at `offset` when it is not negative (the
/// file's position is then left alone where the system allows), else at the file's position:
/// the bytes written, or -1 with errno set (an interrupted write is repeated).
int64_t writeSome(int fd, const char* data, int64_t count, int64_t offset = -1);

/// Replaces the content of `path`, which passed `unsafeTargetReason`, by a temporary file
/// and a rename. False when nothing was changed: with the system's text in `why`, or, when
/// the path was refused at the last moment, the refusal in `refusal`.
bool replaceContent(const QString& path, const QByteArray& bytes, QString& why, QString& refusal);

/// A name for a temporary file beside `target`: ".NAME.RANDOM" in the same folder.
QString temporarySibling(const QString& target);

} // namespace kvox::files::platform
