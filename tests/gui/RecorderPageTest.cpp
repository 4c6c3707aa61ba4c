// The recorder page in the whole program against the simulated sensor over TCP: START
// and STOP RECORD, closing the window mid-recording, orders pressed meanwhile (refused), the
// overwrite questions, the RS-232 mode rules, the duration estimate and the help texts.
#include "ProgramFixture.h"
#include "QtPrinters.h"
#include "Simulator.h"
#include "TempHome.h"
#include "app/CommandLine.h"
#include "app/Session.h"
#include "gui/calibration/CalibrationController.h"
#include "gui/measure/TransferLoops.h"
#include "gui/params/ParamsController.h"
#include "gui/popups/ScriptedPopups.h"
#include "gui/recorder/RecorderController.h"
#include "gui/shell/MainController.h"
#include "gui/window/MainWindow.h"
#include "link/Orders.h"
#include "recorder/Recording.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

using namespace kvox;
using gui::MainWindow;

// Runs each recorder case against the whole program: the fixture writes to a fresh file in the
// temporary home and calls `onSample` from inside the recording, so a test can act part-way
// through it.
class RecorderPageTest : public kvox::test::ProgramFixture {
protected:
    void SetUp() override
    {
        ProgramFixture::SetUp();
        // A fatal failure in the base set-up can leave the window or controller missing, so
        // nothing below may touch them.
        if (HasFatalFailure())
            return;
        path = home.filePath(QStringLiteral("test.dat"));
        // Setting the session's path directly avoids the file dialog; only the file-button tests
        // go through `popups`.
        session->RecorderPath = path;
        rec().intervalSpin->setValue(0.1);
        // A hundred samples at 0.1 s keeps a recording running long enough that tests stopping at
        // sample 2 or 3 always stop before it completes.
        rec().sampleCountSpin->setValue(100);
        // `onSample` is checked on every signal because a test may leave it empty; the lambda runs
        // inside the recording loop, since START RECORD returns only when the recording has ended.
        QObject::connect(&recorder(), &gui::RecorderController::sampleRecorded, [this](quint32 n) {
            if (onSample)
                onSample(n);
        });
    }

    gui::Ui::RecorderPage& rec() { return window->recorderPage()->ui(); }
    gui::RecorderController& recorder() { return controller->recorder(); }
    // Counts newline characters in the recorded file, or -1 when it cannot be opened; the DAT
    // tests expect seven lines ahead of the sample rows, e.g. 7 + 3 = 10 for three samples.
    int fileLines()
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? static_cast<int>(f.readAll().count('\n')) : -1;
    }
    // The message's text colour: red (FF0000) after STOP, blue (0066FF) after a completed
    // recording.
    QColor messageColour() { return rec().recorderMessage->palette().color(QPalette::WindowText); }

    // The file the current test expects; the CSV test reassigns it when the type changes the
    // extension.
    QString path;
    // Called with the number of the sample just recorded; a test sets it before pressing START
    // RECORD.
    std::function<void(quint32)> onSample;
};

TEST_F(RecorderPageTest, StopRecordInTheMiddleKeepsTheRowsAndRefusesRequests)
{
    auto& m = window->ui();
    bool dimmed = false;
    onSample = [&](quint32 n) {
        if (n != 3)
            return;
        // Taken once, at sample 3, while the loop still runs: every order button must be dimmed
        // then.
        dimmed = !m.runButton->isEnabled() && !m.videoButton->isEnabled() && !rec().startRecordButton->isEnabled() &&
                 !window->evaluationPage()->ui().teachButton->isEnabled();
        m.sendButton->click(); // RAM: refused, no flag kept for a later loop
        m.resetButton->click();
        // Called directly, bypassing the dimmed RUN button, to show the controller itself refuses
        // a second loop.
        controller->transfer().RunTransfer(); // refused: the recording is a loop on the stack
        rec().stopRecordButton->click();
    };
    rec().startRecordButton->click(); // returns when the recording has ended
    EXPECT_TRUE(dimmed);
    EXPECT_EQ(recorder().lastRecording()->samples(), 3u);
    // STOP after the third sample keeps that third row: 7 header lines + 3 rows.
    EXPECT_EQ(fileLines(), 7 + 3);
    EXPECT_EQ(rec().recorderMessage->text(), QStringLiteral("DATA-RECORDER STOPPED!"));
    EXPECT_EQ(messageColour(), QColor(0xFF, 0x00, 0x00));
    EXPECT_EQ(m.statusLine->text(), QStringLiteral("Data-Recorder stopped!"));
    EXPECT_EQ(rec().sampleCounterDisplay->value(), 3);
    EXPECT_EQ(session->TransferState(), 1);
    // Both flags must stay false, or the pressed SEND and RESET would fire at the next RUN.
    EXPECT_FALSE(session->transfer.SendPending) << "the recorder serves no request: none is parked";
    EXPECT_FALSE(session->transfer.ResetPending);
    EXPECT_TRUE(m.runButton->isEnabled() && m.videoButton->isEnabled() && rec().startRecordButton->isEnabled());
    EXPECT_FALSE(rec().startDateDisplay->text().isEmpty());
    // Only the length is checked, so any eight-character time text passes.
    EXPECT_EQ(rec().startTimeDisplay->text().size(), 8);
}

