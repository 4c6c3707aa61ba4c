/*
 * Builds the QUALITY page from its form and chooses which of the value chart, range chart,
 * histogram and figures table are shown, from the view ring or a direct setView call.
 */
#include "QualityPage.h"

namespace kvox::gui {

QualityPage::QualityPage(QWidget* parent)
    : QWidget(parent)
{
    m_ui.setupUi(this);
    // The ring's index is cast straight to View, so its items must stay in the View enum's order.
    connect(m_ui.viewRing, &QComboBox::currentIndexChanged, this, [this](int i) { setView(View(i)); });
    setView(ControlChart);
}

void QualityPage::setView(View view)
{
    // The guard ends the recursion: the call back through the signal finds the index already set
    // and lays out the grid once.
    if (m_ui.viewRing->currentIndex() != view)
        m_ui.viewRing->setCurrentIndex(view); // comes back here through the signal
    const std::pair<QWidget*, View> parts[] = {{m_ui.valueChart, ControlChart},
                                               {m_ui.rangeChart, RangeChart},
                                               {m_ui.histogramChart, HistogramChart},
                                               {m_ui.figuresTable, Figures}};
    for (const auto& [widget, own] : parts)
        widget->setVisible(view == All || view == own);
    // Stretch only where something is shown: an empty row or column keeps no room.
    QGridLayout* grid = m_ui.viewGrid;
    // With All the columns stretch 3:2 and the rows 3:2:2; with Figures column 0 gets nothing,
    // column 1 gets 1 and the rows keep 3:2:2.
    grid->setColumnStretch(0, view == Figures ? 0 : 3);
    grid->setColumnStretch(1, view == All ? 2 : view == Figures ? 1 : 0);
    const int rowStretch[3] = {3, 2, 2};
    for (int row = 0; row < 3; ++row)
        grid->setRowStretch(row, view == All || view == Figures || view == View(row) ? rowStretch[row] : 0);
}

} // namespace kvox::gui
