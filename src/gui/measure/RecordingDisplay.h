#pragma once
// Interface: how controllers outside measure/ put a recorded file into the main panel's roll
// graph (implemented by `RecordingRollView`, which TransferLoops owns).
//
// GUI thread only.

#include "recorder/RecordingReader.h"

#include <QString>

namespace kvox::gui {

class RecordingDisplay {
public:
    virtual ~RecordingDisplay() = default;
    /// Shows `file` in the roll graph, whole, to be zoomed and scrolled, until the next RUN or
    /// VIDEO. False, with the reason in `why`, while RUN, VIDEO or a recording runs: the roll
    /// graph then stays as it is.
    virtual bool showRecording(recorder::RecordedFile file, QString* why) = 0;
};

} // namespace kvox::gui