TEST_F(RecorderPageTest, OrdersPressedDuringARecordingAreRefusedNotParked)
{
    // Every order to the sensor pressed while the recorder runs: refused at once with the
    // busy text; nothing is sent, nothing waits for a later RUN.
    auto& m = window->ui();
    auto& steps = window->calibStepsPage()->ui();
    // Every order byte the simulator handled, in order; the difference around each press counts
    // what that press sent.
    std::vector<uint8_t> orders;
    QObject::connect(sim.get(), &sim::Simulator::requestHandled,
                     [&](quint8 order, quint64) { orders.push_back(order); });
    // Each case names the press for `SCOPED_TRACE` and performs it the way the user or controller
    // would.
    struct Case {
        const char* name;
        std::function<void()> press;
    };
    const Case cases[] = {
        {"SEND", [&] { m.sendButton->click(); }},
        {"GET", [&] { m.getButton->click(); }},
        {"RESET", [&] { m.resetButton->click(); }},
        {"TEACH", [&] { controller->panel().teachCommit(); }},
        {"REFRESH VIDEO-THD",
         [&] {
             // Answers the confirmation this commit asks, so the press reaches the busy refusal
             // instead of waiting on an unanswered prompt.
             popups.queueConfirm(1);
             controller->params().saveThresholdCommit();
         }},
        {"calibration step 1", [&] { steps.step1Check->click(); }},
        {"WRITE-XF", [&] { controller->calibration().writeXfCommit(); }},
        {"DISCARD", [&] { controller->calibration().discardCommit(); }},
    };
    struct Outcome {
        std::string name;
        QString status;
        std::size_t ordersSent = 0;
    };
    std::vector<Outcome> outcomes;
    onSample = [&](quint32 n) {
        // All eight presses happen within one callback at sample 2, while the recorder still runs,
        // then STOP ends it.
        if (n != 2)
            return;
        for (const Case& c : cases) {
            const std::size_t before = orders.size();
            c.press();
            outcomes.push_back({c.name, m.statusLine->text(), orders.size() - before});
        }
        rec().stopRecordButton->click();
    };
    rec().startRecordButton->click();
    // Fewer outcomes would mean the callback never reached sample 2.
    ASSERT_EQ(outcomes.size(), std::size(cases));
    for (const Outcome& o : outcomes) {
        SCOPED_TRACE(o.name);
        EXPECT_EQ(o.status, QString::fromLatin1(gui::kRecorderBusyText));
        EXPECT_EQ(o.ordersSent, 0u);
    }
    const auto& t = session->transfer;
    // Any of these flags set would be an order parked for a later loop.
    EXPECT_FALSE(t.SendPending || t.GetPending || t.TeachPending || t.ResetPending || t.CalibSavePending ||
                 t.CalibStartPending || t.CalibStopPending);
    // The checkbox stays unchecked: the click did not begin calibration step 1.
    EXPECT_FALSE(steps.step1Check->isChecked()) << "the step did not begin";

    // Nothing was parked: the next RUN asks for measurements only.
    orders.clear();
    // After clearing, every order of three RUN frames must be a measurement request; a parked
    // order would show up here as another byte.
    runFrames(3);
    ASSERT_FALSE(orders.empty());
    for (const uint8_t order : orders)
        EXPECT_EQ(order, link::kOrderMeasurement);
}

