#include "ParameterPresenter.h"

#include "MainWindow.h"
#include "Popups.h"
#include "app/Session.h"

namespace kvox::gui {

ParameterPresenter::ParameterPresenter(app::Session& session, MainWindow& window, Popups& popups, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_window(window)
    , m_popups(popups)
{
}

void ParameterPresenter::ControlsToParameters() {}
void ParameterPresenter::ShowParameters() {}
void ParameterPresenter::GetParameterFrame(int32_t) {}
void ParameterPresenter::SendParameterFrame(int32_t) {}

} // namespace kvox::gui
