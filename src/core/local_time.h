#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace quorvane {

// A moment as local time, written by a pattern: yyyy the year, MM/M the month,
// dd/d the day, HH/H the hour, mm the minute, ss the second (the doubled forms
// padded to two digits); every other character stands as it is.
// "yyyy-M-d H:mm:ss" gives 2013-11-9 8:05:09.
std::string formatLocalTime(std::chrono::system_clock::time_point t, std::string_view pattern);

}  // namespace quorvane