TEST_F(RecorderPageTest, StartRecordDuringRunOrVideoSaysWhyInTheStatusLine)
{
    // The running loop writes its own texts into the status line many times a second: the
    // reason START RECORD cannot act stays there all the same, and nothing is recorded.
    auto& m = window->ui();
    const QString why = QString::fromLatin1(gui::kRecorderLoopRunningText);
    struct Case {
        const char* name;
        std::function<void()> loop;
    };
    const Case cases[] = {
        {"RUN", [&] { controller->transfer().RunTransfer(); }},
        {"VIDEO", [&] { controller->transfer().VideoTransfer(); }},
    };
    // Each case runs its loop once; the loop blocks until the handler calls `stopCommit`.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QElapsedTimer sincePress;
        QStringList shown; // the status line at every frame within the notice's time
        int framesAfter = 0;
        bool stopped = false;
        auto conn = QObject::connect(&controller->transfer(), &gui::TransferLoops::frameShown, [&] {
            // An invalid timer marks the first frame: START RECORD is pressed there, inside the
            // running loop, and the clock starts.
            if (!sincePress.isValid()) {
                rec().startRecordButton->click(); // refused at once, inside the loop
                sincePress.start();
                return;
            }
            // Only frames well inside the notice's time are sampled; the 500 ms margin keeps
            // frames near its expiry from counting.
            if (sincePress.elapsed() < gui::kNoticeMs - 500)
                shown << m.statusLine->text();
            // Many of the loop's own presentations later (RUN shows a frame every 20 ms).
            if (++framesAfter >= 3 && sincePress.elapsed() >= 200 && !stopped) {
                // `stopped` makes sure `stopCommit` is called once, though frames may still arrive
                // before the loop ends.
                stopped = true;
                controller->transfer().stopCommit();
            }
        });
        c.loop();
        QObject::disconnect(conn);
        ASSERT_FALSE(shown.isEmpty());
        // Every sampled status text must be the reason, so no frame of the loop overwrote it.
        EXPECT_EQ(shown.count(why), shown.size()) << shown.join(QLatin1Char('|')).toStdString();
        EXPECT_FALSE(recorder().recording());
        // The fixture's file was never written, so its absence proves no recording began.
        EXPECT_FALSE(QFile::exists(path)) << "no recording was begun";
        EXPECT_EQ(m.statusLine->text(), QStringLiteral("Data-Transfer Stopped!")) << "the loop's end replaces it";
    }
}

TEST_F(RecorderPageTest, CompletedRecordingShowsItsEndTexts)
{
    rec().sampleCountSpin->setValue(4);
    rec().startRecordButton->click();
    EXPECT_EQ(fileLines(), 7 + 4);
    EXPECT_EQ(rec().recorderMessage->text(), QStringLiteral("DATA-RECORDER COMPLETED!"));
    EXPECT_EQ(messageColour(), QColor(0x00, 0x66, 0xFF));
    EXPECT_EQ(window->ui().statusLine->text(), QStringLiteral("Data-Recorder completed successfully!"));
    EXPECT_EQ(rec().sampleCounterDisplay->value(), 4);
    // 2000 is the simulator's E-LEFT, the same value the CSV rows carry in their third column.
    EXPECT_EQ(window->ui().eLeftDisplay->value(), 2000) << "each sample is shown like any measurement";
}

TEST_F(RecorderPageTest, TriggeredRecordingLightsTheIn0LampPerFrame)
{
    // Simulator RAM, session parameters and ring all set to mode 1, so the page and the sensor
    // agree and the loop waits for trigger frames.
    sim->model().ram()[measure::kRs232Mode] = 1;
    session->data.ParameterRecord[measure::kRs232Mode] = 1;
    rec().rs232ModeRing->setCurrentIndex(1);
    rec().sampleCountSpin->setValue(5);
    QTimer trigger;
    QObject::connect(&trigger, &QTimer::timeout, [this] { sim->sendTriggerFrame(); });
    // A trigger frame every 15 ms keeps the IN0 lamp lit from one frame to the next.
    trigger.start(15);
    int litAtSample = 0;
    onSample = [&](quint32) {
        if (window->ui().in0Lamp->isOn())
            ++litAtSample; // still lit from the frame before, 15 ms ago
    };
    rec().startRecordButton->click();
    trigger.stop();
    EXPECT_EQ(fileLines(), 7 + 5);
    // Five samples, four lit: the first sample has no earlier frame of the recording to leave the
    // lamp on.
    EXPECT_EQ(litAtSample, 4) << "lit at every sample after the first";
    EXPECT_FALSE(window->ui().in0Lamp->isOn()) << "off at the end";
    EXPECT_EQ(rec().recorderMessage->text(), QStringLiteral("DATA-RECORDER COMPLETED!"));
}

