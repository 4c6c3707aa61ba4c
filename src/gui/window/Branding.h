#pragma once
// The program's fixed texts.

namespace kvox::gui {

inline constexpr const char* kProductName = "K-VOX-DX-Zudar";
inline constexpr const char* kPanelTitle = "K-VOX-DX-Series CONTROL-PANEL";
inline constexpr const char* kBuildString = "Build: V4.1.0  15/Oct/2015";
/// Reverse-DNS id of the desktop entry, the AppStream metainfo and the icon.
inline constexpr const char* kDesktopId = "org.kvoxdx.ControlPanel";
/// The identification text shown until a sensor has been identified.
inline constexpr const char* kProgramIdText = "V4.1";

} // namespace kvox::gui
