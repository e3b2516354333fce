// The lines of surface-sim's output that other programs read (tavrel-tool
// render follows a session through them). With --timestamps each line starts
// with "[MS] ", the milliseconds since the surface started on the host clock.
#pragma once

namespace surface_sim {

// "tx 55 33 22 ff  BUTTON_A play": a frame sent, with its readable form.
inline constexpr char kSentPrefix[] = "tx ";
// "lamp A play on": one lamp that changed, after the line of its lamp byte.
inline constexpr char kLampPrefix[] = "lamp ";
// "say: TEXT": a script's own words, reached in its course.
inline constexpr char kSayPrefix[] = "say: ";
// Ends the first line with --timestamps: "...; times from host clock 1234.567 ms".
inline constexpr char kClockOriginText[] = "; times from host clock ";
// The script has started: the console greeted the surface.
inline constexpr char kConnectedText[] = "console connected";

}  // namespace surface_sim
