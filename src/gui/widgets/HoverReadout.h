#pragma once
// HoverReadout: shows the value under the pointer in a PlotWidget, as oscilloscope-style
// tools do: a marker on the nearest sample, a vertical line through it and a one-line text
// in a box at the top of the plot area.
//
// The readout is a transparent child of the graph (it takes no mouse events, so the right
// click keeps the graph's help popup). It switches the graph's mouse tracking on and asks
// its `provider` for the readout of the data point under the pointer; the provider returns
// an invalid readout where there is nothing to show. `refresh` re-asks at the last pointer
// position (after new data). Leaving the graph or hiding it hides the readout.
//
// GUI thread only.

#include "measure/GraphReadout.h"

#include <QPointF>
#include <QWidget>

#include <functional>

namespace kvox::gui {

class PlotWidget;

class HoverReadout : public QWidget {
    Q_OBJECT
public:
    using Provider = std::function<measure::GraphReadout(const QPointF& data)>;

    HoverReadout(PlotWidget* graph, Provider provider);

    /// The readout shown now (invalid while hidden).
    const measure::GraphReadout& current() const { return m_readout; }
    /// Shows the readout for a pointer at `pos` (graph coordinates), as a mouse move does.
    void pointAt(const QPoint& pos);
    /// Asks the provider again at the last pointer position.
    void refresh();
    /// Hides the readout until the pointer moves again.
    void clear();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    PlotWidget* m_graph;
    Provider m_provider;
    QPoint m_pointer;
    bool m_inside = false;
    measure::GraphReadout m_readout;
};

} // namespace kvox::gui
