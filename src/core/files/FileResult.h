#pragma once
// Outcome of one file operation: success flag, the status-line text for the user and a
// technical detail (the system's error text, the path) for the log or a tool tip.
// Core code never shows these itself; callers put `statusText` into the status line.

#include <QString>

namespace kvox::files {

struct FileResult {
    bool ok = false;
    QString statusText; ///< short text for the status line
    QString detail;     ///< why it failed (empty on success)

    explicit operator bool() const { return ok; }
};

} // namespace kvox::files
