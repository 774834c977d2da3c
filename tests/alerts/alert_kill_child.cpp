// Queues a pass of drops through an AlertCenter whose robot never answers,
// says "queued" once they are in the outbox, and waits to be killed.
#include <cstdio>
#include <string>
#include <thread>

#include "alerts/alert_center.h"
#include "alerts/alert_outbox.h"
#include "history/history_store.h"
#include "query/web_access.h"

int main(int argc, char** argv) {
  using namespace quorvane;
  if (argc != 3) return 2;
  webGlobalInit();
  Channel c;
  c.name = "ding";
  c.type = ChannelType::DingTalk;
  c.url = argv[2];
  AlertSettings settings;
  settings.channels = {c};
  // The file made first, by the history, as it is before the window's alerts
  // start: its schema holds the outbox.
  { HistoryStore made(argv[1]); }
  AlertOutbox look(argv[1]);
  AlertCenter center(argv[1], settings);
  Event e;
  e.kind = EventKind::Drop;
  e.at = 1'700'000'000'000;
  for (int i = 0; i < 30; ++i) e.items.push_back({"被杀前的宝贝" + std::to_string(i), "掉收录", "", {}, i});
  center.notify(e);
  while (look.waiting("ding") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::puts("queued");
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
