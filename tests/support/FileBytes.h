#pragma once
// Whole files as bytes, for tests that prepare a file or look at what was written.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace kvox::test {

/// The file's bytes; empty when it cannot be opened.
inline QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

/// Writes `bytes` as the whole file, replacing what was there; true when all were written.
inline bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace kvox::test