TEST_F(RecorderPageTest, ATriggeredRecordingStartsWithNoFrameThatWaitedBeforeStart)
{
    // The sensor sent frames while nobody recorded; START records only what follows.
    sim->model().ram()[measure::kRs232Mode] = 1;
    session->data.ParameterRecord[measure::kRs232Mode] = 1;
    rec().rs232ModeRing->setCurrentIndex(1);
    rec().sampleCountSpin->setValue(3);
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(sim->sendTriggerFrame());
    // Lets the ten frames reach the program before START, so they wait unread.
    session->link.delayWithEvents(300);
    QTimer trigger;
    QObject::connect(&trigger, &QTimer::timeout, [this] { sim->sendTriggerFrame(); });
    trigger.start(100);
    QElapsedTimer t;
    t.start();
    rec().startRecordButton->click();
    trigger.stop();
    EXPECT_EQ(fileLines(), 7 + 3);
    // Trigger frames come every 100 ms, so three fresh frames take about 300 ms; counting the ten
    // stale ones would finish almost at once, well under 250.
    EXPECT_GE(t.elapsed(), 250) << "three frames sent after START take three timer ticks";
}

TEST_F(RecorderPageTest, AModeOnThePageThatWasNotSentIsSaidAtStart)
{
    // The sensor got mode 0; the ring shows mode 1 (not sent): the loop polls, and the
    // message says why it is not waiting for trigger frames.
    rec().rs232ModeRing->setCurrentIndex(1);
    // The sensor still has mode 0 while the ring shows 1, which is the mismatch the message must
    // report.
    ASSERT_EQ(session->data.ParameterRecord[measure::kRs232Mode], 0);
    rec().sampleCountSpin->setValue(3);
    QStringList shown;
    onSample = [&](quint32) { shown << rec().recorderMessage->text(); };
    // The ring's mode 1 gives the header no interval; the loop polls by the field value.
    rec().intervalSpin->setValue(0.1);
    rec().startRecordButton->click();
    ASSERT_FALSE(shown.isEmpty());
    for (const QString& text : shown)
        EXPECT_EQ(text, QString::fromLatin1(gui::kModeNotSentText));
    EXPECT_EQ(rec().recorderMessage->text(), QStringLiteral("DATA-RECORDER COMPLETED!"));

    // Ring and sensor agree: the loop's own messages.
    rec().rs232ModeRing->setCurrentIndex(0);
    shown.clear();
    // The first recording left `test.dat` behind, so START now asks to overwrite it; 1 answers
    // yes.
    popups.queueConfirm(1); // overwrite the first recording
    rec().startRecordButton->click();
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_FALSE(shown.contains(QString::fromLatin1(gui::kModeNotSentText)));
}

TEST_F(RecorderPageTest, ClosingTheWindowEndsTheRecordingAsStopped)
{
    window->show();
    onSample = [&](quint32 n) {
        // Closing the window mid-recording must end it like STOP, keeping the three rows written.
        if (n == 3)
            window->close();
    };
    rec().startRecordButton->click();
    EXPECT_EQ(recorder().lastRecording()->samples(), 3u);
    EXPECT_EQ(fileLines(), 7 + 3);
    EXPECT_EQ(rec().recorderMessage->text(), QStringLiteral("DATA-RECORDER STOPPED!"));
    EXPECT_EQ(session->TransferState(), 1);
}

