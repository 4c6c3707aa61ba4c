#include "link/Win32SerialLine_win.h"

#include <algorithm>
#include <utility>

namespace kvox::link {

namespace {

constexpr DWORD kQueueSize = 4096;
// Polling where the event wait does not work: the fast pace while a reply may be on its
// way, the slow one once the line has been quiet for `kQuietMs`.
constexpr int kPollFastMs = 1;
constexpr int kPollSlowMs = 10;
constexpr qint64 kQuietMs = 250;

/// The calls fail with these once the device has gone (a USB adapter unplugged, the
/// driver stopped): nothing more can come through the handle.
bool deviceGone(DWORD code)
{
    switch (code) {
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_COMMAND:
    case ERROR_OPERATION_ABORTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_GEN_FAILURE:
        return true;
    default:
        return false;
    }
}

/// The line-error bits of ClearCommError's error flags.
uint16_t lineErrorBits(DWORD errors)
{
    uint16_t bits = 0;
    if (errors & CE_FRAME)
        bits |= kLineFraming;
    if (errors & CE_RXPARITY)
        bits |= kLineParity;
    if (errors & (CE_OVERRUN | CE_RXOVER))
        bits |= kLineInputLost;
    return bits;
}

/// Clears an OVERLAPPED for its next call; its event stays.
void rearm(OVERLAPPED& ov)
{
    const HANDLE event = ov.hEvent;
    ov = OVERLAPPED{};
    ov.hEvent = event;
}

} // namespace

Win32SerialLine::Win32SerialLine(QObject* parent)
    : SerialLine(parent)
{
    // Manual-reset events, as overlapped calls on a communications handle need them.
    m_eventOv.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_writeOv.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_readOv.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_eventNotifier.setHandle(m_eventOv.hEvent);
    m_writeNotifier.setHandle(m_writeOv.hEvent);
    m_eventNotifier.setEnabled(false);
    m_writeNotifier.setEnabled(false);
    connect(&m_eventNotifier, &QWinEventNotifier::activated, this, [this] { onCommEvent(); });
    connect(&m_writeNotifier, &QWinEventNotifier::activated, this, [this] { onWriteDone(); });
    m_pollTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_pollTimer, &QTimer::timeout, this, [this] { onPoll(); });
}

Win32SerialLine::~Win32SerialLine()
{
    close();
    for (HANDLE event : {m_eventOv.hEvent, m_writeOv.hEvent, m_readOv.hEvent})
        if (event)
            CloseHandle(event);
}

int Win32SerialLine::open(const QString& device, int32_t baud)
{
    close();
    m_openDetail.clear();
    m_openDenied = false;
    m_errors = 0;
    if (!m_eventOv.hEvent || !m_writeOv.hEvent || !m_readOv.hEvent) {
        m_openDetail = qt_error_string(-1);
        return kSerialUnknownSystemError;
    }
    // "COM7" and "\\.\COM7" name the same port; the device namespace form also reaches
    // COM10 and above.
    const QString prefix = QStringLiteral("\\\\.\\");
    const QString path = device.startsWith(prefix) ? device : prefix + device;
    const HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), GENERIC_READ | GENERIC_WRITE, 0,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            // The text the Linux build gives for a missing device.
            m_openDetail = QStringLiteral("No such file or directory");
            return kSerialNoPort;
        case ERROR_ACCESS_DENIED:
            // Windows opens a port for one program at a time: another one holds it.
            m_openDetail = qt_error_string(static_cast<int>(code));
            m_openDenied = true;
            return kSerialCannotOpen;
        default:
            m_openDetail = qt_error_string(static_cast<int>(code));
            return kSerialUnknownSystemError;
        }
    }

    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    const bool stateRead = GetCommState(h, &dcb) != 0;
    dcb.BaudRate = baud > 0 ? static_cast<DWORD>(baud) : 0;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE; // an error must not stop reads and writes until cleared
    // Reads return at once with what is queued; writes have no timeout (they are overlapped).
    COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 0};
    if (!stateRead || baud <= 0 || !SetupComm(h, kQueueSize, kQueueSize) || !SetCommState(h, &dcb)
        || !SetCommTimeouts(h, &timeouts)) {
        m_openDetail = qt_error_string(static_cast<int>(GetLastError()));
        CloseHandle(h);
        return kSerialInvalidParameter;
    }
    PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
    DWORD errors = 0;
    ClearCommError(h, &errors, nullptr);
    if (!SetCommMask(h, EV_RXCHAR | EV_ERR)) {
        m_openDetail = qt_error_string(static_cast<int>(GetLastError()));
        CloseHandle(h);
        return kSerialIoError;
    }
    m_handle = h;
    m_eventNotifier.setEnabled(true);
    m_writeNotifier.setEnabled(true);
    m_errors = 0;
    if (const DWORD code = armEventWait(); code == ERROR_OPERATION_ABORTED) {
        fallBackToPolling(code);
        if (!isOpen()) {
            m_openDetail = qt_error_string(static_cast<int>(code));
            return kSerialIoError;
        }
    } else if (code != ERROR_SUCCESS) {
        m_openDetail = qt_error_string(static_cast<int>(code));
        close();
        return kSerialIoError;
    }
    return 0;
}

