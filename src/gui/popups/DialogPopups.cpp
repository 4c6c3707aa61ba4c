#include "DialogPopups.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QRegularExpression>

namespace kvox::gui {

DialogPopups::DialogPopups(QWidget* parent)
    : m_parent(parent)
{
}

void DialogPopups::messagePopup(const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, m_parent);
    box.exec();
}

int DialogPopups::confirmPopup(const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, m_parent);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes ? 1 : 0;
}

QString dialogNameFilter(const QString& patterns)
{
    const QString p = patterns.trimmed();
    if (p.isEmpty())
        return QStringLiteral("All files (*)");
    QString list = p;
    list.replace(QLatin1Char(';'), QLatin1Char(' '));
    return QStringLiteral("Files (%1)").arg(list.simplified());
}

QString defaultSuffix(const QString& patterns)
{
    static const QRegularExpression first(QStringLiteral("^\\s*\\*\\.([A-Za-z0-9_]+)"));
    const QRegularExpressionMatch m = first.match(patterns);
    return m.hasMatch() ? m.captured(1) : QString();
}

int DialogPopups::fileSelectPopup(const FileRequest& request, QString& path)
{
    QFileDialog dialog(m_parent, request.title, request.startDir, dialogNameFilter(request.filter));
    const bool save = request.mode == FileDialogMode::Save;
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    // The callers ask their own overwrite question, with their own texts.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    if (request.restrictExtension)
        dialog.setDefaultSuffix(defaultSuffix(request.filter));
    if (!request.defaultName.isEmpty())
        dialog.selectFile(QDir(request.startDir).filePath(request.defaultName));
    if (dialog.exec() != QDialog::Accepted)
        return 0;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return 0;
    const QString absolute = QFileInfo(chosen.first()).absoluteFilePath();
    const int result = classifyChosenPath(absolute);
    if (result > 0)
        path = absolute;
    return result;
}

} // namespace kvox::gui