TEST_F(RecorderPageTest, OverwriteDeclinedLeavesTheFileUnchanged)
{
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me\n");
    }
    // 0 declines the overwrite question, so no recording is made and the file keeps its bytes.
    popups.queueConfirm(0);
    rec().startRecordButton->click();
    ASSERT_EQ(popups.prompts().size(), 1u);
    EXPECT_EQ(popups.prompts()[0].title, QStringLiteral("ATTENTION !"));
    EXPECT_EQ(popups.prompts()[0].text, QStringLiteral("File already exist - overwrite ?"));
    EXPECT_EQ(recorder().lastRecording(), nullptr);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("keep me\n"));
    EXPECT_TRUE(rec().startRecordButton->isEnabled());
}

TEST_F(RecorderPageTest, FileButtonAsksBeforeDeletingAnExistingFile)
{
    const QString other = home.filePath(QStringLiteral("other.dat"));
    {
        QFile f(other);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // The page shows the current path, so a declined deletion can be checked as unchanged.
    rec().recorderPathText->setPlainText(path);
    popups.queueFile(1, other);
    popups.queueConfirm(0);
    rec().recFileButton->click();
    EXPECT_EQ(session->RecorderPath, path) << "declined: the previous file stays";
    EXPECT_EQ(rec().recorderPathText->toPlainText(), path);
    EXPECT_TRUE(QFile::exists(other));
    // File dialog and overwrite question; after the accepting round and the new name below the
    // total reaches 2 + 2 + 1 = 5.
    ASSERT_EQ(popups.prompts().size(), 2u);
    EXPECT_EQ(popups.prompts()[0].request.title, QStringLiteral("K-VOX-Series Recorder-File:"));
    EXPECT_EQ(popups.prompts()[0].request.filter, QStringLiteral("*.dat"));
    EXPECT_EQ(popups.prompts()[0].request.defaultName, QStringLiteral("RECORD.DAT"));
    EXPECT_EQ(popups.prompts()[1].text, QStringLiteral("Output-File already exist! - Overwrite ?"));
    EXPECT_EQ(popups.prompts()[1].title, QStringLiteral("ATTENTION!"));

    popups.queueFile(1, other);
    popups.queueConfirm(1);
    rec().recFileButton->click();
    EXPECT_EQ(session->RecorderPath, other);
    EXPECT_EQ(rec().recorderPathText->toPlainText(), other);
    EXPECT_FALSE(QFile::exists(other));

    const QString fresh = home.filePath(QStringLiteral("new.dat"));
    popups.queueFile(2, fresh);
    rec().recFileButton->click();
    EXPECT_EQ(session->RecorderPath, fresh);
    EXPECT_EQ(popups.prompts().size(), 5u) << "no question for a new name";
    // Every answer queued for this test was used, so no prompt was skipped.
    EXPECT_EQ(popups.unansweredCount(), 0);
}

TEST_F(RecorderPageTest, ModeRingRulesDurationEstimateAndHelp)
{
    struct Case {
        int mode;
        bool interval, samples, start;
    };
    // Modes 2 and 3 dim all three controls, mode 1 only the interval; the list ends with mode 0 so
    // the spins below are enabled.
    for (const Case c : {Case{2, false, false, false}, Case{1, false, true, true}, Case{3, false, false, false},
                         Case{0, true, true, true}}) {
        rec().rs232ModeRing->setCurrentIndex(c.mode);
        EXPECT_EQ(rec().intervalSpin->isEnabled(), c.interval) << c.mode;
        EXPECT_EQ(rec().sampleCountSpin->isEnabled(), c.samples) << c.mode;
        EXPECT_EQ(rec().startRecordButton->isEnabled(), c.start) << c.mode;
    }
    rec().sampleCountSpin->setValue(100);
    rec().intervalSpin->setValue(0.5);
    // 100 samples × 0.5 s = 50 s, under a minute, so minutes read 0.
    EXPECT_EQ(rec().durationSecondsDisplay->value(), 50);
    EXPECT_EQ(rec().durationMinutesDisplay->value(), 0);
    rec().sampleCountSpin->setValue(32000); // at the maximum the estimate is left as it was
    EXPECT_EQ(rec().durationSecondsDisplay->value(), 50);

    window->show();
    // A right-click at (2, 2) is sent straight to each control; the window is shown so the help
    // panel can be visible.
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(2, 2), QPoint(2, 2));
    QCoreApplication::sendEvent(rec().rs232ModeRing, &click);
    EXPECT_TRUE(window->helpPanel()->isVisible());
    EXPECT_TRUE(window->helpPanel()->text().startsWith(QStringLiteral("RS-232-MODE for meas-data output:\n")));
    QCoreApplication::sendEvent(rec().intervalSpin, &click);
    EXPECT_TRUE(window->helpPanel()->text().startsWith(QStringLiteral("TIME-INTERVAL [0.1 ..3600] sec:\n")));
}

