#include "app/QuietIdentification.h"

#include "app/Session.h"

namespace kvox::app {

QuietIdentification::QuietIdentification(Session& session, std::function<void(const QString&)> message)
    : m_session(session)
    , m_message(std::move(message))
{
}

void QuietIdentification::messagePopup(const QString& title, const QString& text)
{
    if (m_message)
        m_message(title + QStringLiteral(": ") + QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')));
}

void QuietIdentification::getParameterFrameRam()
{
    m_session.commands.readParameterFrame(false);
}

} // namespace kvox::app
