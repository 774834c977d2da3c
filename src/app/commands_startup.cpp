#include <utility>

#include "core/addresses.h"
#include "app/app_main.h"
#include "app/commands.h"
#include "app/layout_window.h"
#include "core/window_services.h"
#include "core/workers.h"
#include "query/web_access.h"
#include "update/remote_parameters.h"

namespace quorvane {

void bindStartupCommands(LayoutWindow& window) {
  window.bind(Ctl::时钟_网站配置, Event::Tick, [] {
    // Fires once: the first tick stops the timer.
    services().setTimerPeriod(Ctl::时钟_网站配置, 0);
    Startup_ReadRemoteParameters(Main_ShowReady);
  });
}

void loadViewerPages() {
  const Addresses a = addresses();
  // One worker for the three pages; a page that cannot be fetched leaves its viewer empty.
  startWorker([a] {
    const std::pair<Ctl, std::string> pages[] = {
        {Ctl::超文本浏览框3, a.news}, {Ctl::超文本浏览框1, a.product1}, {Ctl::超文本浏览框2, a.product2}};
    for (const auto& [viewer, address] : pages) {
      WebRequest request;
      request.address = address;
      request.decoding = kDecodeUtf8;
      const WebAnswer answer = Web_Fetch(request);
      if (answer.ok) services().setHtml(viewer, answer.body);
    }
  });
}

}  // namespace quorvane
