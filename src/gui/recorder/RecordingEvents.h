#pragma once
// Interface: what controllers outside recorder/ learn of the recorder page's recordings
// (publishing follows them). Implemented by `RecorderController`; the signals come on the
// GUI thread, from inside the recording's loop.

#include <QObject>
#include <QString>

namespace kvox::gui {

class RecordingEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    /// A sample was taken (its row written or lost); its frame is in the session's
    /// `MeasurementValues`.
    void sampleRecorded(quint32 count);
    /// A recording has begun: its file was created and the header written. `mode` is the
    /// RS-232 mode ring's value.
    void recordingStarted(const QString& path, int mode);
    /// A recording has ended: the TransferState it ended with (2 completed, 1 stopped,
    /// negative an error), the end status text and the rows written and lost.
    void recordingEnded(int endState, const QString& endText, quint64 rowsWritten, quint64 rowsLost);
};

} // namespace kvox::gui
