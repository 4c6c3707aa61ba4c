#pragma once
// Start-up defaults of a session: the parameter and calibration records, the link,
// the operating state and deferred requests, the hardware information and the model
// values, the identification text and the video tables. Called once before the
// settings file and the command line are applied; the GUI adds its own part (branding,
// graphs, colours).

namespace kvox::app {

class Session;

void InitApplication(Session& session);

} // namespace kvox::app
