#pragma once
// The system's texts that the file writers report, as a test expects them: strerror's on
// Unix; on Windows the system's message, without its final period as the writers give it.

#include <QString>

#ifndef _WIN32
#include <cerrno>
#include <cstring>
#endif

namespace kvox::test {

/// The system's text for a file that must be new and exists already.
inline QString fileExistsText()
{
#ifdef _WIN32
    QString text = qt_error_string(80 /* ERROR_FILE_EXISTS */).trimmed();
    if (text.endsWith(u'.'))
        text.chop(1);
    return text;
#else
    return QString::fromLocal8Bit(std::strerror(EEXIST));
#endif
}

} // namespace kvox::test
