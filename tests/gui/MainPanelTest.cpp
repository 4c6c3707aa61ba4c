// The main panel's controls without a running loop: memory target radio buttons, the
// limits of E-BEG and E-END, the mm/pixel switch redrawing the video graph, the raw toggle,
// the help popups at their places, and SEND and GET with a parameter file (round trip,
// overwrite question, cancelled dialog, unreadable file, failed write).

#include "TransferFixture.h"

#include "files/ParameterFile.h"
#include "gui/window/HelpPanel.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QSpinBox>
#include <QTemporaryDir>

using namespace kvox;
using namespace kvox::gui;
using kvox::test::TransferFixture;
using kvox::test::Transport;

class MainPanel : public TransferFixture {
protected:
    void SetUp() override { start(Transport::Tcp); }
};

TEST_F(MainPanel, MemoryRadioButtonsKeepOneTarget)
{
    auto& ui = window->ui();
    struct Step {
        QRadioButton* clicked;
        int32_t target;
    };
    const Step steps[] = {{ui.eepromRadio, app::kTargetEeprom},
                          {ui.fileRadio, app::kTargetFile},
                          {ui.fileRadio, app::kTargetFile},
                          {ui.ramRadio, app::kTargetRam}};
    for (const Step& s : steps) {
        s.clicked->click();
        EXPECT_EQ(session->MemoryTarget, s.target);
        const int on = ui.ramRadio->isChecked() + ui.eepromRadio->isChecked() + ui.fileRadio->isChecked();
        EXPECT_EQ(on, 1);
    }
    // The active button switched off by the program: RAM becomes the target and is shown on.
    ui.eepromRadio->click();
    ui.eepromRadio->setAutoExclusive(false);
    ui.eepromRadio->setChecked(false);
    ui.eepromRadio->setAutoExclusive(true);
    EXPECT_EQ(session->MemoryTarget, app::kTargetRam);
    EXPECT_TRUE(ui.ramRadio->isChecked());
}

TEST_F(MainPanel, EdgeInputsAreLimitedToTheEvaluationPixels)
{
    session->data.HardwareInfo.EvalPixelMin = 1;
    session->data.HardwareInfo.EvalPixelMax = 6144;
    struct Case {
        bool left;
        int entered;
        int shown;
        bool recordWritten;
    };
    const Case cases[] = {
        {true, 0, 1, true},  {true, 7000, 6143, true},  {true, 6144, 6144, false},
        {false, 0, 2, true}, {false, 7000, 6144, true}, {false, 300, 300, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.left ? "E-BEG " : "E-END ") << c.entered);
        auto& record = session->data.ParameterRecord;
        const auto field = c.left ? measure::kEvalBegin : measure::kEvalEnd;
        record[field] = 77;
        QSpinBox* spin = c.left ? window->ui().edgeLeftSpin : window->ui().edgeRightSpin;
        spin->setValue(c.entered == spin->value() ? c.entered + 1 : c.entered);
        spin->setValue(c.entered);
        EXPECT_EQ(spin->value(), c.shown);
        EXPECT_EQ(record[field], c.recordWritten ? c.shown : 77);
        EXPECT_DOUBLE_EQ(window->ui().linePositionGraph->graphCursor(c.left ? 2 : 3).x(), c.shown);
    }
}

TEST_F(MainPanel, MillimetreSwitchWhileIdleRedrawsTheVideoGraph)
{
    auto& ui = window->ui();
    ui.millimeterSwitch->setChecked(true);
    EXPECT_EQ(session->MillimetreMode, 1);
    EXPECT_EQ(loops->lastVideoPlot().x, session->model.VideoXMm.data());
    EXPECT_EQ(ui.videoGraph->axisRange(PlotWidget::Axis::X).max, session->model.RangeMm);
    EXPECT_EQ(ui.videoAxisCaption->text(), QStringLiteral("Linear-image-sensor [mm]"));
    EXPECT_EQ(ui.mainValueDisplay->decimals(), session->model.MmDecimals);

    ui.millimeterSwitch->setChecked(false);
    EXPECT_EQ(session->MillimetreMode, 0);
    EXPECT_EQ(loops->lastVideoPlot().x, session->model.VideoXPixel.data());
    EXPECT_EQ(ui.videoGraph->axisRange(PlotWidget::Axis::X).max, session->data.HardwareInfo.PixelCount);
    EXPECT_EQ(ui.videoAxisCaption->text(), QStringLiteral("linear-image-sensor [pixel]"));
    EXPECT_EQ(ui.mainValueDisplay->decimals(), 0);
}

TEST_F(MainPanel, RawToggleOnRebuildsTheFlatThresholds)
{
    auto& record = session->data.ParameterRecord;
    record[measure::kVideoThdFix] = 30;
    record[measure::kVideoThdAuto] = 60;
    const uint16_t fs = session->model.VideoFullScale;
    window->ui().rawToggle->setChecked(true);
    for (uint16_t v : session->video.FixedThresholdLine)
        ASSERT_EQ(v, fs * 30 / 100);
    for (uint16_t v : session->video.PreviewThresholdCurve)
        ASSERT_EQ(v, fs * 60 / 100);
    record[measure::kVideoThdFix] = 90;
    window->ui().rawToggle->setChecked(false);
    EXPECT_EQ(session->video.FixedThresholdLine[0], fs * 30 / 100) << "switching off changes nothing";
}

