#pragma once
// QUALITY page (the tab after the five pages of the main panel): the settings of the
// quality window, the two control charts, the histogram and the table of figures. The form
// lives in QualityPage.ui; QualityController fills it. No arithmetic here.
//
// The view area below the settings shows what VIEW (viewRing) chooses: one of the three
// charts or the figures, each over the page's whole width (so that the page is usable at
// the window's default size), or all of them.

#ifndef Q_MOC_RUN // moc needs no form class; the generated form may still be being written
#include "ui_QualityPage.h"
#endif

#include <QWidget>

namespace kvox::gui {

class QualityPage : public QWidget {
    Q_OBJECT
public:
    /// The choices of viewRing, in its order.
    enum View { ControlChart, RangeChart, HistogramChart, Figures, All };

    explicit QualityPage(QWidget* parent = nullptr);

    Ui::QualityPage& ui() { return m_ui; }
    /// Shows `view` in the view area (and selects it in viewRing).
    void setView(View view);

    /// The page takes the room the other pages leave: its charts would otherwise widen the
    /// tab control and so change the main panel's proportions.
    QSize sizeHint() const override { return minimumSizeHint(); }

private:
    Ui::QualityPage m_ui;
};

} // namespace kvox::gui
