#include "PanelHelp.h"

#include "gui/window/MainWindow.h"
#include "params/HelpTexts.h"

#include <QAbstractButton>
#include <QContextMenuEvent>

namespace kvox::gui {

PanelHelp::PanelHelp(MainWindow& window, QObject* parent)
    : QObject(parent)
    , m_window(window)
{
    // A widget that would open Qt's menu passes the right click on to its parents instead;
    // controls wired to a help of their own (a custom menu request) keep it.
    for (QWidget* w : m_window.findChildren<QWidget*>()) {
        if (w->contextMenuPolicy() == Qt::DefaultContextMenu)
            w->setContextMenuPolicy(Qt::NoContextMenu);
        // A dimmed button takes a right click itself and passes it on to nobody.
        if (qobject_cast<QAbstractButton*>(w))
            w->installEventFilter(this);
    }
    m_window.installEventFilter(this);
}

PanelHelp::~PanelHelp()
{
    m_window.removeEventFilter(this);
}

bool PanelHelp::hasOwnText(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (params::panelHelpText(w->objectName().toStdString()))
            return true;
    return false;
}

namespace {
constexpr char kRightDoubleClickProperty[] = "kvoxTakesRightDoubleClick";
}

void PanelHelp::takesRightDoubleClick(QWidget* widget)
{
    widget->setProperty(kRightDoubleClickProperty, true);
}

QWidget* PanelHelp::rightDoubleClickTarget(QWidget* place, QWidget* window)
{
    for (QWidget* w = place; w && w != window; w = w->parentWidget())
        if (w->property(kRightDoubleClickProperty).toBool())
            return w;
    return hasOwnText(place) ? nullptr : window;
}

QString PanelHelp::textFor(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const std::string name = w->objectName().toStdString();
        if (const auto text = params::panelHelpText(name))
            return QString::fromUtf8(text->data(), static_cast<qsizetype>(text->size()));
    }
    return QString::fromUtf8(params::kWindowHelpText.data(), static_cast<qsizetype>(params::kWindowHelpText.size()));
}

bool PanelHelp::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::ContextMenu)
        return QObject::eventFilter(watched, event);
    if (watched != &m_window) {
        // A dimmed button: its own help (a custom menu request, or the table's text); any
        // other is left to the controller that filters the button's events after this one.
        auto* button = static_cast<QWidget*>(watched);
        if (button->isEnabled())
            return false;
        if (button->contextMenuPolicy() == Qt::CustomContextMenu) {
            emit button->customContextMenuRequested(static_cast<QContextMenuEvent*>(event)->pos());
            return true;
        }
        if (params::panelHelpText(button->objectName().toStdString())) {
            m_window.showHelp(textFor(button), button);
            return true;
        }
        return false;
    }
    // A right click that no control took has travelled up to the window; the widget under
    // the mouse (or the nearest parent with a text) explains itself.
    const auto* menu = static_cast<QContextMenuEvent*>(event);
    QWidget* under = m_window.childAt(menu->pos());
    QWidget* place = under ? under : &m_window;
    // A dimmed control does not take the right click: one wired to a help of its own (a
    // custom menu request) still shows that help.
    for (QWidget* w = place; w && w != &m_window; w = w->parentWidget())
        if (!w->isEnabled() && w->contextMenuPolicy() == Qt::CustomContextMenu) {
            emit w->customContextMenuRequested(w->mapFrom(&m_window, menu->pos()));
            return true;
        }
    m_window.showHelp(textFor(place), place);
    // The same button pressed twice restores the window's size on the background, and acts
    // on a place that takes right double-clicks.
    if (QWidget* target = rightDoubleClickTarget(place, &m_window))
        m_window.helpPanel()->passRightDoubleClickTo(target);
    return true;
}

} // namespace kvox::gui