TEST_F(MainPanel, HelpPopupsOpenAtTheirPlaces)
{
    window->show();
    auto& ui = window->ui();
    struct Case {
        QWidget* control;
        const char* start;
        int dTop;
        int dLeft;
        int widths;
    };
    const Case cases[] = {
        {ui.runButton, "RUN-BUTTON:", 25, 5, 1},
        {ui.stopButton, "STOP-BUTTON:", 25, 5, 1},
        {ui.videoButton, "VIDEO-BUTTON:", 25, 5, 1},
        {ui.resetButton, "RESET-BUTTON:", 25, 5, 1},
        {ui.millimeterSwitch, "MM/PIXEL SWITCH:", 25, 5, 1},
        {ui.zoomToggle, "ZOOM-TOGGLE-BUTTON:", 25, 5, 1},
        {ui.sendButton, "SEND-BUTTON:", -25, 15, 1},
        {ui.getButton, "GET-BUTTON:", -45, 15, 1},
        {ui.edgeLeftSpin, "E-BEG:", 0, 5, 1},
        {ui.edgeRightSpin, "E-END:", 0, -200, -1},
        {ui.rollGraph, "ROLL-GRAPH-WINDOW:", 25, 25, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        ASSERT_TRUE(panel->showHelpFor(c.control));
        HelpPanel* help = window->helpPanel();
        EXPECT_TRUE(help->text().startsWith(QString::fromLatin1(c.start)));
        const QRect r = window->boundsInWindow(c.control);
        QPoint expected = window->mapToGlobal(QPoint(r.left() + c.widths * r.width() + c.dLeft, r.top() + c.dTop));
        // The panel keeps inside the window (the bottom buttons' help would stick out below
        // it), then inside the screen.
        const QRect inWindow(window->mapToGlobal(QPoint(0, 0)), window->size());
        expected.setX(std::max(inWindow.left(), std::min(expected.x(), inWindow.right() + 1 - help->width())));
        expected.setY(std::max(inWindow.top(), std::min(expected.y(), inWindow.bottom() + 1 - help->height())));
        EXPECT_TRUE(inWindow.contains(QRect(help->mapToGlobal(QPoint(0, 0)), help->size())));
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        expected.setX(std::clamp(expected.x(), area.left(), std::max(area.left(), area.right() - help->width() + 1)));
        expected.setY(std::clamp(expected.y(), area.top(), std::max(area.top(), area.bottom() - help->height() + 1)));
        EXPECT_EQ(help->mapToGlobal(QPoint(0, 0)), expected);
    }
    EXPECT_FALSE(panel->showHelpFor(ui.rawToggle)) << "the raw toggle has no help";
    // The video graph places its help by the roll graph's place.
    ASSERT_TRUE(panel->showHelpFor(ui.videoGraph));
    EXPECT_TRUE(window->helpPanel()->text().startsWith(QStringLiteral("VIDEO-GRAPH-WINDOW:")));
    const QRect roll = window->boundsInWindow(ui.rollGraph);
    EXPECT_EQ(window->helpPanel()->mapToGlobal(QPoint(0, 0)),
              window->mapToGlobal(QPoint(roll.left() + 25, roll.top() + 25)));
}

// --- parameter file through SEND and GET ------------------------------------------------------

class ParameterFileGui : public MainPanel {
protected:
    void SetUp() override
    {
        MainPanel::SetUp();
        ASSERT_TRUE(dir.isValid());
        window->ui().fileRadio->click();
    }
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    QTemporaryDir dir;
};

TEST_F(ParameterFileGui, RoundTripThroughSendAndGet)
{
    const QString file = path("set.ini");
    popups.queueFile(2, file);
    panel->sendPressed();
    panel->sendCommit();
    EXPECT_EQ(window->ui().statusLine->text(), QStringLiteral("Parameter saved to file!"));
    ASSERT_TRUE(QFileInfo::exists(file));
    EXPECT_TRUE(popups.prompts().size() == 1 && popups.prompts()[0].request.mode == FileDialogMode::Save);
    EXPECT_EQ(popups.prompts()[0].request.title, QStringLiteral("K-VOX-DX-Series Parameter-File"));
    EXPECT_EQ(popups.prompts()[0].request.defaultName, QStringLiteral("K-VOX-DXpara.ini"));

    // The file holds exactly the record as SEND took it from the controls.
    const measure::ParameterRecord saved = session->data.ParameterRecord;
    const calibration::CalibrationRecord savedCal = session->data.CalibrationRecord;
    measure::ParameterRecord fromFile{};
    calibration::CalibrationRecord calFromFile{};
    ASSERT_TRUE(files::loadParameterFile(fromFile, calFromFile, file).ok);
    EXPECT_EQ(fromFile, saved);
    EXPECT_EQ(calFromFile.UmSlopeX16384, savedCal.UmSlopeX16384);

    // GET reads it back over a changed record.
    session->data.ParameterRecord[measure::kPower] = static_cast<uint16_t>(saved[measure::kPower] + 1);
    session->data.CalibrationRecord.UmOffset = savedCal.UmOffset + 7;
    popups.queueFile(1, file);
    panel->getPressed();
    panel->getCommit();
    EXPECT_TRUE(texts.contains(QStringLiteral("Parameter read from file!")));
    EXPECT_EQ(session->data.ParameterRecord[measure::kPower], saved[measure::kPower]);
    EXPECT_EQ(session->data.CalibrationRecord.UmOffset, savedCal.UmOffset);
    EXPECT_FALSE(session->transfer.GetPending);
    EXPECT_EQ(popups.unansweredCount(), 0);
}

TEST_F(ParameterFileGui, ExistingFileIsOverwrittenOnlyOnYes)
{
    const QString file = path("old.ini");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old content\n");
    }
    struct Case {
        int answer;
        const char* status;
        bool replaced;
    };
    for (const Case& c : {Case{0, "Parameter not saved to file!", false}, Case{1, "Parameter saved to file!", true}}) {
        popups.queueFile(1, file);
        popups.queueConfirm(c.answer);
        panel->sendCommit();
        EXPECT_EQ(window->ui().statusLine->text(), QString::fromLatin1(c.status));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll().startsWith("old content"), !c.replaced);
        const auto& last = popups.prompts().back();
        EXPECT_EQ(last.title, QStringLiteral("ATTENTION!"));
        EXPECT_EQ(last.text, QStringLiteral("Parameter-File already exists - overwrite ?"));
    }
    EXPECT_EQ(popups.unansweredCount(), 0);
}

