#include "HardwareInfoFileDialog.h"

#include "gui/window/MainWindow.h"
#include "gui/popups/Popups.h"
#include "app/Session.h"
#include "files/HardwareInfoExport.h"

namespace kvox::gui {

int GenerateHardwareInfoFile(app::Session& session, MainWindow& window, Popups& popups)
{
    auto& st = session.link.state().StatusText;
    auto show = [&] { window.ui().statusLine->setText(st.text()); };

    std::array<uint8_t, files::kHardwareBlockSize> block{};
    if (files::fetchHardwareBlock(session.commands, block) != 1) {
        show();
        return -1;
    }

    FileRequest request;
    request.title = QStringLiteral("Generate Hardware Info File");
    request.startDir = session.paths.projectDir;
    request.defaultName = QString::fromLatin1(files::kHardwareInfoFileName);
    request.filter = QStringLiteral("*.ini");
    request.mode = FileDialogMode::Save;
    request.restrictExtension = false;
    QString path;
    if (popups.fileSelectPopup(request, path) <= 0 || path.isEmpty()) {
        show();
        return 0;
    }

    const files::FileResult written = files::writeHardwareInfoFile(
        path, files::hardwareInfoContent(session.data, session.ProductName, session.BuildString, block));
    if (!written.ok) {
        st.set(written.statusText);
        window.ui().statusLine->setText(written.statusText + QLatin1Char(' ') + written.detail);
        window.ui().statusLine->setToolTip(written.detail);
        return -2;
    }
    show();
    return 1;
}

} // namespace kvox::gui
