#include "FileExport.h"

#include "Popups.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QSaveFile>

namespace kvox::gui {

QString ExportResult::statusText(const QString& name) const
{
    if (saved)
        return QStringLiteral("%1 saved to %2").arg(name, path);
    if (error.isEmpty())
        return QStringLiteral("%1 not saved!").arg(name);
    return QStringLiteral("%1 not saved: %2").arg(name, error);
}

ExportResult exportToFile(Popups& popups, const QString& startDir, const QString& defaultName,
                          const QByteArray& content)
{
    FileRequest request;
    request.title = QStringLiteral("K-VOX-DX-Series Export");
    request.startDir = startDir;
    request.defaultName = defaultName;
    const QString suffix = QFileInfo(defaultName).suffix();
    request.filter = suffix.isEmpty() ? QString() : QStringLiteral("*.") + suffix;
    request.mode = FileDialogMode::Save;

    ExportResult result;
    QString path;
    const int chosen = popups.fileSelectPopup(request, path);
    if (chosen <= 0)
        return result;
    if (chosen == 1 &&
        popups.confirmPopup(QStringLiteral("ATTENTION!"), QStringLiteral("File already exists - overwrite ?")) == 0)
        return result;

    QSaveFile file(path);
    bool ok = file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    if (ok)
        ok = file.commit();
    else
        file.cancelWriting();
    if (!ok) {
        result.error = file.errorString().isEmpty() ? QStringLiteral("cannot write the file") : file.errorString();
        return result;
    }
    result.saved = true;
    result.path = path;
    return result;
}

QByteArray pngBytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return {};
    return bytes;
}

} // namespace kvox::gui
