// Popups: the scripted implementation answers in order and records every prompt; the dialog
// implementation maps the real dialogs' outcomes onto the popup results.

#include "gui/popups/DialogPopups.h"
#include "gui/popups/ScriptedPopups.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using kvox::gui::DialogPopups;
using kvox::gui::FileDialogMode;
using kvox::gui::FileRequest;
using kvox::gui::ScriptedPopups;
using Kind = ScriptedPopups::Kind;

namespace {

FileRequest parameterFileRequest(FileDialogMode mode, const QString& dir = QStringLiteral("/tmp"))
{
    return {QStringLiteral("K-VOX-DX-Series Parameter-File"),
            dir,
            QStringLiteral("K-VOX-DXpara.ini"),
            QStringLiteral("*.ini"),
            mode,
            true};
}

TEST(ScriptedPopups, AnswersInOrderAndRecordsPrompts)
{
    ScriptedPopups popups;
    popups.queueFile(1, QStringLiteral("/data/existing.ini"));
    popups.queueConfirm(0);
    popups.queueFile(2, QStringLiteral("/data/new.ini"));
    popups.queueConfirm(1);

    QString path = QStringLiteral("unchanged");
    EXPECT_EQ(popups.fileSelectPopup(parameterFileRequest(FileDialogMode::Save), path), 1);
    EXPECT_EQ(path, QStringLiteral("/data/existing.ini"));
    EXPECT_EQ(popups.confirmPopup(QStringLiteral("ATTENTION!"),
                                  QStringLiteral("Parameter-File already exists - overwrite ?")),
              0);
    popups.messagePopup(QStringLiteral("Info"), QStringLiteral("No valid calibration file selected!"));
    EXPECT_EQ(popups.fileSelectPopup(parameterFileRequest(FileDialogMode::Open), path), 2);
    EXPECT_EQ(path, QStringLiteral("/data/new.ini"));
    EXPECT_EQ(popups.confirmPopup(QStringLiteral("ATTENTION!"), QStringLiteral("second")), 1);

    const auto& p = popups.prompts();
    ASSERT_EQ(p.size(), 5u);
    const Kind kinds[] = {Kind::FileSelect, Kind::Confirm, Kind::Message, Kind::FileSelect, Kind::Confirm};
    for (std::size_t i = 0; i < p.size(); ++i) {
        EXPECT_EQ(p[i].kind, kinds[i]) << i;
        EXPECT_TRUE(p[i].answered) << i;
    }
    EXPECT_EQ(p[0].request.defaultName, QStringLiteral("K-VOX-DXpara.ini"));
    EXPECT_EQ(p[0].request.mode, FileDialogMode::Save);
    EXPECT_EQ(p[3].request.mode, FileDialogMode::Open);
    EXPECT_EQ(p[1].title, QStringLiteral("ATTENTION!"));
    EXPECT_EQ(p[1].text, QStringLiteral("Parameter-File already exists - overwrite ?"));
    EXPECT_EQ(p[2].text, QStringLiteral("No valid calibration file selected!"));
    EXPECT_EQ(popups.pendingAnswers(), 0);
    EXPECT_EQ(popups.unansweredCount(), 0);
}

TEST(ScriptedPopups, MismatchGetsTheSafeAnswerAndKeepsTheQueue)
{
    ScriptedPopups popups;
    popups.queueFile(1, QStringLiteral("/data/a.ini"));
    EXPECT_EQ(popups.confirmPopup(QStringLiteral("ATTENTION!"), QStringLiteral("q")),
              0); // script expected a file prompt
    EXPECT_EQ(popups.unansweredCount(), 1);
    EXPECT_EQ(popups.pendingAnswers(), 1);

    QString path = QStringLiteral("before");
    EXPECT_EQ(popups.fileSelectPopup(parameterFileRequest(FileDialogMode::Open), path), 1);
    EXPECT_EQ(path, QStringLiteral("/data/a.ini"));

    EXPECT_EQ(popups.fileSelectPopup(parameterFileRequest(FileDialogMode::Open), path), 0); // queue empty
    EXPECT_EQ(path, QStringLiteral("/data/a.ini"));
    EXPECT_EQ(popups.unansweredCount(), 2);

    popups.queueFile(0, QStringLiteral("/ignored"));
    EXPECT_EQ(popups.fileSelectPopup(parameterFileRequest(FileDialogMode::Open), path), 0); // cancelled
    EXPECT_EQ(path, QStringLiteral("/data/a.ini"));

    popups.clear();
    EXPECT_TRUE(popups.prompts().empty());
}

TEST(DialogPopups, NameFilterAndSuffix)
{
    const struct {
        const char* patterns;
        const char* filter;
        const char* suffix;
    } cases[] = {
        {"*.ini", "Files (*.ini)", "ini"},
        {"*.dat", "Files (*.dat)", "dat"},
        {"*.dat;*.txt", "Files (*.dat *.txt)", "dat"},
        {"", "All files (*)", ""},
        {"*", "Files (*)", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kvox::gui::dialogNameFilter(QString::fromLatin1(c.patterns)), QString::fromLatin1(c.filter));
        EXPECT_EQ(kvox::gui::defaultSuffix(QString::fromLatin1(c.patterns)), QString::fromLatin1(c.suffix));
    }
}

TEST(DialogPopups, ClassifiesChosenPaths)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString existing = dir.filePath(QStringLiteral("RECORD.DAT"));
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_EQ(kvox::gui::classifyChosenPath(QString()), 0);
    EXPECT_EQ(kvox::gui::classifyChosenPath(existing), 1);
    EXPECT_EQ(kvox::gui::classifyChosenPath(dir.filePath(QStringLiteral("new.dat"))), 2);
    EXPECT_EQ(kvox::gui::classifyChosenPath(dir.path()), 2); // a directory is no existing file
}

