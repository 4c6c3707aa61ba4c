#pragma once
// The serial line as the transaction uses it: open with fixed 8N1 settings and no
// handshake, flush, write, look at the input queue, read what is queued, and report
// line errors. `makeSerialLine()` gives the real port of the platform (`QtSerialLine` on
// Linux, `Win32SerialLine` on Windows); tests substitute an in-memory line.
//
// None of these calls blocks: waiting is done by the `Link`, which processes events
// until bytes are queued or a deadline passes.

#include <QObject>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace kvox::link {

/// Line-error bits as the transaction tests them.
enum LineErrorBits : uint16_t {
    kLineInputLost = 0x0001,
    kLineParity = 0x0010,
    kLineFraming = 0x0040,
};

/// Error codes of a failed open, as the status texts know them.
enum SerialOpenError : int {
    kSerialUnknownSystemError = -1,
    kSerialInvalidPort = -2,
    kSerialNotOpen = -3,
    kSerialIoError = -4,
    kSerialNoPort = -6,
    kSerialCannotOpen = -7,
    kSerialInvalidParameter = -13,
    kSerialTimeout = -99,
};

class SerialLine : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~SerialLine() override = default;

    /// Opens `device` at `baud` bit/s, 8 data bits, no parity, 1 stop bit, no handshake.
    /// Returns 0 or a negative `SerialOpenError`. `lastOpenDetail()` then tells why.
    virtual int open(const QString& device, int32_t baud) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual QString lastOpenDetail() const { return {}; }
    /// True when the last failed open was refused for lack of permission.
    virtual bool lastOpenDenied() const { return false; }

    virtual void flushInput() = 0;
    virtual void flushOutput() = 0;
    virtual int64_t write(const uint8_t* data, std::size_t count) = 0;
    /// Bytes waiting in the input queue.
    virtual int64_t inputQueueLength() = 0;
    /// Bytes waiting in the output queue.
    virtual int64_t outputQueueLength() = 0;
    /// Moves up to `count` queued bytes to `dest`; returns how many were moved.
    virtual int64_t read(uint8_t* dest, std::size_t count) = 0;
    /// Line-error bits gathered since the last call; reading clears them.
    virtual uint16_t takeLineErrors() = 0;

signals:
    /// Bytes arrived or the line changed; wakes a waiting transaction.
    void activity();
    /// The device went away (unplugged, the other side of a pseudo-terminal closed): the
    /// line has closed itself; `detail` is the system's reason.
    void lost(const QString& detail);
};

/// The serial line that drives a real port on this platform.
std::unique_ptr<SerialLine> makeSerialLine();

} // namespace kvox::link
