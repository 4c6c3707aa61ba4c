#pragma once
// Serial line on QSerialPort. Input and output queues of 4096 bytes. Line errors:
// a failed read or a vanished device count as lost input; on Linux the driver's
// parity, framing and overrun counters (TIOCGICOUNT) are read where the driver has them.
// A resource error (the device is gone: a read or write fails with EIO or ENXIO) closes
// the port at once and emits `lost`: a port left open on a vanished device keeps its
// notifiers firing and its lock held.

#include "link/SerialLine.h"

#include <QSerialPort>

namespace kvox::link {

class QtSerialLine final : public SerialLine {
    Q_OBJECT
public:
    explicit QtSerialLine(QObject* parent = nullptr);
    ~QtSerialLine() override;

    int open(const QString& device, int32_t baud) override;
    void close() override;
    bool isOpen() const override;
    QString lastOpenDetail() const override { return m_openDetail; }
    bool lastOpenDenied() const override { return m_openDenied; }

    void flushInput() override;
    void flushOutput() override;
    int64_t write(const uint8_t* data, std::size_t count) override;
    int64_t inputQueueLength() override;
    int64_t outputQueueLength() override;
    int64_t read(uint8_t* dest, std::size_t count) override;
    uint16_t takeLineErrors() override;

private:
    void pollDriverCounters();
    /// True when the line reports a hang-up (POLLHUP): nothing more can come.
    bool lineHungUp();

    QSerialPort m_port;
    QString m_openDetail;
    bool m_openDenied = false;
    uint16_t m_errors = 0;
    struct Counters {
        int frame = 0, parity = 0, overrun = 0, bufOverrun = 0;
    } m_counters;
    bool m_haveCounters = false;
    bool m_noCounters = false; ///< the driver keeps no error counters (pseudo-terminals)
};

} // namespace kvox::link