void Win32SerialLine::close()
{
    if (!isOpen())
        return;
    m_eventNotifier.setEnabled(false);
    m_writeNotifier.setEnabled(false);
    m_pollTimer.stop();
    m_polling = false;
    // The pending calls write into this object: cancel them and see them finish before
    // the handle and the buffers go.
    SetCommMask(m_handle, 0);
    CancelIo(m_handle);
    DWORD n = 0;
    if (m_eventPending)
        GetOverlappedResult(m_handle, &m_eventOv, &n, TRUE);
    if (m_writePending)
        GetOverlappedResult(m_handle, &m_writeOv, &n, TRUE);
    m_eventPending = false;
    m_writePending = false;
    CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
    m_inFlight.clear();
    m_outBuf.clear();
    ResetEvent(m_eventOv.hEvent);
    ResetEvent(m_writeOv.hEvent);
}

void Win32SerialLine::failed(DWORD code)
{
    if (!deviceGone(code)) {
        m_errors |= kLineInputLost;
        return;
    }
    const QString detail = qt_error_string(static_cast<int>(code));
    close();
    emit lost(detail);
}

bool Win32SerialLine::pollStatus(COMSTAT* stat)
{
    if (!isOpen())
        return false;
    DWORD errors = 0;
    if (!ClearCommError(m_handle, &errors, stat)) {
        failed(GetLastError());
        return false;
    }
    m_errors |= lineErrorBits(errors);
    return true;
}

DWORD Win32SerialLine::armEventWait()
{
    if (!isOpen() || m_eventPending)
        return ERROR_SUCCESS;
    rearm(m_eventOv);
    ResetEvent(m_eventOv.hEvent);
    m_eventMask = 0;
    if (WaitCommEvent(m_handle, &m_eventMask, &m_eventOv)) {
        // Done at once: the notifier reports it like a later completion.
        SetEvent(m_eventOv.hEvent);
    } else if (const DWORD code = GetLastError(); code != ERROR_IO_PENDING) {
        return code;
    }
    m_eventPending = true;
    return ERROR_SUCCESS;
}

DWORD Win32SerialLine::collect(OVERLAPPED& ov, bool& pending)
{
    if (!isOpen() || !pending) {
        // A late signal of a call already dealt with.
        ResetEvent(ov.hEvent);
        return ERROR_IO_INCOMPLETE;
    }
    DWORD n = 0;
    const DWORD code = GetOverlappedResult(m_handle, &ov, &n, FALSE) ? DWORD{ERROR_SUCCESS} : GetLastError();
    if (code != ERROR_IO_INCOMPLETE) {
        pending = false;
        ResetEvent(ov.hEvent);
    }
    return code;
}

void Win32SerialLine::onCommEvent()
{
    DWORD code = collect(m_eventOv, m_eventPending);
    if (code == ERROR_IO_INCOMPLETE)
        return;
    const DWORD mask = m_eventMask;
    // Armed again before anyone reads, so that no byte arriving from now on goes unnoticed.
    if (code == ERROR_SUCCESS)
        code = armEventWait();
    if (code == ERROR_OPERATION_ABORTED) {
        fallBackToPolling(code);
        return;
    }
    if (code != ERROR_SUCCESS) {
        // Without the event wait nothing would wake a waiting transaction: the line is of
        // no more use, whatever the reason.
        const QString detail = qt_error_string(static_cast<int>(code));
        close();
        emit lost(detail);
        return;
    }
    if (mask & EV_ERR)
        pollStatus(nullptr);
    emit activity();
}

void Win32SerialLine::fallBackToPolling(DWORD code)
{
    COMSTAT stat{};
    DWORD errors = 0;
    if (!isOpen() || !ClearCommError(m_handle, &errors, &stat)) {
        const QString detail = qt_error_string(static_cast<int>(code));
        close();
        emit lost(detail);
        return;
    }
    // The errors the status call just cleared still count.
    m_errors |= lineErrorBits(errors);
    if (!m_polling) {
        m_polling = true;
        expectInput();
    }
    if (stat.cbInQue > 0)
        emit activity();
}

