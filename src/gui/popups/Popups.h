#pragma once
// Popups: the one door through which the program asks the user something. The GUI calls
// these; core code never opens a dialog. Two implementations: DialogPopups (real Qt dialogs)
// and ScriptedPopups (answers from a queue, for tests).
//
//  - messagePopup(title, text): shows a message; returns when the user has read it.
//  - confirmPopup(title, text): a yes/no question; 1 = yes, 0 = no.
//  - fileSelectPopup(request, path): a file dialog. Result: 0 nothing chosen (cancelled),
//    1 an existing file was chosen, 2 a new (not yet existing) name was chosen, negative on
//    error. `path` receives the chosen absolute path for results 1 and 2 and is left
//    unchanged otherwise. The dialog never asks its own overwrite question; callers ask
//    theirs with confirmPopup when the result is 1.

#include <QString>

namespace kvox::gui {

enum class FileDialogMode { Open, Save };

struct FileRequest {
    QString title;       ///< window title, e.g. "K-VOX-DX-Series Parameter-File"
    QString startDir;    ///< directory shown first
    QString defaultName; ///< proposed file name, e.g. "K-VOX-DXpara.ini"
    QString filter;      ///< pattern(s), e.g. "*.ini"; "" = all files
    FileDialogMode mode = FileDialogMode::Open;
    bool restrictExtension = true; ///< a name typed without extension gets the filter's one
};

class Popups {
public:
    virtual ~Popups() = default;
    virtual void messagePopup(const QString& title, const QString& text) = 0;
    virtual int confirmPopup(const QString& title, const QString& text) = 0;
    virtual int fileSelectPopup(const FileRequest& request, QString& path) = 0;
};

/// Classifies a chosen path: 0 for an empty path, 1 for an existing file, 2 otherwise.
int classifyChosenPath(const QString& path);

} // namespace kvox::gui
