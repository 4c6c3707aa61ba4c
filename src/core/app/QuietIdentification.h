#pragma once
// The identification's view for programs without a window (the command-line tool, the
// agent): nothing is shown or dimmed; a message popup becomes one line ("TITLE: text",
// line breaks as blanks) handed to `message`; the parameter frame is read from RAM.
// Runs on the thread of the session it identifies.

#include "app/Identification.h"

#include <QString>
#include <functional>

namespace kvox::app {

class Session;

class QuietIdentification : public IdentificationUi {
public:
    QuietIdentification(Session& session, std::function<void(const QString&)> message);
    void showConnectionPage() override {}
    void dimAcceptButton() override {}
    void LockSensorControls(uint16_t) override {}
    void messagePopup(const QString& title, const QString& text) override;
    void modelFitted(const hardware::ModelFit&) override {}
    void showCalibrationRecord() override {}
    void getParameterFrameRam() override;

private:
    Session& m_session;
    std::function<void(const QString&)> m_message;
};

} // namespace kvox::app
