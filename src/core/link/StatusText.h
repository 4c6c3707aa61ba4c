#pragma once
// The last status or error text of the link. It holds at most 71 characters (the
// sensor program's 72-byte buffer); longer texts keep their first 71 characters,
// which carry the information.

#include <QString>

namespace kvox::link {

class BoundedStatusText {
public:
    static constexpr int kCapacity = 71;

    const QString& text() const { return m_text; }
    operator const QString&() const { return m_text; }
    void set(const QString& text) { m_text = text.left(kCapacity); }
    void append(const QString& text) { set(m_text + text); }
    void clear() { m_text.clear(); }
    bool isEmpty() const { return m_text.isEmpty(); }

private:
    QString m_text;
};

} // namespace kvox::link