// The file type choice: CSV writes the spreadsheet form of `kvoxdx-cli record --format csv`
// (the same core writer), the file name and the file dialog follow the type.
TEST_F(RecorderPageTest, CsvFileTypeWritesTheSpreadsheetForm)
{
    ASSERT_EQ(rec().fileTypeRing->count(), 2);
    EXPECT_EQ(rec().fileTypeRing->currentText(), QStringLiteral("DAT"));
    // Choosing CSV renames the recorder path's extension: `test.dat` becomes `test.csv`, and the
    // test follows it.
    rec().fileTypeRing->setCurrentIndex(1);
    EXPECT_EQ(rec().fileTypeRing->currentText(), QStringLiteral("CSV"));
    path = home.filePath(QStringLiteral("test.csv"));
    EXPECT_EQ(session->RecorderPath, path) << "the name follows the type";
    EXPECT_EQ(rec().recorderPathText->toPlainText(), path);

    rec().sampleCountSpin->setValue(3);
    rec().startRecordButton->click();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    // Splitting on newline leaves an empty last element after the final CR LF: 1 header + 3 rows +
    // 1.
    ASSERT_EQ(lines.size(), 1 + 3 + 1) << "header, three rows, nothing after the last CR LF";
    EXPECT_EQ(lines[0] + '\n', recorder::csvHeader());
    static const QRegularExpression row(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z,(\\d),2000,3000(,-?\\d+){15}\\r$"));
    for (int i = 1; i <= 3; ++i) {
        const auto m = row.match(QString::fromLatin1(lines[i]));
        ASSERT_TRUE(m.hasMatch()) << lines[i].toStdString();
        // The captured number must equal the row, 1 to 3.
        EXPECT_EQ(m.captured(1).toInt(), i);
    }
    EXPECT_TRUE(lines[4].isEmpty());

    popups.queueFile(2, home.filePath(QStringLiteral("next.csv")));
    rec().recFileButton->click();
    ASSERT_FALSE(popups.prompts().empty());
    EXPECT_EQ(popups.prompts().back().request.filter, QStringLiteral("*.csv"));
    EXPECT_EQ(popups.prompts().back().request.defaultName, QStringLiteral("RECORD.CSV"));
    rec().fileTypeRing->setCurrentIndex(0);
    // Switching back to DAT renames the chosen `next.csv` to `next.dat`.
    EXPECT_EQ(session->RecorderPath, home.filePath(QStringLiteral("next.dat")));

    window->show();
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(2, 2), QPoint(2, 2));
    QCoreApplication::sendEvent(rec().fileTypeRing, &click);
    EXPECT_TRUE(window->helpPanel()->isVisible());
    EXPECT_TRUE(window->helpPanel()->text().startsWith(QStringLiteral("FILE TYPE of the recording:\n")));
}

// The file button deletes a chosen existing file only when it is a regular file.
TEST_F(RecorderPageTest, FileButtonNeverDeletesWhatIsNotARegularFile)
{
#ifdef _WIN32
    GTEST_SKIP() << "a FIFO is a Unix file type: the case needs one in the chosen file's place";
#else
    const QString fifo = home.filePath(QStringLiteral("fifo.dat"));
    // A FIFO stands where the chosen file would be, so the deletion must refuse it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    popups.queueFile(1, fifo);
    popups.queueConfirm(1);
    rec().recFileButton->click();
    EXPECT_EQ(window->ui().statusLine->text(),
              QStringLiteral("Recorder file not deleted: not a regular file: ") + fifo);
    // Refused: the recorder path stays the fixture's file.
    EXPECT_EQ(session->RecorderPath, path);
    struct stat st {};
    // `lstat` inspects the entry itself, showing the FIFO still exists as a FIFO after the refused
    // deletion.
    ASSERT_EQ(::lstat(QFile::encodeName(fifo).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
#endif
}

} // namespace
