#pragma once
// A web view serving a real list on 127.0.0.1: a history file with the list's
// items and checks, the list's rows in every state, the snapshot published as
// the monitor publishes it, and tokens in the token file (one valid, one
// expired, one revoked).
#include <sys/resource.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/web_feed.h"
#include "cli/web_tokens.h"
#include "cli/web_view.h"
#include "core/clock.h"
#include "history/history_store.h"
#include "support/journaled_list.h"
#include "support/temp_folder.h"

namespace quorvane::testing {

// Titles someone else wrote: each must show as the very text it is.
inline const std::vector<std::string>& hostileTitles() {
  static const std::vector<std::string> titles = {
      "<script>alert(1)</script>",
      "<img src=x onerror=alert(2)>",
      "\" onmouseover=\"alert(3)\" x=\"",
      "\xE2\x80\xAE"
      "款新 裙衣连",  // a right-to-left override
      "红色\x1b[31m 控制\x07字符",
      "</bdi></a></li></ol><h1>假的</h1>",
  };
  return titles;
}

// Takes a token out of the folder's token file, as `web token revoke` does.
inline void revokeToken(const std::filesystem::path& folder, const std::string& name) {
  std::string problem;
  WebTokenFile(folder).update(
      [&](std::vector<WebToken>& t) {
        std::erase_if(t, [&](const WebToken& w) { return w.name == name; });
        return true;
      },
      &problem);
}

struct ServedList {
  explicit ServedList(std::vector<std::string> titles, WebListen listen = {"127.0.0.1", 0}, std::string tlsCert = {},
                      std::string tlsKey = {}, WebLimits limits = {}) {
    raiseDescriptorLimit();
    history = folder.path() / "history.db";
    {
      HistoryStore store(history);
      StoreJournal journal(store);
      rows.setJournal(&journal);
      const EpochMs now = toEpochMs(clockNow());
      rows.replace(std::move(titles), now - 3 * 86'400'000LL);
      // One row in each state the list can show, then the rest 已收录.
      for (int row = 0; row < rows.count(); ++row) {
        const EpochMs at = now - 86'400'000LL + row * 1000;
        switch (row % 5) {
          case 0:
            rows.applyCheck(row, found("36"), at);
            break;
          case 1:
            rows.applyCheck(row, notFound(), at);
            break;
          case 2:
            rows.applyCheck(row, siteError(503), at);
            break;
          case 3:
            rows.applyCheck(row, found("12"), at - 500);
            dropRow(rows, row, at);
            break;
          case 4:
            rows.applyCheck(row, found("8"), at - 500);
            rows.applyCheck(row, notFound(), at);  // missed once: 待确认
            break;
        }
      }
      rows.setJournal(nullptr);
    }
    status.monitoring = true;
    status.pass = 3;
    status.intervalMinutes = 30;
    status.lastPassStarted = toEpochMs(clockNow()) - 60'000;
    status.lastPassEnded = toEpochMs(clockNow()) - 50'000;
    status.channels = {{"店铺群", 2, false}, {"邮件 \"老板\"", 0, true}};
    status.checksByAnswer[1] = 10;
    status.drops = 1;

    valid = newTokenText();
    expired = newTokenText();
    revoked = newTokenText();
    std::string problem;
    WebTokenFile(folder.path())
        .update(
            [&](std::vector<WebToken>& t) {
              t.push_back({"phone", tokenHash(valid), 0, std::nullopt});
              t.push_back({"old", tokenHash(expired), 0, EpochMs{1000}});
              t.push_back({"gone", tokenHash(revoked), 0, std::nullopt});
              return true;
            },
            &problem);
    revokeToken(folder.path(), "gone");
    WebViewOptions options;
    options.listen = listen;
    options.tlsCert = std::move(tlsCert);
    options.tlsKey = std::move(tlsKey);
    options.limits = limits;
    view = std::make_unique<WebView>(options, folder.path(), history);
    started = view->start(&startProblem);
    feed = std::make_unique<WebFeed>(view->board(), rows);
    publish();
  }

  void publish() { feed->publish(status); }
  // The list published to another view's board as well: a feed of its own for
  // the moment, then this one is the list's view again.
  void publishTo(WebBoard& board) {
    WebFeed(board, rows).publish(status);
    rows.setView(feed.get());
  }
  void revoke(const std::string& name) { revokeToken(folder.path(), name); }
  std::string url(const std::string& path = "/") const { return view->address() + path; }
  std::string bearer() const { return "Authorization: Bearer " + valid; }

  static void raiseDescriptorLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
    setrlimit(RLIMIT_NOFILE, &limit);
  }

  TempFolder folder;
  std::filesystem::path history;
  ListRows rows;
  WebStatus status;
  std::string valid, expired, revoked;
  std::unique_ptr<WebView> view;
  std::unique_ptr<WebFeed> feed;
  bool started = false;
  std::string startProblem;
};

}  // namespace quorvane::testing
