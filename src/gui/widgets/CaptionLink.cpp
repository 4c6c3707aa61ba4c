#include "CaptionLink.h"

#include <QEvent>
#include <QLabel>
#include <QMultiHash>
#include <QPointer>

namespace kvox::gui {

namespace {

class CaptionFollower : public QObject {
public:
    explicit CaptionFollower(QObject* parent)
        : QObject(parent)
    {
    }

    void add(QLabel* caption, QWidget* control)
    {
        if (!m_captions.contains(control))
            control->installEventFilter(this);
        m_captions.insert(control, caption);
        sync(control);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::ShowToParent:
        case QEvent::HideToParent:
        case QEvent::EnabledChange:
            sync(static_cast<QWidget*>(watched));
            break;
        default:
            break;
        }
        return false;
    }

private:
    void sync(QWidget* control)
    {
        const bool shown = !control->isHidden();
        const bool enabled = control->isEnabled();
        for (auto it = m_captions.find(control); it != m_captions.end() && it.key() == control; ++it) {
            if (QLabel* caption = it.value()) {
                caption->setVisible(shown);
                caption->setEnabled(enabled);
            }
        }
    }

    QMultiHash<QWidget*, QPointer<QLabel>> m_captions;
};

} // namespace

void linkCaptions(QWidget* root)
{
    auto* follower = new CaptionFollower(root);
    for (QLabel* label : root->findChildren<QLabel*>()) {
        QWidget* buddy = label->buddy();
        if (!buddy || label->property("kvoxCaptionLinked").toBool())
            continue; // a caption follows one control, once
        label->setProperty("kvoxCaptionLinked", true);
        follower->add(label, buddy);
    }
}

} // namespace kvox::gui
