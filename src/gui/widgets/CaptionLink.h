#pragma once
// A caption (QLabel) and the control it names (its buddy) behave as one control: when the
// control is hidden or dimmed, so is its caption. linkCaptions() sets this up for every
// QLabel with a buddy below `root`; later visibility and enabled changes of the buddies are
// followed through an event filter owned by `root`.

class QWidget;

namespace kvox::gui {

void linkCaptions(QWidget* root);

} // namespace kvox::gui
