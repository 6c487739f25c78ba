// The drive parameter lines and the calendar text.
#include "common/drive_report.h"

#include <cstdio>

#include "base/address_text.h"
#include "platform/console/console.h"

// Prints a drive's geometry and total sector count to the console, or one fallback line when the
// figures are null or total 0, and formats a time as calendar text. The two functions share no
// state.
bool report_drive_geometry(GeometryFrame frame, const DriveFigures* figures) {
  const char* before = frame.break_before ? "\n" : "";
  if (figures == nullptr || figures->total_sectors == 0) {
    con::printf("%s拡張INT 13hで総セクター数を取得できません。\n", before);
    return false;
  }
  con::printf("%s拡張INT 13hから見えるパラメータ:%uCYL-%uHED-%uSEC\n", before, figures->cylinders,
              figures->heads, figures->sectors_per_track);
  con::printf("総物理セクター数：%llXh\n%s", lba_arg(figures->total_sectors),
              frame.blank_after ? "\n" : "");
  return true;
}

std::string calendar_text(std::time_t when) {
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm t{};
  localtime_r(&when, &t);
  char text[64];
  // The fixed name tables keep the text English, where strftime's %a and %b would follow the
  // locale. tm_year counts from 1900, so 124 prints as 2024.
  std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %d\n", days[t.tm_wday % 7],
                months[t.tm_mon % 12], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900);
  return text;
}
