#include "TransferController.h"

#include "MainWindow.h"
#include "ParameterPresenter.h"
#include "Popups.h"
#include "app/Session.h"

namespace kvox::gui {

TransferController::TransferController(app::Session& session, MainWindow& window, Popups& popups,
                                       ParameterPresenter& parameters, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_window(window)
    , m_popups(popups)
    , m_parameters(parameters)
{
}

void TransferController::RunTransfer() {}
void TransferController::VideoTransfer() {}

} // namespace kvox::gui
