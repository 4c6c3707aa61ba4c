#include "Rings.h"

#include <QAbstractItemView>

namespace kvox::gui {

int ringItemValue(const QComboBox* ring, int index)
{
    if (index < 0 || index >= ring->count())
        return -1;
    const QVariant data = ring->itemData(index, Qt::UserRole);
    return data.isValid() ? data.toInt() : index;
}

int ringValue(const QComboBox* ring)
{
    return ringItemValue(ring, ring->currentIndex());
}

bool setRingValue(QComboBox* ring, int value)
{
    for (int i = 0; i < ring->count(); ++i)
        if (ringItemValue(ring, i) == value) {
            ring->setCurrentIndex(i);
            return true;
        }
    return false;
}

void setRingValues(QComboBox* ring, std::initializer_list<int> values)
{
    int i = 0;
    for (int v : values) {
        if (i >= ring->count())
            break;
        ring->setItemData(i++, v, Qt::UserRole);
    }
}

void fitRingPopup(QComboBox* ring)
{
    QAbstractItemView* view = ring->view();
    const int needed = view->sizeHintForColumn(0) + view->frameWidth() * 2 + 24;
    view->setMinimumWidth(needed);
}

void fitRingPopups(QWidget* root)
{
    for (QComboBox* ring : root->findChildren<QComboBox*>())
        fitRingPopup(ring);
}

} // namespace kvox::gui
