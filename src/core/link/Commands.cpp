/*
 * Wraps each sensor order in one method. It builds a request on the Link, runs Transact with the
 * expected frame size (8, plus any payload), and on success copies the reply from replyData() into
 * the shared SensorData. Link's StatusText is the common channel for reporting: methods set or
 * append to it, then showStatus() or a direct statusShown emit puts text in the status line.
 * replyData() and LastRequest() are read only after a successful Transact. Return conventions
 * differ by method (1/-1, 0/-1, 1/0, -2), so callers must check each one.
 */
#include "link/Commands.h"

#include "link/Orders.h"

#include <algorithm>
#include <cstring>

namespace kvox::link {

// Stores references only, so the Link and SensorData must outlive this object.
Commands::Commands(Link& link, SensorData& data, QObject* parent)
    : QObject(parent)
    , m_link(link)
    , m_data(data)
{
}

QString shortTimeoutText(uint16_t commType)
{
    return commType == kCommRs232 ? QStringLiteral("Timeout-RS-232...") : QStringLiteral("Timeout-TCP-Server...");
}

// True when the last reply's length reaches count. Otherwise the answer is whether
// refuseShortReply(got, count) returns 1.
bool Commands::replyHolds(uint16_t count)
{
    const uint16_t got = m_link.LastRequest().length;
    return got >= count || m_link.refuseShortReply(got, count) == 1;
}

QString Commands::timeoutText(const QString& prefix) const
{
    return prefix
           + (m_link.state().CommType == kCommRs232 ? QStringLiteral("Timeout RS232-Line!")
                                                    : QStringLiteral("Timeout TCP-Server-error!"));
}

// Returns 0 when the sensor answered and -1 otherwise. The failure text replaces the announcement
// rather than following it.
int Commands::simpleOrder(uint8_t order, uint16_t param, const QString& announcement, const QString& failPrefix)
{
    auto& st = m_link.state().StatusText;
    m_link.BuildRequest(order, param, nullptr, 0);
    st.set(announcement);
    int result = 0;
    if (m_link.Transact(8) == 1) {
        st.append(QStringLiteral(" -> Ok!"));
    } else {
        st.set(timeoutText(failPrefix));
        result = -1;
    }
    m_link.showStatus();
    return result;
}

// On success the serial number is taken from the reply's param. A timeout gets the timeout text; a
// Lost end keeps whatever text Transact left. Any other end gets the sync-byte text. In every case
// the text is shown and logged with a newline.
int Commands::EchoCheck()
{
    auto& st = m_link.state().StatusText;
    m_link.BuildRequest(kOrderEcho, 0, nullptr, 0);
    int result = 0;
    if (m_link.Transact(8) == 1) {
        st.set(QStringLiteral("Echo Check - Line Ok!"));
        m_data.SerialNumber = static_cast<int16_t>(m_link.LastRequest().param);
        result = 1;
    } else if (m_link.lastEnd() == TransactEnd::TimedOut) {
        // Nothing (or not all of it) came back: the wait ran out, whatever the line.
        st.set(timeoutText(QStringLiteral("Echo-Check-Error:")));
    } else if (m_link.lastEnd() != TransactEnd::Lost) {
        st.set(QStringLiteral("read error - not sync byte 0x55!"));
    }
    m_link.showStatus();
    m_link.appendLog(st.text() + QLatin1Char('\n'));
    return result;
}

// Returns 0 on success and -1 on failure. The setpoint is stored at kTeachValue and the status
// shown before setpointTaught is emitted, so slots already see both.
int Commands::TeachSetpoint()
{
    auto& st = m_link.state().StatusText;
    m_link.BuildRequest(kOrderTeach, 0, nullptr, 0);
    st.set(QStringLiteral("TEACH new setpoint value ..."));
    int result = -1;
    if (m_link.Transact(8) == 1) {
        st.append(QStringLiteral(" -> Ok!"));
        const uint16_t setpoint = m_link.LastRequest().param;
        m_data.ParameterRecord[measure::kTeachValue] = setpoint;
        result = 0;
        m_link.showStatus();
        emit setpointTaught(setpoint);
        return result;
    }
    st.set(timeoutText(QStringLiteral("Teach-Error:")));
    m_link.showStatus();
    return result;
}

// Returns the reply length on success and -1 on failure. FirmwareInfo is zeroed, then its full
// size is copied from the reply. The composed ID text is cut to 72 characters, while
// firmwareInfoRead receives the raw text.
int Commands::ReadFirmwareInfo()
{
    auto& st = m_link.state().StatusText;
    m_link.BuildRequest(kOrderFirmwareInfo, 0, nullptr, 0);
    st.set(QStringLiteral("Waiting for firmware info ..."));
    m_link.showStatus();
    m_link.appendLog(st.text() + QLatin1Char('\n'));
    if (m_link.Transact(8) != 1) {
        st.set(QStringLiteral("Timeout - reading firmware info!"));
        return -1;
    }
    m_data.FirmwareInfo.fill(0);
    st.clear();
    m_data.FirmwareIdText.clear();
    std::memcpy(m_data.FirmwareInfo.data(), m_link.replyData(), m_data.FirmwareInfo.size());
    m_data.SerialNumber = static_cast<int16_t>(m_link.LastRequest().param);
    const QString raw = m_data.firmwareInfoText();
    m_data.FirmwareIdText = composeFirmwareIdText(raw).left(72);
    st.set(m_data.FirmwareIdText);
    emit firmwareInfoRead(raw);
    return m_link.LastRequest().length;
}

// On failure, TransferState is set to 1 and the earlier MeasurementValues are left as they were.
int Commands::ReadMeasurement()
{
    auto& st = m_link.state().StatusText;
    m_link.BuildRequest(kOrderMeasurement, 0, nullptr, 0);
    if (m_link.Transact(8) == 1) {
        st.set(QStringLiteral("Transmission successful - Line Ok!"));
        m_data.MeasurementValues = measure::MeasurementValues::unpack(m_link.replyData());
        return 1;
    }
    st.set(m_link.state().CommType == kCommRs232 ? QStringLiteral("Timeout RS232-Line!")
                                                 : QStringLiteral("TCP-Server-error!"));
    m_data.TransferState = 1;
    return -1;
}

// select 0 fills VideoSignal; any other value fills SensorThresholdCurve. Each sample is two
// bytes, low byte first, so 0x34, 0x12 gives 0x1234.
int Commands::ReadVideo(uint16_t select)
{
    auto& st = m_link.state().StatusText;
    m_link.BuildRequest(kOrderVideo, select, nullptr, 0);
    if (m_link.Transact(8) == 1) {
        st.set(QStringLiteral("Transmission successful  - Line Ok!"));
        VideoTable& table = select == 0 ? m_data.VideoSignal : m_data.SensorThresholdCurve;
        const uint8_t* d = m_link.replyData();
        for (std::size_t i = 0; i < table.size(); ++i)
            table[i] = static_cast<uint16_t>(d[2 * i] | (d[2 * i + 1] << 8));
        return 1;
    }
    st.set(m_link.state().CommType == kCommRs232 ? QStringLiteral("Timeout RS232-Line!")
                                                 : QStringLiteral("TCP-Server-error!"));
    m_data.TransferState = 1;
    return -1;
}

// The 256 floor on PixelCount applies even after a failed read, to whatever values were held
// before. 256 is also the smallest pixel count in the catalogue's spacing table.
int Commands::ReadHardwareInfo()
{
    m_link.BuildRequest(kOrderHardwareInfo, 0, nullptr, 0);
    const int r = m_link.Transact(8);
    if (r == 1)
        m_data.HardwareInfo = hardware::HardwareInfo::unpack(m_link.replyData());
    else
        m_link.state().StatusText.set(shortTimeoutText(m_link.state().CommType));
    if (m_data.HardwareInfo.PixelCount < 256)
        m_data.HardwareInfo.PixelCount = 256;
    return r == 1 ? 1 : 0;
}

int Commands::ResetOutputs()
{
    return simpleOrder(kOrderResetOutputs, 0, QStringLiteral("RESET analog/digital output ..."),
                       QStringLiteral("Reset-Error:"));
}

int Commands::SaveThresholdRam(uint16_t value)
{
    return simpleOrder(kOrderThresholdRam, value, QStringLiteral("SAVE video-threshold to RAM ..."),
                       QStringLiteral("VTHD-Write-Error:"));
}

int Commands::SaveThresholdEeprom(uint16_t value)
{
    return simpleOrder(kOrderThresholdEeprom, value, QStringLiteral("SAVE video-threshold to EEPROM ..."),
                       QStringLiteral("VTHD-Write-Error:"));
}

int Commands::WriteCalibrationPage(const uint8_t* data, uint16_t count)
{
    auto& st = m_link.state().StatusText;
    // Clamps count to kXflashTransferMax. A 28-byte record goes out at address 0x1100 and waits
    // for a 36-byte frame. Returns 1 or -1.
    count = static_cast<uint16_t>(std::min<std::size_t>(count, kXflashTransferMax));
    m_link.BuildRequest(kOrderWriteCalibrationPage, 0x1100, data, count);
    st.set(QStringLiteral("WRITE calibration-data to XFLASH ..."));
    int result = 1;
    if (m_link.Transact(static_cast<uint16_t>(count + 8)) == 1) {
        st.append(QStringLiteral(" -> Ok!"));
    } else {
        st.set(timeoutText(QStringLiteral("CALIB-Write-Error:")));
        result = -1;
    }
    m_link.showStatus();
    return result;
}

// The read succeeds only if the reply holds count bytes. On a ShortReply end, the text from
// replyHolds' path stays in place.
int Commands::ReadCalibrationPage(uint8_t* destination, uint16_t count)
{
    auto& st = m_link.state().StatusText;
    count = static_cast<uint16_t>(std::min<std::size_t>(count, kXflashTransferMax));
    m_link.BuildRequest(kOrderReadCalibrationPage, 0x1100, nullptr, 0);
    st.set(QStringLiteral("READ XF-PAGE1 calibration data ..."));
    int result = 1;
    if (m_link.Transact(8) == 1 && replyHolds(count)) {
        std::memcpy(destination, m_link.replyData(), count);
        st.set(QStringLiteral("Read XFLASH-ADDR: 0x%1 ... Bytes OK: %2").arg(0x1100, 0, 16).arg(count));
    } else {
        if (m_link.lastEnd() != TransactEnd::ShortReply)
            st.set(timeoutText(QStringLiteral("XFLASH-Write-Error:")));
        result = -1;
    }
    m_link.showStatus();
    return result;
}

// An address that xflashPageOf maps below 0 is rejected before anything is sent. Returns 0 on
// success.
int Commands::EraseXflashPage(uint16_t address)
{
    auto& st = m_link.state().StatusText;
    const int page = xflashPageOf(address);
    if (page < 0) {
        st.set(QStringLiteral("Erase error: no valid XFLASH-Address"));
        return -1;
    }
    st.set(QStringLiteral("Erase XFLASH-PAGE%1").arg(page));
    m_link.BuildRequest(kOrderEraseXflashPage, address, nullptr, 0);
    if (m_link.Transact(8) == 1) {
        st.append(QStringLiteral(" -> Ok!"));
        m_link.showStatus();
        return 0;
    }
    // The transaction's own text stays in StatusText; the status line gets the short one.
    emit m_link.statusShown(timeoutText(QStringLiteral("Erase-Error:")));
    return -1;
}

// Addresses outside kXflashFirst..kXflashLast return -2 without sending. The status reads e.g.
// "Write XFLASH OK Addr=0x1100", with lowercase hex digits.
int Commands::WriteXflash(uint16_t address, const uint8_t* data, uint16_t count)
{
    auto& st = m_link.state().StatusText;
    st.clear();
    if (address < kXflashFirst || address > kXflashLast) {
        emit m_link.statusShown(QStringLiteral("XFLASH write-error -2:address out of range!"));
        return -2;
    }
    count = static_cast<uint16_t>(std::min<std::size_t>(count, kXflashTransferMax));
    m_link.BuildRequest(kOrderWriteXflash, address, data, count);
    const int r = m_link.Transact(static_cast<uint16_t>(count + 8));
    st.set(QStringLiteral("%1 XFLASH %2 Addr=0x%3")
               .arg(QStringLiteral("Write"), r == 1 ? QStringLiteral("OK") : QStringLiteral("Error"))
               .arg(address, 0, 16));
    m_link.showStatus();
    return r == 1 ? 1 : -1;
}

// The request carries a 2-byte payload, the word count low byte first, staged in XflashBuffer; a
// good reply then overwrites it. For count 28 that is 14 words (0x0E, 0x00) and a 10-byte frame.
int Commands::ReadXflash(uint16_t address, uint16_t count)
{
    auto& st = m_link.state().StatusText;
    count = static_cast<uint16_t>(std::min<std::size_t>(count, kXflashTransferMax));
    const uint16_t words = static_cast<uint16_t>(count / 2);
    m_data.XflashBuffer[0] = static_cast<uint8_t>(words & 0xFF);
    m_data.XflashBuffer[1] = static_cast<uint8_t>(words >> 8);
    m_link.BuildRequest(kOrderReadXflash, address, m_data.XflashBuffer.data(), 2);
    st.set(QStringLiteral("Read XFLASH-ADDR: 0x%1 ... Bytes OK: %2 ").arg(address, 0, 16).arg(0));
    m_link.showStatus();
    if (m_link.Transact(10) == 1 && replyHolds(count)) {
        std::memcpy(m_data.XflashBuffer.data(), m_link.replyData(), count);
        st.set(QStringLiteral("Read XFLASH-ADDR: 0x%1 ... Bytes OK: %2").arg(address, 0, 16).arg(count));
        m_link.showStatus();
        return 1;
    }
    emit m_link.statusShown(m_link.lastEnd() == TransactEnd::ShortReply
                                ? m_link.state().StatusText.text()
                                : timeoutText(QStringLiteral("XFlash-Read-Error:")));
    return 0;
}

// eeprom chooses which parameter store is read. On success ParameterRecord is replaced wholesale;
// on failure it is untouched.
int Commands::readParameterFrame(bool eeprom)
{
    m_link.BuildRequest(eeprom ? kOrderReadParamsEeprom : kOrderReadParamsRam, 0, nullptr, 0);
    if (m_link.Transact(8) != 1)
        return -1;
    m_data.ParameterRecord = measure::ParameterRecord::unpack(m_link.replyData());
    return 1;
}

// Packs the current ParameterRecord into a stack buffer of kSize bytes and expects an 8 + kSize
// frame.
int Commands::writeParameterFrame(bool eeprom)
{
    uint8_t bytes[measure::ParameterRecord::kSize];
    m_data.ParameterRecord.pack(bytes);
    m_link.BuildRequest(eeprom ? kOrderWriteParamsEeprom : kOrderWriteParamsRam, 0, bytes, sizeof bytes);
    return m_link.Transact(8 + sizeof bytes) == 1 ? 1 : -1;
}

// Copies 512 bytes into dest, which must hold at least that many. kHardwareBlockGuard travels as
// the request param.
int Commands::readHardwareBlock(uint8_t* dest)
{
    m_link.BuildRequest(kOrderHardwareBlock, kHardwareBlockGuard, nullptr, 0);
    if (m_link.Transact(8) != 1)
        return -1;
    std::memcpy(dest, m_link.replyData(), 512);
    return 1;
}

} // namespace kvox::link
