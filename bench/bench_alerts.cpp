// Turning a pass's drops into what each channel is sent: the event as the
// outbox keeps it, read back, split into messages within each platform's
// byte limit, and the signed bodies of every platform. The baseline is the
// same work for a pass with one drop. backlogOfLongTitles: a day's backlog of
// single drops with long titles, planned for WeCom's 2,048 bytes, against one
// such drop.
#include <benchmark/benchmark.h>

#include "alerts/alert_message.h"
#include "alerts/message_plan.h"

namespace {

using namespace quorvane;

Event passOf(int drops) {
  Event e;
  e.kind = EventKind::Drop;
  e.at = 1'700'000'000'000;
  for (int i = 0; i < drops; ++i) {
    e.items.push_back(
        {"夏季新款纯棉短袖T恤男士宽松圆领半袖打底衫潮牌 " + std::to_string(i), "掉收录", "", std::nullopt, i});
  }
  return e;
}

std::vector<Channel> everyChannel() {
  std::vector<Channel> out;
  for (const ChannelType t : {ChannelType::WeCom, ChannelType::DingTalk, ChannelType::Feishu, ChannelType::Webhook}) {
    Channel c;
    c.name = channelTypeName(t);
    c.type = t;
    c.url = "https://robot.example.com/send?key=k";
    c.secret = "SECsecret";
    out.push_back(c);
  }
  return out;
}

void messagesOfAPass(benchmark::State& state) {
  const Event pass = passOf(static_cast<int>(state.range(0)));
  const std::vector<Channel> channels = everyChannel();
  for (auto _ : state) {
    const std::optional<Event> stored = eventFromJson(eventJson(pass));
    for (const Channel& c : channels) {
      if (const std::optional<std::size_t> limit = textLimit(c)) {
        for (const PlannedMessage& m : planMessages({*stored}, *limit)) {
          benchmark::DoNotOptimize(robotRequest(c, m.text, pass.at));
        }
      } else {
        benchmark::DoNotOptimize(webhookRequest(c, *stored));
      }
    }
  }
}
BENCHMARK(messagesOfAPass)->Arg(1)->Arg(10'000)->Unit(benchmark::kMillisecond);

void backlogOfLongTitles(benchmark::State& state) {
  std::vector<Event> backlog;
  for (int i = 0; i < state.range(0); ++i) {
    Event e = passOf(1);
    e.items[0].title += std::string(300, 'x') + std::to_string(i);
    backlog.push_back(std::move(e));
  }
  for (auto _ : state) benchmark::DoNotOptimize(planMessages(backlog, kWeComTextLimit));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(backlogOfLongTitles)->Arg(1)->Arg(1'000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
