#pragma once

#include <chrono>
#include <functional>

namespace quorvane {

// The current time; tests replace it to fix dates (the contact-day rule, check times).
std::chrono::system_clock::time_point clockNow();
void setClockForTesting(std::function<std::chrono::system_clock::time_point()> now);  // empty: real clock

}  // namespace quorvane
