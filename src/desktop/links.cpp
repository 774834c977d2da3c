#include "desktop/links.h"

#include <ctime>

#include "core/addresses.h"
#include "core/clock.h"
#include "core/window_services.h"

namespace quorvane {

int dayOfMonth(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  return local.tm_mday;
}

const std::string& contactAddress(int button, int day) {
  // The two buttons swap pages from one day to the next, so the load is shared.
  const bool oddDay = day % 2 != 0;
  const bool first = button == 1 ? oddDay : !oddDay;
  return first ? addresses().chat1 : addresses().chat2;
}

void Link_Help() { services().openUrl(addresses().help); }

void Link_Contact1() { services().openUrl(contactAddress(1, dayOfMonth(clockNow()))); }

void Link_Contact2() { services().openUrl(contactAddress(2, dayOfMonth(clockNow()))); }

void Link_Contact3() { services().openUrl(addresses().chat3); }

void openDownloadPage() { services().openUrl(addresses().product1); }

void openProductPage(int line) { services().openUrl(line == 2 ? addresses().product2 : addresses().product1); }

}  // namespace quorvane
