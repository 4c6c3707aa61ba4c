#pragma once
// Serial line on the Win32 communications API. The port is opened for overlapped I/O with
// input and output queues of 4096 bytes, 8N1, no handshake (DTR and RTS held on, as Linux
// leaves them). Reads return at once with what the driver has queued (read interval
// timeout MAXDWORD, the rest 0), never more than the queue holds. Writes go out as
// overlapped WriteFile calls, one in flight at a time; bytes written meanwhile wait in
// `m_outBuf`, and the completion (seen by a QWinEventNotifier on the write's event)
// starts the next. `activity` comes from an overlapped WaitCommEvent on EV_RXCHAR |
// EV_ERR whose event a QWinEventNotifier watches; it is armed again on each signal.
// Line errors come from ClearCommError. A device that went away (a read, a write or the
// queue status fails with access denied, bad command, aborted, device removed; the event
// wait fails otherwise than aborted) closes the port at once and emits `lost` with the
// system's text.
//
// Some drivers end the event wait as aborted while the port works on: Wine's emulation
// does it on every port it cannot ask for modem lines (a pseudo-terminal behind a COM
// name). When the wait ends so and the queue status still answers, the line watches the
// input queue with a timer instead for as long as it stays open: every millisecond while
// a reply may be on its way (a write in the last quarter second or bytes arriving),
// every 10 ms when the line has been quiet. A device gone shows in the queue status
// there as well.

#include "link/SerialLine.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QTimer>
#include <QWinEventNotifier>

#include <windows.h>

namespace kvox::link {

class Win32SerialLine final : public SerialLine {
    Q_OBJECT
public:
    explicit Win32SerialLine(QObject* parent = nullptr);
    ~Win32SerialLine() override;

    int open(const QString& device, int32_t baud) override;
    void close() override;
    bool isOpen() const override { return m_handle != INVALID_HANDLE_VALUE; }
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
    /// ClearCommError: gathers the line errors into `m_errors`; false when the call failed.
    bool pollStatus(COMSTAT* stat);
    /// Starts the overlapped WaitCommEvent; returns ERROR_SUCCESS or the call's error.
    DWORD armEventWait();
    /// The result of the pending call on `ov`: ERROR_IO_INCOMPLETE while it runs (or when
    /// none is pending), else ERROR_SUCCESS or its error; it is no longer pending then.
    DWORD collect(OVERLAPPED& ov, bool& pending);
    void onCommEvent();
    /// The event wait ended aborted: polls the input queue from now on if the port still
    /// answers, else reports the device lost.
    void fallBackToPolling(DWORD code);
    void onPoll();
    /// A reply may come: the queue is polled at the fast pace for a while.
    void expectInput();
    void startWrite();
    void onWriteDone();
    /// Handles a failed call: a vanished device closes the line and emits `lost`.
    void failed(DWORD code);

    HANDLE m_handle = INVALID_HANDLE_VALUE;
    OVERLAPPED m_eventOv{};
    OVERLAPPED m_writeOv{};
    OVERLAPPED m_readOv{};
    DWORD m_eventMask = 0;
    bool m_eventPending = false;
    bool m_writePending = false;
    QByteArray m_inFlight; ///< the bytes of the pending WriteFile
    QByteArray m_outBuf;   ///< bytes written while a WriteFile was in flight
    QWinEventNotifier m_eventNotifier;
    QWinEventNotifier m_writeNotifier;
    QTimer m_pollTimer;     ///< polls the input queue where the event wait does not work
    QElapsedTimer m_lastBusy; ///< since the last write or arrival while polling
    bool m_polling = false;
    QString m_openDetail;
    bool m_openDenied = false;
    uint16_t m_errors = 0;
};

} // namespace kvox::link
