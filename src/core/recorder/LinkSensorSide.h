#pragma once
// The recording loop's view of the sensor over the program's link: the parameter
// record's "RS-232-Mode", measurement requests through the transaction, and the bytes
// the sensor sends unasked (trigger frames), taken from the serial port's input queue
// or from the TCP receive buffer. Waits block in the thread's event loop until an event
// (bytes, user input, a timer) or the deadline; they never spin.
//
// Used by the program and the command-line tool alike. GUI thread (or the CLI's one
// thread) only.

#include "link/Link.h"
#include "link/SensorData.h"
#include "recorder/Recording.h"

#include <QElapsedTimer>

namespace kvox::recorder {

class LinkSensorSide : public SensorSide {
public:
    /// While it lives, TCP bytes that arrive outside a transaction are kept for the
    /// recorder instead of being discarded (Link::setKeepUnasked).
    LinkSensorSide(link::Link& link, link::SensorData& data);
    ~LinkSensorSide() override;
    LinkSensorSide(const LinkSensorSide&) = delete;
    LinkSensorSide& operator=(const LinkSensorSide&) = delete;

    double now() const override;
    QDateTime wallClock() const override;
    uint16_t rs232Mode() const override;
    bool lineOpen() const override;
    bool serial() const override;
    int requestMeasurement(measure::MeasurementValues& frame) override;
    void takeBytes(TriggerScanner& scanner) override;
    void discardWaiting() override;
    uint64_t triggerFramesDropped() const override { return m_link.setAsideDropped(); }
    void wait(double until) override;

private:
    link::Link& m_link;
    link::SensorData& m_data;
    QElapsedTimer m_clock;
    bool m_keptBefore = false;
};

} // namespace kvox::recorder
