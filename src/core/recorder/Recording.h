#pragma once
// One recording, from its header to its end: the loop of START RECORD, shared by the
// program and the command-line tool.
//
// The loop runs inside the call that started it and repeats while `TransferState` is 0.
// How a sample is obtained depends on the sensor's RS-232 output mode, read anew in every
// pass from the sensor side (the parameter record's "RS-232-Mode"):
//   0 timed: one measurement request per interval, the first one interval after the
//     start; a failed request ends the recording (TransferState -1, timeout texts);
//   1 triggered: every good trigger frame (order 0x12) the sensor sends becomes a row;
//     bad blocks are skipped (see TriggerScanner); without an open line the recording
//     ends at once (`kNoLineState`);
//   2, 3: nothing is requested or stored; only the duration advances until stopped.
// It ends with TransferState 2 after the requested number of samples (at most 32000),
// with 1 when a callback stopped it, or with -1 as above. `finish` then shows the end
// texts and sets TransferState to 1.
//
// The loop never spins: between samples it blocks in the event loop (`SensorSide::wait`)
// until bytes arrive, a callback runs, or the next thing falls due: the next timed
// request, the IN0 lamp going off, the next whole second of the duration display, the
// file's next flush or the end of a trigger frame's data wait.
//
// Rows go to a `RecorderFile`; a row that cannot be written is counted as lost and said
// in the recorder message and the status line, and the recording goes on. Trigger frames
// that the line dropped meanwhile (they came while a reply was awaited and the line's store
// for them was full) are counted: the end texts and the log say how many.
//
// Single-threaded: everything runs on the caller's thread; callbacks run inside `wait`.

#include "measure/MeasurementValues.h"
#include "recorder/RecorderFile.h"
#include "recorder/RecorderFormat.h"
#include "recorder/TriggerScanner.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <functional>

