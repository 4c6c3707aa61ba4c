#pragma once
// DialogPopups: Popups shown as QMessageBox and QFileDialog, modal to `parent`.

#include "gui/popups/Popups.h"

#include <QPointer>
#include <QWidget>

namespace kvox::gui {

class DialogPopups : public Popups {
public:
    explicit DialogPopups(QWidget* parent = nullptr);

    void messagePopup(const QString& title, const QString& text) override;
    int confirmPopup(const QString& title, const QString& text) override;
    int fileSelectPopup(const FileRequest& request, QString& path) override;

private:
    QPointer<QWidget> m_parent;
};

/// The name filter for QFileDialog built from a pattern list such as "*.ini" or
/// "*.dat;*.txt": "Files (*.ini)"; an empty pattern gives "All files (*)".
QString dialogNameFilter(const QString& patterns);
/// The default suffix of the first pattern ("*.ini" -> "ini"); "" when it has none.
QString defaultSuffix(const QString& patterns);

} // namespace kvox::gui
