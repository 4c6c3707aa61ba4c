/*
 * Carries the calibration's two sensor exchanges over the link. SendCalibrationOrder turns the
 * request from calibration::calibrationRequest into one transaction and reports it in the status
 * text. writeHeaderVerified writes the packed record through Commands, reads it back into the
 * shared XflashBuffer and compares the bytes.
 */
#include "link/CalibrationOrders.h"

#include "link/Orders.h"

#include <algorithm>
#include <array>

namespace kvox::link {

using calibration::CalibrationRecord;
using calibration::CalibrationRequest;
using calibration::HeaderWriteOutcome;
using calibration::HeaderWriteResult;
using calibration::kCalibSave;
using calibration::kCalibStart;

int SendCalibrationOrder(Link& link, uint16_t mode, const CalibrationRecord& record)
{
    auto& st = link.state().StatusText;
    const CalibrationRequest r = calibration::calibrationRequest(mode, record);
    switch (r.param) {
    case kCalibStart:
        st.set(QStringLiteral("START calibration ..."));
        break;
    case kCalibSave:
        st.set(QStringLiteral("SAVE calibration ..."));
        break;
    default:
        st.set(QStringLiteral("STOP calibration ..."));
        break;
    }
    // With no payload a null pointer is passed. The expected reply size below is the header plus
    // the payload length, e.g. kHeaderSize + 0 for a bare stop.
    link.BuildRequest(kOrderCalibration, r.param, r.length ? r.data.data() : nullptr, r.length);
    int result = 0;
    if (link.Transact(static_cast<uint16_t>(kHeaderSize + r.length)) == 1) {
        st.append(QStringLiteral(" -> Ok!"));
        result = 1;
    } else {
        // The timeout text replaces the announcement instead of being appended to it.
        st.set(link.state().CommType == kCommRs232 ? QStringLiteral("Timeout RS232-Line!")
                                                   : QStringLiteral("Timeout TCP-Server-error!"));
    }
    link.showStatus();
    return result;
}

HeaderWriteResult writeHeaderVerified(Commands& commands, const CalibrationRecord& record)
{
    HeaderWriteResult result;
    // The packed bytes stay in this local array because the read-back lands in Commands' shared
    // XflashBuffer, and the comparison needs both.
    std::array<uint8_t, CalibrationRecord::kSize> written{};
    record.pack(written.data());
    if (commands.WriteCalibrationPage(written.data(), static_cast<uint16_t>(written.size())) != 1) {
        result.outcome = HeaderWriteOutcome::WriteFailed;
        return result;
    }
    auto& buffer = commands.data().XflashBuffer;
    if (commands.ReadCalibrationPage(buffer.data(), CalibrationRecord::kSize) != 1) {
        result.outcome = HeaderWriteOutcome::ReadBackFailed;
        return result;
    }
    // readBack is unpacked before the comparison, so a Stored result carries it too. On Mismatch,
    // recordDifferences compares the sent record against it.
    result.readBack = CalibrationRecord::unpack(buffer.data());
    if (std::equal(written.begin(), written.end(), buffer.begin())) {
        result.outcome = HeaderWriteOutcome::Stored;
        return result;
    }
    result.outcome = HeaderWriteOutcome::Mismatch;
    result.differences = calibration::recordDifferences(record, result.readBack);
    return result;
}

} // namespace kvox::link