// A value that does not fit its field refuses the file and names the key in the connection
// log; values that fit get the checks on receipt as a GET from the sensor does.
TEST_F(ParameterFileGui, OutOfRangeValuesRefuseTheFileAndNameTheKeyInTheLog)
{
    QStringList log;
    QObject::connect(&session->link, &link::Link::logAppended, [&log](const QString& text) { log << text; });
    const QString file = path("hostile.ini");
    const auto put = [&file](const QByteArray& text) {
        QFile f(file);
        return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
    };
    ASSERT_TRUE(put("[PARAMETER]\nPower = 700\nTeach-Value = 2147483647\n"));
    const measure::ParameterRecord before = session->data.ParameterRecord;
    popups.queueFile(1, file);
    panel->getCommit();
    EXPECT_EQ(window->ui().statusLine->text(), QStringLiteral("Parameter not read from file!"));
    EXPECT_EQ(session->data.ParameterRecord, before);
    EXPECT_TRUE(log.contains(QStringLiteral("Parameter not read from file!\nOut of range: Teach-Value=2147483647\n")))
        << log.join(u'|').toStdString();

    ASSERT_TRUE(put("[PARAMETER]\nPower = 1200\nRS-232-Mode = 9\n"));
    popups.queueFile(1, file);
    panel->getCommit();
    EXPECT_EQ(window->ui().statusLine->text(), QStringLiteral("Parameter-frame received from file!"));
    EXPECT_EQ(session->data.ParameterRecord[measure::kPower], 500) << "above 1000 becomes 500";
    EXPECT_EQ(session->data.ParameterRecord[measure::kRs232Mode], 0) << "above 4 becomes 0";
    EXPECT_EQ(popups.unansweredCount(), 0);
}

TEST_F(ParameterFileGui, FailuresShowInTheStatusLineAndLeaveTheRecord)
{
    QFile garbage(path("garbage.ini"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("no keys here\n");
    garbage.close();

    struct Case {
        const char* name;
        bool send;
        int dialogResult;
        QString file;
        const char* status;
    };
    const Case cases[] = {
        {"send cancelled", true, 0, QString(), "Parameter saving to file failed!"},
        {"send dialog error", true, -1, QString(), "Parameter saving to file failed!"},
        {"send into a missing folder", true, 2, path("missing/sub/x.ini"), "Parameter saving to file failed!"},
        {"get cancelled", false, 0, QString(), "Parameter not read from file!"},
        {"get a file that is not there", false, 1, path("nothing.ini"), "Parameter not read from file!"},
        {"get a folder", false, 1, dir.path(), "Parameter not read from file!"},
        {"get a file without keys", false, 1, path("garbage.ini"), "Parameter not read from file!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        texts.clear();
        const measure::ParameterRecord before = session->data.ParameterRecord;
        popups.queueFile(c.dialogResult, c.file);
        if (c.send)
            panel->sendCommit();
        else
            panel->getCommit();
        EXPECT_EQ(window->ui().statusLine->text(), QString::fromLatin1(c.status));
        EXPECT_FALSE(texts.contains(QStringLiteral("Parameter-frame received from file!")));
        if (!c.send) {
            EXPECT_EQ(session->data.ParameterRecord, before);
        }
    }
    EXPECT_FALSE(QFileInfo::exists(path("missing/sub/x.ini")));
    EXPECT_EQ(popups.unansweredCount(), 0);
}
