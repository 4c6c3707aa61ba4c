#pragma once
// Command lines for the kvoxdx-cli tests, written as lists of C strings.

#include <QStringList>

#include <initializer_list>

namespace kvox::test {

inline QStringList list(std::initializer_list<const char*> items)
{
    QStringList l;
    for (const char* s : items)
        l << QString::fromUtf8(s);
    return l;
}

} // namespace kvox::test
