#pragma once
// Ring controls are QComboBoxes. An item's ring value is its Qt::UserRole data when the item
// carries one, otherwise its position (most rings: value = position). These helpers read and
// select by value and fit the drop-down list to its longest item while the closed control
// stays narrow.

#include <QComboBox>

#include <initializer_list>

namespace kvox::gui {

/// Value of the selected item; -1 when nothing is selected.
int ringValue(const QComboBox* ring);
/// Value of item `index`; -1 for an index out of range.
int ringItemValue(const QComboBox* ring, int index);
/// Selects the item whose value is `value`; returns false (selection unchanged) when no item
/// has it.
bool setRingValue(QComboBox* ring, int value);
/// Gives the existing items the values in order (items beyond the list keep their position).
void setRingValues(QComboBox* ring, std::initializer_list<int> values);
/// Lets the drop-down list be as wide as its longest item.
void fitRingPopup(QComboBox* ring);
/// fitRingPopup for every QComboBox below `root`.
void fitRingPopups(QWidget* root);

} // namespace kvox::gui
