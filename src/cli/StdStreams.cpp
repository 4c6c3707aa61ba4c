#include "StdStreams.h"

#include <QFileDevice>
#include <cstdio>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kvox::cli {

void useBinaryStandardStreams()
{
#ifdef Q_OS_WIN
    for (FILE* stream : {stdin, stdout, stderr})
        _setmode(_fileno(stream), _O_BINARY);
#endif
}

bool writesToTerminal(const QTextStream& stream)
{
    const auto* file = qobject_cast<const QFileDevice*>(stream.device());
    if (!file || file->handle() < 0)
        return false;
#ifdef Q_OS_WIN
    return _isatty(file->handle()) != 0;
#else
    return ::isatty(file->handle()) == 1;
#endif
}

ErrorOutput::ErrorOutput(QTextStream& out)
    : m_out(out)
{
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 ErrorOutput::readData(char*, qint64)
{
    return -1;
}

qint64 ErrorOutput::writeData(const char* data, qint64 size)
{
    m_out.flush();
    const std::size_t n = std::fwrite(data, 1, static_cast<std::size_t>(size), stderr);
    std::fflush(stderr);
    return static_cast<qint64>(n);
}

} // namespace kvox::cli
