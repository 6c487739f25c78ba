// The drive parameter lines and the calendar text of the date lines.
#pragma once

#include <ctime>
#include <string>

#include "common/disk.h"

// How the parameter lines are framed: an empty line before them, and one after the total.
struct GeometryFrame {
  bool break_before = false;
  bool blank_after = false;
};
inline constexpr GeometryFrame frame_plain{};
inline constexpr GeometryFrame frame_break_before{true, false};
inline constexpr GeometryFrame frame_break_around{true, true};

// The parameter and total lines for a usable query, or the fallback line when `figures` is null
// or reports a total of 0. Returns true when the figures were usable.
bool report_drive_geometry(GeometryFrame frame, const DriveFigures* figures);

// The standard calendar text of a time of day, "%a %b %d %H:%M:%S %Y\n" with English day and
// month abbreviations whatever the locale, in local time.
std::string calendar_text(std::time_t when);
