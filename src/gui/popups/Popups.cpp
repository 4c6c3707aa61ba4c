#include "Popups.h"

#include <QFileInfo>

namespace kvox::gui {

int classifyChosenPath(const QString& path)
{
    if (path.isEmpty())
        return 0;
    return QFileInfo(path).isFile() ? 1 : 2;
}

} // namespace kvox::gui
