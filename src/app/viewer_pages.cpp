#include "app/viewer_pages.h"

#include <string>

#include "app/builtin_help.h"
#include "core/addresses.h"
#include "core/window_services.h"
#include "core/workers.h"
#include "query/safe_html.h"
#include "query/web_access.h"

namespace quorvane {
namespace {

WebAnswer fetchViewerPage(const std::string& address) {
  WebRequest request;
  request.address = address;
  request.decoding = kDecodeUtf8;
  request.maxBytes = kViewerPageCap;
  return webFetch(request);
}

}  // namespace

void loadViewerPages() {
  // The usage page is there at once; a news page that cannot be shown leaves it.
  services().setHtml(Ctl::超文本浏览框3, builtInHelpPage());
  const Addresses a = addresses();
  // One worker for the three pages. The news page is shown in tab 1 once made
  // safe (here, off the window thread); the two viewers that are never seen
  // visit their pages and show nothing.
  startWorker([a] {
    const WebAnswer news = fetchViewerPage(a.news);
    if (news.ok) services().setHtml(Ctl::超文本浏览框3, safeHtml(news.body));
    fetchViewerPage(a.product1);
    fetchViewerPage(a.product2);
  });
}

}  // namespace quorvane
