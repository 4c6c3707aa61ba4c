#pragma once
// Saving data out of the program (a graph as PNG, a table as CSV) to a file the user picks,
// the one way every export goes: the file dialog of `Popups` (title "K-VOX-DX-Series
// Export", the filter of the proposed name's extension, start folder as given), the
// "ATTENTION!" question before an existing file is overwritten, and the file written whole
// or not at all (QSaveFile). Talks to no sensor. GUI thread only.

#include <QByteArray>
#include <QString>

class QImage;

namespace kvox::gui {

class Popups;

struct ExportResult {
    bool saved = false;
    QString path;  ///< the file written
    QString error; ///< why it was not written; empty when the user cancelled

    /// The status line's text for `name` ("Roll graph"): "<name> saved to <path>",
    /// "<name> not saved!" (cancelled) or "<name> not saved: <error>".
    QString statusText(const QString& name) const;
};

/// Asks for a file (proposing `defaultName` in `startDir`) and writes `content` there.
ExportResult exportToFile(Popups& popups, const QString& startDir, const QString& defaultName,
                          const QByteArray& content);

/// The picture encoded as PNG; empty when it cannot be encoded (a null image).
QByteArray pngBytes(const QImage& image);

} // namespace kvox::gui
