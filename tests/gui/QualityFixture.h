#pragma once
// The QUALITY page's tests start from the whole program against the simulator (see
// ProgramFixture.h) with the page's controller and form at hand.

#include "ProgramFixture.h"
#include "gui/quality/QualityController.h"
#include "gui/quality/QualityPage.h"

#include <QApplication>
#include <QTabWidget>

namespace kvox::test {

class QualityFixture : public ProgramFixture {
protected:
    gui::QualityController& quality() { return controller->quality(); }
    auto& ui() { return quality().page().ui(); }
    /// Shows the window with the QUALITY page in front.
    void showPage()
    {
        window->show();
        window->ui().mainTab->setCurrentWidget(&quality().page());
        QApplication::processEvents();
    }
};

/// Ten individuals with figures worked by hand: mean 10.05, MR-bar 1/3, against 9 .. 11
/// Cp 1.128 and Cpk 1.0716.
inline constexpr double kSetA[] = {10.2, 9.8, 10.1, 10.4, 9.9, 10.0, 10.3, 9.7, 10.1, 10.0};

} // namespace kvox::test
