/*
 * Drives one recording against a sensor side and a view. `begin` stores the settings, stamps the
 * start from the wall clock and creates the file with its header. `run` then loops: in mode 0 it
 * takes samples by timed request, in mode 1 from scanned trigger frames, and between passes it
 * blocks in the side's `wait`. `finish` closes the file and turns the end state, the lost rows and
 * the dropped trigger frames into the final message and status. The TransferState is the caller's
 * variable, held by reference, so a callback running inside `wait` can stop the loop by setting
 * it. Every sample reaches the file and the view through `takeSample`.
 */
#include "recorder/Recording.h"

#include <algorithm>
#include <cmath>

namespace kvox::recorder {

namespace {

// How long the IN0 lamp stays lit after the last trigger frame; the wait's deadline includes it,
// so the lamp goes off on time even when no bytes arrive.
constexpr double kLampSeconds = 0.1;
/// Longest single wait when nothing else falls due (the duration display falls due
/// every second anyway).
constexpr double kLongestWait = 1.0;

} // namespace

// The transfer state is a reference to the caller's variable, which must outlive this Recording.
Recording::Recording(SensorSide& side, RecorderView& view, int32_t& transferState)
    : m_side(side)
    , m_view(view)
    , m_state(transferState)
{
}

void Recording::showMessage(const char* text, uint32_t colour)
{
    // Compares pointers, not text: showing the same constant again is skipped, so the view is not
    // redrawn on every pass; setting m_shownMessage to nullptr lets the next call through.
    if (text == m_shownMessage)
        return;
    m_shownMessage = text;
    m_view.showMessage(QString::fromLatin1(text), colour);
}

bool Recording::begin(const RecordingSettings& settings)
{
    m_settings = settings;
    // Only the stored copy gets the start time, so the header below must be built from m_settings,
    // not from `settings`.
    m_settings.header.start = m_side.wallClock();
    m_count = 0;
    m_lostShown = 0;
    // The baseline for triggerFramesDropped, so only frames dropped during this recording count;
    // `run` takes it again just before the loop.
    m_droppedBefore = m_side.triggerFramesDropped();
    m_shownMessage = nullptr;
    m_endStatus.clear();
    const QByteArray header = settings.format == RowFormat::Csv ? csvHeader() : datHeader(m_settings.header);
    if (m_file.create(settings.path, header, settings.replaceExisting))
        return true;
    showMessage(kFileErrorMessage, kColourRed);
    // Kept in m_endStatus so that `endStatus` reports the failure too.
    m_endStatus = QStringLiteral("Data-Recorder: cannot write %1 (%2)!").arg(settings.path, m_file.lastError());
    m_view.showStatus(m_endStatus);
    return false;
}

QString Recording::lostSuffix() const
{
    const uint64_t lost = m_file.rowsLost();
    // For example, 3 lost rows give " - 3 rows lost!"; with none lost the suffix is empty.
    return lost == 0 ? QString() : QStringLiteral(" - %1 rows lost!").arg(lost);
}

void Recording::takeSample(const measure::MeasurementValues& values, std::size_t carried, bool triggered,
                           uint16_t param, double at)
{
    // Kept as the last sample: in triggered mode its packed bytes fill the part of the frame that
    // a trigger frame does not carry.
    m_values = values;
    ++m_count;
    showMessage(kAppendMessage, kColourBlue);
    const QDateTime wall = m_side.wallClock();
    const QByteArray row =
        m_settings.format == RowFormat::Csv ? csvRow(wall, m_count, values, carried) : datRow(timeText(wall), values);
    const bool written = m_file.append(row);

    // The view hears about every sample, written or not, with the file's running counts.
    RecorderView::Sample s;
    s.values = values;
    s.count = m_count;
    s.written = m_file.rowsWritten();
    s.lost = m_file.rowsLost();
    s.time = at - m_start;
    s.triggered = triggered;
    s.triggerParam = param;
    m_view.sampleTaken(s);

    if (!written) {
        // Said every time, with the count: a lost row must not pass unnoticed.
        m_shownMessage = nullptr;
        m_view.showMessage(QStringLiteral("DATA-FILE ERROR! %1 ROWS LOST!").arg(m_file.rowsLost()), kColourRed);
        m_view.showStatus(QStringLiteral("Data-Recorder: sample %1 not written (%2)%3")
                              .arg(m_count)
                              .arg(m_file.lastError(), lostSuffix()));
        m_lostShown = m_file.rowsLost();
        return;
    }
    // For example, sample 5 after 2 lost rows gives "Data-Recorder active!   Sample: 5 - 2 rows
    // lost!".
    m_view.showStatus(QString::fromLatin1(kActiveStatus) + QString::number(m_count) + lostSuffix());
}

int32_t Recording::run()
{
    // The duration, the first timed request and maxSeconds all count from here, not from `begin`.
    m_start = m_side.now();
    double last = m_start;
    double lastTrigger = m_start;
    bool lampOn = false;
    // -1 never equals a whole-second count, so the first pass shows a duration of zero.
    int64_t shownSeconds = -1;
    m_state = 0;
    m_scanner.clear();
    // The scanner's partial frame and the line's waiting bytes are both dropped, so the first row
    // comes from a frame that arrived after the start.
    m_side.discardWaiting();
    m_droppedBefore = m_side.triggerFramesDropped();
    m_scanner.setDataWait(m_side.serial() ? 1.5 : 2.0);
    // For example, 50000 requested samples give a limit of 32000.
    const uint32_t limit = std::min(m_settings.requestedSamples, kMaxSamples);

    for (;;) {
        double now = m_side.now();
        // Read anew on each pass, so a mode change takes effect in the next pass; modes 2 and 3
        // match neither branch, and only the duration advances.
        const uint16_t mode = m_side.rs232Mode();
        if (mode == kModeStatic) {
            // The same sum as the wait's deadline, so that a wait until it always ends in a
            // request (now - last may round below the interval).
            if (now >= last + m_settings.interval) {
                // Setting `last` to now rather than to last plus the interval means a late request
                // pushes the later ones back. With an interval of 1.0 and a request at 2.3 s, the
                // next falls at 3.3 s.
                last = now;
                showMessage(m_side.serial() ? kBusyMessage : kTcpBusyMessage, kColourBlue);
                measure::MeasurementValues v;
                if (m_side.requestMeasurement(v) != 1) {
                    m_view.showStatus(m_side.serial() ? QStringLiteral("Timeout RS232-Line!")
                                                      : QStringLiteral("Timeout TCP-Server-error!"));
                    // Any result other than 1 ends the loop; `finish` turns -1 into the timeout
                    // texts.
                    m_state = -1;
                    break;
                }
                takeSample(v, measure::MeasurementValues::kSize, false, 0, last);
            }
        } else if (mode == kModeTriggered) {
            showMessage(kWaitingMessage, kColourBlue);
            if (!m_side.lineOpen()) {
                m_state = kNoLineState;
                break;
            }
            m_side.takeBytes(m_scanner);
            // Every complete frame waiting becomes its own row.
            while (m_count < limit && m_scanner.next(m_side.now()) == TriggerScanner::Result::Frame) {
                uint8_t bytes[measure::MeasurementValues::kSize];
                m_values.pack(bytes);
                const std::size_t carried = std::min(m_scanner.dataLength(), kTriggerDataBytes);
                // Only the first `carried` bytes (at most 20) are replaced by the trigger data;
                // the rest of the frame keeps the previous sample's values.
                std::copy_n(m_scanner.data(), carried, bytes);
                // Each frame restarts the lamp's timer.
                lastTrigger = last = m_side.now();
                takeSample(measure::MeasurementValues::unpack(bytes), carried, true, m_scanner.header().param, last);
                // The view is told only when the lamp's state changes, not once per frame.
                if (!lampOn) {
                    lampOn = true;
                    m_view.setIn0Lamp(true);
                }
            }
            if (lampOn && m_side.now() - lastTrigger >= kLampSeconds) {
                lampOn = false;
                m_view.setIn0Lamp(false);
            }
        }

        now = m_side.now();
        // Truncated to whole seconds: 61.7 s becomes 61 s, shown as 1 minute 1 second.
        const auto seconds = static_cast<int64_t>(now - m_start);
        if (seconds != shownSeconds) {
            // Clamped to fit splitDuration's 32-bit parameter.
            m_view.showDuration(splitDuration(static_cast<int32_t>(std::min<int64_t>(seconds, INT32_MAX))));
            shownSeconds = seconds;
        }
        // Tested before the time limit, so a recording that reaches both in the same pass ends as
        // completed (2).
        if (m_count >= limit)
            m_state = 2;
        m_file.syncIfDue(now);
        // The time limit ends the recording as stopped (1), and only if nothing else has already
        // ended it.
        if (m_state == 0 && m_settings.maxSeconds > 0 && now - m_start >= m_settings.maxSeconds)
            m_state = 1;
        if (m_state != 0)
            break;

        // Block until something happens or the next thing falls due.
        double until = now + kLongestWait;
        if (mode == kModeStatic)
            until = std::min(until, last + m_settings.interval);
        if (lampOn)
            until = std::min(until, lastTrigger + kLampSeconds);
        // The next whole second of the display: with shownSeconds 4, this is m_start + 5.
        until = std::min(until, m_start + static_cast<double>(shownSeconds + 1));
        if (m_file.unsynced())
            until = std::min(until, m_file.syncDue());
        // A negative deadline means the scanner is not waiting for a frame's data.
        if (m_scanner.waitDeadline() >= 0)
            until = std::min(until, m_scanner.waitDeadline());
        if (m_settings.maxSeconds > 0)
            until = std::min(until, m_start + m_settings.maxSeconds);
        m_side.wait(until);
        // `wait` returns after any processed event, and a callback may have set the shared state.
        if (m_state != 0)
            break; // a callback stopped the recording
    }
    return m_state;
}

void Recording::finish(int32_t endState)
{
    m_file.close();
    m_view.setIn0Lamp(false);
    const uint64_t lost = m_file.rowsLost();
    // The defaults are the stopped texts in red; they cover state 1 and any value not listed
    // below.
    const char* message = kStoppedMessage;
    uint32_t colour = kColourRed;
    QString status = QString::fromLatin1(kStoppedStatus);
    switch (endState) {
    case 2:
        message = kCompletedMessage;
        colour = kColourBlue;
        status = QString::fromLatin1(kCompletedStatus);
        break;
    case -1:
        message = kTimeoutMessage;
        status = QString::fromLatin1(m_side.serial() ? kTimeoutStatus : kTcpTimeoutStatus);
        break;
    case kNoLineState:
        message = kNoLineMessage;
        status = QString::fromLatin1(kNoLineStatus);
        break;
    default:
        break;
    }
    QString messageText = QString::fromLatin1(message);
    // Any lost row turns the end colour red, whatever the end state.
    if (lost > 0) {
        // A recording with lost rows is no success: said in red, with the count.
        colour = kColourRed;
        messageText += QStringLiteral(" %1 ROWS LOST!").arg(lost);
        if (endState == 2)
            status = QStringLiteral("Data-Recorder completed - %1 of %2 rows lost (%3)!")
                         .arg(lost)
                         .arg(m_count)
                         .arg(m_file.lastError());
        else
            status += lostSuffix();
    }
    if (const uint64_t dropped = triggerFramesDropped(); dropped > 0) {
        // Frames the sensor sent and the recording never saw: no success either.
        colour = kColourRed;
        messageText += QStringLiteral(" %1 TRIGGER FRAMES DROPPED!").arg(dropped);
        status += QStringLiteral(" - %1 trigger frames dropped!").arg(dropped);
        m_view.log(QStringLiteral("Data-Recorder: %1 trigger frames dropped: they came while a reply was awaited "
                                  "and more were waiting than the line keeps (%2)")
                       .arg(dropped)
                       .arg(m_settings.path));
    }
    m_shownMessage = nullptr;
    m_view.showMessage(messageText, colour);
    m_view.showStatus(status);
    m_endStatus = status;
    // Set whatever `endState` was.
    m_state = 1;
}

uint64_t Recording::triggerFramesDropped() const
{
    const uint64_t now = m_side.triggerFramesDropped();
    // A side counter below the baseline gives 0 instead of an unsigned wrap-around.
    return now > m_droppedBefore ? now - m_droppedBefore : 0;
}

} // namespace kvox::recorder