/// Runs `act` on the first modal dialog of type T once it is open. A dialog that `act` left
/// open (an assertion in it failed and returned early) is rejected, so that the modal loop
/// ends and the test reports the failure instead of hanging.
template <typename T> void whenDialogOpens(std::function<void(T*)> act)
{
    auto* timer = new QTimer;
    int tries = 0;
    QObject::connect(timer, &QTimer::timeout, [timer, act, tries]() mutable {
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->deleteLater();
            timer->stop();
            const QPointer<T> open(dialog);
            act(dialog);
            if (open && open->isVisible()) {
                ADD_FAILURE() << "the dialog was left open; rejected";
                open->reject();
            }
        } else if (++tries > 500) { // never let a test hang on a dialog
            timer->deleteLater();
            timer->stop();
            if (QWidget* w = QApplication::activeModalWidget())
                w->close();
        }
    });
    timer->start(10);
}

class DialogPopupsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr); }
    DialogPopups popups;
};

TEST_F(DialogPopupsTest, ConfirmMapsYesAndNo)
{
    for (const auto& [button, expected] : {std::pair{QMessageBox::Yes, 1}, std::pair{QMessageBox::No, 0}}) {
        QString shownText;
        whenDialogOpens<QMessageBox>([&shownText, button](QMessageBox* box) {
            shownText = box->text();
            box->button(button)->click();
        });
        EXPECT_EQ(popups.confirmPopup(QStringLiteral("ATTENTION!"),
                                      QStringLiteral("Output-File already exist! - Overwrite ?")),
                  expected);
        EXPECT_EQ(shownText, QStringLiteral("Output-File already exist! - Overwrite ?"));
    }
}

TEST_F(DialogPopupsTest, FileSelectionResults)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString existing = dir.filePath(QStringLiteral("K-VOX-DXpara.ini"));
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();

    const struct {
        FileDialogMode mode;
        const char* typed; ///< nullptr: cancel the dialog
        int result;
        const char* expectedName;
    } cases[] = {
        {FileDialogMode::Save, "K-VOX-DXpara.ini", 1, "K-VOX-DXpara.ini"},
        {FileDialogMode::Save, "fresh.ini", 2, "fresh.ini"},
        {FileDialogMode::Save, "noext", 2, "noext.ini"}, // extension restricted to the filter
        {FileDialogMode::Open, "K-VOX-DXpara.ini", 1, "K-VOX-DXpara.ini"},
        {FileDialogMode::Save, nullptr, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed ? c.typed : "cancel");
        const char* typed = c.typed;
        const QString dirPath = dir.path();
        whenDialogOpens<QFileDialog>([typed, dirPath](QFileDialog* d) {
            if (!typed) {
                d->reject();
                return;
            }
            // Let the dialog finish loading the directory: it then selects the proposed name,
            // which is there. Then, once the dialog has handled what it queued for itself, type
            // the name into its file-name field as a user would.
            auto* view = d->findChild<QAbstractItemView*>(QStringLiteral("listView"));
            ASSERT_NE(view, nullptr);
            ASSERT_TRUE(QTest::qWaitFor(
                [view] { return view->selectionModel() && view->selectionModel()->hasSelection(); }, 10000));
            QCoreApplication::processEvents();
            auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(edit, nullptr);
            edit->setText(QString::fromLatin1(typed));
            QMetaObject::invokeMethod(d, "accept"); // protected in QFileDialog, but a slot
        });
        QString path = QStringLiteral("unchanged");
        EXPECT_EQ(popups.fileSelectPopup(parameterFileRequest(c.mode, dir.path()), path), c.result);
        const QString expectedPath = c.expectedName ? QDir(dir.path()).filePath(QString::fromLatin1(c.expectedName))
                                                    : QStringLiteral("unchanged");
        EXPECT_EQ(path, expectedPath);
    }
}

} // namespace