void Win32SerialLine::expectInput()
{
    if (!m_polling)
        return;
    m_lastBusy.start();
    if (!m_pollTimer.isActive() || m_pollTimer.interval() != kPollFastMs)
        m_pollTimer.start(kPollFastMs);
}

void Win32SerialLine::onPoll()
{
    COMSTAT stat{};
    if (!pollStatus(&stat))
        return; // a vanished device has closed the line and emitted `lost`
    if (stat.cbInQue > 0) {
        expectInput();
        emit activity();
    } else if (m_lastBusy.elapsed() > kQuietMs && m_pollTimer.interval() != kPollSlowMs) {
        m_pollTimer.start(kPollSlowMs);
    }
}

void Win32SerialLine::startWrite()
{
    if (!isOpen() || m_writePending || m_outBuf.isEmpty())
        return;
    m_inFlight = std::exchange(m_outBuf, QByteArray());
    rearm(m_writeOv);
    if (WriteFile(m_handle, m_inFlight.constData(), static_cast<DWORD>(m_inFlight.size()), nullptr, &m_writeOv)) {
        SetEvent(m_writeOv.hEvent);
    } else if (const DWORD code = GetLastError(); code != ERROR_IO_PENDING) {
        m_inFlight.clear();
        failed(code);
        return;
    }
    m_writePending = true;
}

void Win32SerialLine::onWriteDone()
{
    const DWORD code = collect(m_writeOv, m_writePending);
    if (code == ERROR_IO_INCOMPLETE)
        return;
    m_inFlight.clear();
    // A flush of the output aborts the write on purpose.
    if (code != ERROR_SUCCESS && code != ERROR_OPERATION_ABORTED)
        failed(code);
    startWrite();
}

void Win32SerialLine::flushInput()
{
    if (isOpen())
        PurgeComm(m_handle, PURGE_RXCLEAR);
}

void Win32SerialLine::flushOutput()
{
    if (!isOpen())
        return;
    m_outBuf.clear();
    PurgeComm(m_handle, PURGE_TXABORT | PURGE_TXCLEAR);
}

int64_t Win32SerialLine::write(const uint8_t* data, std::size_t count)
{
    if (!isOpen())
        return -1;
    m_outBuf.append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(count));
    expectInput();
    startWrite();
    return isOpen() ? static_cast<int64_t>(count) : -1;
}

int64_t Win32SerialLine::inputQueueLength()
{
    COMSTAT stat{};
    return pollStatus(&stat) ? static_cast<int64_t>(stat.cbInQue) : 0;
}

int64_t Win32SerialLine::outputQueueLength()
{
    // A write that has finished is taken care of now, not when the event loop next serves
    // the notifier.
    onWriteDone();
    COMSTAT stat{};
    if (!pollStatus(&stat))
        return 0;
    // The driver counts the bytes of a pending write in its output queue; some drivers
    // count nothing, so a pending write counts at least its own size.
    const int64_t inDriver = std::max<int64_t>(stat.cbOutQue, m_writePending ? m_inFlight.size() : 0);
    return inDriver + m_outBuf.size();
}

int64_t Win32SerialLine::read(uint8_t* dest, std::size_t count)
{
    COMSTAT stat{};
    if (count == 0 || !pollStatus(&stat))
        return 0;
    // Never more than is queued, so that the read has all it asks for at once.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(count, stat.cbInQue));
    if (want == 0)
        return 0;
    rearm(m_readOv);
    // Done at once as a rule: the count comes from ReadFile then (Wine leaves the
    // overlapped result's count at 0 for a read that completed at once).
    DWORD got = 0;
    if (ReadFile(m_handle, dest, want, &got, &m_readOv))
        return static_cast<int64_t>(got);
    if (const DWORD code = GetLastError(); code != ERROR_IO_PENDING) {
        failed(code);
        return 0;
    }
    if (!GetOverlappedResult(m_handle, &m_readOv, &got, TRUE)) {
        failed(GetLastError());
        return 0;
    }
    return static_cast<int64_t>(got);
}

uint16_t Win32SerialLine::takeLineErrors()
{
    pollStatus(nullptr);
    const uint16_t e = m_errors;
    m_errors = 0;
    return e;
}

std::unique_ptr<SerialLine> makeSerialLine() { return std::make_unique<Win32SerialLine>(); }

} // namespace kvox::link
