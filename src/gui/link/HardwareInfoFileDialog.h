#pragma once
// GENERATE HW-INFO of the connection page: reads the hardware information block from the
// sensor (order 0xC2), asks where to store the file (proposed "HardwareInfoFile.ini" in
// the project folder; an existing file is replaced) and writes it. The file is written
// as a whole or not at all (an old file then stays as it was).
//
// Status line: "Transmission error [GENERATE HW-INFO-FILE]!" when the sensor did not
// answer (no dialog, no file); "Transmission [HW-INFO-FILE] successful!" when the file
// was written or the dialog cancelled; "Hardware info file not saved!" with the reason
// when the write failed. Callers run it only while no other exchange waits.

namespace kvox::app {
class Session;
}

namespace kvox::gui {

class MainWindow;
class Popups;

/// Result: 1 file written, 0 dialog cancelled, -1 transaction failed, -2 write failed.
int GenerateHardwareInfoFile(app::Session& session, MainWindow& window, Popups& popups);

} // namespace kvox::gui
