#pragma once
// Puts a fitted model (hardware::ModelFit, computed by the core from the sensor's
// hardware-information reply) into the widgets: the model text box, the ring lists that
// depend on the model, the enabled states, display precisions and graph scaling.
// Ring lists are refilled with their signals blocked, so a refill is not a user change.

namespace kvox::hardware {
struct ModelFit;
struct GraphScaling;
}

namespace kvox::gui {

class MainWindow;

void applyModelFit(MainWindow& window, const hardware::ModelFit& fit);
/// The scaling that the mm/pixel switch applies to graphs, caption and displays.
void applyGraphScaling(MainWindow& window, const hardware::GraphScaling& scaling);

} // namespace kvox::gui
