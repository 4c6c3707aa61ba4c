#pragma once
// One wrapper per sensor order: builds the request, runs the transaction, copies the
// reply data to where they belong and leaves a status text. Results differ between
// wrappers as the sensor program has them, and callers test exactly these values:
//
//   EchoCheck 1/0, TeachSetpoint 0/-1, ReadFirmwareInfo length/-1, ReadMeasurement 1/-1,
//   ReadVideo 1/-1, ReadHardwareInfo 1/0, ResetOutputs 0/-1, SaveThreshold* 0/-1,
//   WriteCalibrationPage 1/-1, ReadCalibrationPage 1/-1, EraseXflashPage 0/-1,
//   WriteXflash 1/-1/-2, ReadXflash 1/0.
//
// Failure texts come in pairs by transport (RS-232 / TCP). Data of a failed
// transaction are never copied. Nothing here retries.

#include "link/Link.h"
#include "link/SensorData.h"

#include <QObject>

namespace kvox::link {

/// Short failure text of a parameter or hardware-information read by transport: "Timeout-RS-232..." or
/// "Timeout-TCP-Server...".
QString shortTimeoutText(uint16_t commType);

class Commands : public QObject {
    Q_OBJECT
public:
    Commands(Link& link, SensorData& data, QObject* parent = nullptr);

    int EchoCheck();
    int TeachSetpoint();
    int ReadFirmwareInfo();
    int ReadMeasurement();
    int ReadVideo(uint16_t select);
    /// Reads the hardware information into `SensorData::HardwareInfo` (pixel count at
    /// least 256). 1 when the transaction succeeded, 0 when it failed. The model
    /// catalogue fits the program to the reply when LastRequest().order is 0x0A.
    int ReadHardwareInfo();
    int ResetOutputs();
    int SaveThresholdRam(uint16_t value);
    int SaveThresholdEeprom(uint16_t value);
    int WriteCalibrationPage(const uint8_t* data, uint16_t count);
    int ReadCalibrationPage(uint8_t* destination, uint16_t count);
    int EraseXflashPage(uint16_t address);
    int WriteXflash(uint16_t address, const uint8_t* data, uint16_t count);
    int ReadXflash(uint16_t address, uint16_t count);

    /// Reads the parameter frame from RAM (order 2) or EEPROM (order 4) into
    /// `SensorData::ParameterRecord` unchanged. 1 or -1; no status text of its own.
    int readParameterFrame(bool eeprom);
    /// Sends `SensorData::ParameterRecord` to RAM (order 1) or EEPROM (order 3). 1 or -1.
    int writeParameterFrame(bool eeprom);
    /// Reads the 512-byte hardware-information block (order 0xC2) into `dest`. 1 or -1.
    int readHardwareBlock(uint8_t* dest);

    Link& link() { return m_link; }
    SensorData& data() { return m_data; }

signals:
    /// TEACH succeeded: the sensor's new set-point in pixels.
    void setpointTaught(uint16_t pixels);
    /// The firmware-info reply arrived: its full text (the status line's tool tip).
    void firmwareInfoRead(const QString& fullText);

private:
    /// Failure text by transport: `prefix` + "Timeout RS232-Line!" or + "Timeout TCP-Server-error!".
    QString timeoutText(const QString& prefix) const;
    /// True when the last reply carries at least `count` data bytes; otherwise the
    /// transaction counts as failed with the short-reply text (Link::refuseShortReply).
    bool replyHolds(uint16_t count);
    /// Common pattern: announce, transact, append " -> Ok!" or the failure text; show.
    int simpleOrder(uint8_t order, uint16_t param, const QString& announcement, const QString& failPrefix);

    Link& m_link;
    SensorData& m_data;
};

} // namespace kvox::link
