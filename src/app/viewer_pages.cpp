#include "app/viewer_pages.h"

#include <string>
#include <utility>

#include "app/builtin_help.h"
#include "core/addresses.h"
#include "core/window_services.h"
#include "core/workers.h"
#include "query/web_access.h"

namespace quorvane {

void loadViewerPages() {
  // The usage page is there at once; a news page that cannot be shown leaves it.
  services().setHtml(Ctl::超文本浏览框3, builtInHelpPage());
  const Addresses a = addresses();
  // One worker for the three pages; a page that cannot be fetched leaves its viewer empty.
  startWorker([a] {
    const std::pair<Ctl, std::string> pages[] = {
        {Ctl::超文本浏览框3, a.news}, {Ctl::超文本浏览框1, a.product1}, {Ctl::超文本浏览框2, a.product2}};
    for (const auto& [viewer, address] : pages) {
      WebRequest request;
      request.address = address;
      request.decoding = kDecodeUtf8;
      const WebAnswer answer = webFetch(request);
      if (answer.ok) services().setHtml(viewer, answer.body);
    }
  });
}

}  // namespace quorvane