namespace kvox::recorder {

/// TransferState of a triggered recording that found no open line.
inline constexpr int32_t kNoLineState = -2;

/// Colours of the recorder message.
inline constexpr uint32_t kColourBlue = 0x0066FF;
inline constexpr uint32_t kColourRed = 0xFF0000;

// The texts of the recorder message and the status line.
inline const char* const kBusyMessage = "DATA-RECORDER: RS-232-BUSY ...";
inline const char* const kTcpBusyMessage = "DATA-RECORDER: TCP-BUSY ...";
inline const char* const kWaitingMessage = "WAITING FOR EXT.-TRIGGER ...";
inline const char* const kAppendMessage = "APPEND TO DATA-FILE...";
inline const char* const kCompletedMessage = "DATA-RECORDER COMPLETED!";
inline const char* const kTimeoutMessage = "DATA-REC. ERROR - TIMEOUT!";
inline const char* const kStoppedMessage = "DATA-RECORDER STOPPED!";
inline const char* const kNoLineMessage = "DATA-REC. ERROR - NO OPEN LINE!";
inline const char* const kFileErrorMessage = "DATA-REC. ERROR - FILE NOT WRITTEN!";
inline const char* const kCompletedStatus = "Data-Recorder completed successfully!";
inline const char* const kTimeoutStatus = "Data-Recorder error - rs232 timeout!";
inline const char* const kTcpTimeoutStatus = "Data-Recorder error - tcp timeout!";
inline const char* const kStoppedStatus = "Data-Recorder stopped!";
inline const char* const kNoLineStatus = "Data-Recorder error - no open line to the sensor!";
inline const char* const kActiveStatus = "Data-Recorder active!   Sample: ";

/// The sensor, the line and the time as the loop needs them. The program and the
/// command-line tool implement it over the link (`LinkSensorSide`); tests may fake it.
class SensorSide {
public:
    virtual ~SensorSide() = default;
    /// Seconds of a monotonic clock.
    virtual double now() const = 0;
    /// The local date and time (for the texts) and the UTC time (CSV).
    virtual QDateTime wallClock() const = 0;
    /// The sensor's RS-232 output mode as the parameter record holds it.
    virtual uint16_t rs232Mode() const = 0;
    /// True when the line to the sensor is open (connected).
    virtual bool lineOpen() const = 0;
    /// True for RS-232, false for TCP/IP.
    virtual bool serial() const = 0;
    /// One measurement request (order 8): 1 with the 40 data bytes in `frame`, or -1.
    virtual int requestMeasurement(measure::MeasurementValues& frame) = 0;
    /// Moves the bytes that arrived unasked into `scanner`.
    virtual void takeBytes(TriggerScanner& scanner) = 0;
    /// Throws away the bytes waiting on the line: a sample is what arrives after the
    /// start, not what the sensor sent before it.
    virtual void discardWaiting() {}
    /// Trigger frames the line has thrown away so far, never to reach `takeBytes` (frames
    /// that came while a reply was awaited, beyond what the line keeps for the recorder).
    virtual uint64_t triggerFramesDropped() const { return 0; }
    /// Blocks in the event loop until an event was processed or `until` (seconds of
    /// `now`) has come.
    virtual void wait(double until) = 0;
};

/// What the loop shows. Every function has an empty default.
class RecorderView {
public:
    virtual ~RecorderView() = default;
    virtual void showMessage(const QString& /*text*/, uint32_t /*colour*/) {}
    virtual void showStatus(const QString& /*text*/) {}
    /// One sample was taken (`MeasurementValues` is in `sample.values`), whether its row
    /// was written or lost.
    struct Sample {
        measure::MeasurementValues values;
        uint32_t count = 0;     ///< samples taken so far, this one included
        uint64_t written = 0;   ///< rows written so far
        uint64_t lost = 0;      ///< rows lost so far
        double time = 0.0;      ///< seconds since the start: when it was requested (timed) or arrived
        bool triggered = false; ///< from a trigger frame
        uint16_t triggerParam = 0;
    };
    virtual void sampleTaken(const Sample& /*sample*/) {}
    virtual void showDuration(const Duration& /*duration*/) {}
    virtual void setIn0Lamp(bool /*on*/) {}
    /// A line for the log (the program's connection log).
    virtual void log(const QString& /*text*/) {}
};

enum class RowFormat { Dat, Csv };

struct RecordingSettings {
    QString path;
    HeaderValues header; ///< start time is set by `begin`
    uint32_t requestedSamples = 100;
    double interval = 1.0; ///< seconds, mode 0
    RowFormat format = RowFormat::Dat;
    /// Ends the recording as stopped after this many seconds; 0 = no limit.
    double maxSeconds = 0.0;
    /// An existing file at `path` is emptied (the caller has asked); false refuses it.
    bool replaceExisting = true;
};

class Recording {
public:
    Recording(SensorSide& side, RecorderView& view, int32_t& transferState);

    /// Creates the file and writes the header. False when that failed: the recorder
    /// message and the status line say why, nothing else happens.
    bool begin(const RecordingSettings& settings);
    /// The loop. Returns the TransferState it ended with (2, 1, -1 or kNoLineState).
    int32_t run();
    /// Closes the file, shows the end texts and sets TransferState to 1.
    void finish(int32_t endState);

    const RecorderFile& file() const { return m_file; }
    /// Local date and time of the start (the header's lines 1 and 2).
    const QDateTime& started() const { return m_settings.header.start; }
    uint32_t samples() const { return m_count; }
    const TriggerScanner& scanner() const { return m_scanner; }
    /// The status text of the end (as shown by `finish`).
    QString endStatus() const { return m_endStatus; }
    /// Trigger frames the line dropped while this recording ran (see
    /// `SensorSide::triggerFramesDropped`); said in the end texts and the log when not 0.
    uint64_t triggerFramesDropped() const;

private:
    void takeSample(const measure::MeasurementValues& values, std::size_t carried, bool triggered, uint16_t param,
                    double at);
    void showMessage(const char* text, uint32_t colour);
    QString lostSuffix() const;

    SensorSide& m_side;
    RecorderView& m_view;
    int32_t& m_state;
    RecordingSettings m_settings;
    RecorderFile m_file;
    TriggerScanner m_scanner;
    measure::MeasurementValues m_values;
    double m_start = 0.0;
    uint64_t m_droppedBefore = 0; ///< the side's dropped trigger frames when the loop began
    uint32_t m_count = 0;
    QString m_endStatus;
    const char* m_shownMessage = nullptr;
    uint64_t m_lostShown = 0;
};

} // namespace kvox::recorder
