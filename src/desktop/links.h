#pragma once

#include <chrono>
#include <string>

namespace quorvane {

// The maker's pages opened in the browser.
void Link_Help();                // tray menu "使用帮助", 超级链接框1 and 超级链接框3
void Link_Contact1();            // 超级按钮_客服1: first chat page on odd days, second on even days
void Link_Contact2();            // 超级按钮_客服2: the other one
void Link_Contact3();            // 超级按钮_客服3: third chat page every day
void openDownloadPage();         // 超级链接框2: the page of the maker's other tool
void openProductPage(int line);  // tray menu: the maker's product lines 1 and 2

// Day of the month (1 to 31) of the given time in local time.
int dayOfMonth(std::chrono::system_clock::time_point when);

// The chat address button 1 or 2 opens on the given day of the month.
const std::string& contactAddress(int button, int day);

}  // namespace quorvane
