#pragma once
// Help on a right click, for the GUI suites: the click as the window system delivers it, a
// control of a page with the key of its help text, and a help table's text as the help panel
// shows it.

#include <QApplication>
#include <QContextMenuEvent>
#include <QString>
#include <QWidget>

#include <optional>
#include <string_view>

namespace kvox::test {

/// A right click on the middle of `target` as the window system delivers it (through the
/// application).
inline void rightClick(QWidget* target)
{
    const QPoint local = target->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, local, target->mapToGlobal(local));
    QApplication::sendEvent(target, &event);
}

/// A control on page `page` of the main tab and the key of its help text in a help table.
struct HelpCase {
    int page;
    QWidget* control;
    const char* key;
};

/// A help table's text as the help panel shows it; empty when the table has none.
inline QString helpString(std::optional<std::string_view> text)
{
    return text ? QString::fromUtf8(text->data(), static_cast<qsizetype>(text->size())) : QString();
}

} // namespace kvox::test
