// What the monitor's thread publishes for the web view: only when something
// shown changed, copying only the blocks of rows that changed.
#include "cli/web_feed.h"

#include <gtest/gtest.h>

#include <functional>

namespace quorvane {
namespace {

SearchOutcome found(std::string count) { return {Verdict::Indexed, AnswerClass::Indexed, std::move(count), 200}; }
SearchOutcome notFound() { return {Verdict::NotIndexed, AnswerClass::NotIndexed, {}, 200}; }

std::vector<std::string> titles(int n, const std::string& prefix = "款") {
  std::vector<std::string> t;
  for (int i = 0; i < n; ++i) t.push_back(prefix + std::to_string(i));
  return t;
}

// The list's rows as the web view must show them, made from scratch.
std::vector<WebRow> expected(const ListRows& rows) {
  std::vector<WebRow> out;
  for (int i = 0; i < rows.count(); ++i) {
    const ItemRow& r = *rows.row(i);
    out.push_back({r.item.id, i + 1, r.item.title, r.state, r.count, r.time, r.reason,
                   rows.reference() != 0 && r.item.id == rows.reference(), r.item.firstAdded, r.item.firstIndexed,
                   r.item.drops});
  }
  return out;
}

std::vector<WebRow> shown(const WebSnapshot& s) { return {s.rows.begin(), s.rows.end()}; }

class WebFeedTest : public ::testing::Test {
 protected:
  void SetUp() override { rows.replace(titles(1000), 0); }
  WebBoard::Current current() const { return board.current(); }
  // How many blocks of the current snapshot are not those of `before`.
  static std::size_t blocksMadeSince(const WebSnapshot& before, const WebSnapshot& now) {
    std::size_t made = 0;
    for (std::size_t b = 0; b < now.rows.blockCount(); ++b) {
      made += b < before.rows.blockCount() && before.rows.block(b) == now.rows.block(b) ? 0 : 1;
    }
    return made;
  }

  ListRows rows;
  WebBoard board;
  WebFeed feed{board, rows};
  WebStatus status;
};

// Each change, then a publish: the version grows exactly when something shown
// changed, the rows are those of the list, and only the blocks of rows that
// changed (or moved) are new.
TEST_F(WebFeedTest, publishesWhatChangedAndOnlyThat) {
  feed.publish(status);
  ASSERT_EQ(current().version, 1u);
  struct Case {
    const char* name;
    std::function<void(ListRows&, WebStatus&)> change;
    bool published;
    std::size_t blocksMade;
  } cases[] = {
      {"nothing", [](ListRows&, WebStatus&) {}, false, 0},
      {"one row's check", [](ListRows& r, WebStatus&) { r.applyCheck(700, found("36"), 1000); }, true, 1},
      {"a row checked again with the same result",
       [](ListRows& r, WebStatus&) { r.applyCheck(700, found("36"), 1000); }, false, 0},
      {"a row marked while checked, then back",
       [](ListRows& r, WebStatus&) {
         r.markChecking(3);
         r.applyCheck(3, notFound(), 2000);
       },
       true, 1},
      {"rows in two blocks",
       [](ListRows& r, WebStatus&) {
         r.applyCheck(10, found("1"), 3000);
         r.applyCheck(999, found("2"), 3000);
       },
       true, 2},
      {"the status alone", [](ListRows&, WebStatus& s) { s.pass = 7; }, true, 0},
      {"the 参照宝贝", [](ListRows& r, WebStatus&) { r.setReference(r.row(500)->item.id); }, true, 1},
      {"rows added at the end: the last block grows, one more",
       [](ListRows& r, WebStatus&) { r.append(titles(30, "新款"), 4000); }, true, 2},
      {"a row removed: those after it move up", [](ListRows& r, WebStatus&) { r.remove({600}); }, true, 3},
      {"the list replaced", [](ListRows& r, WebStatus&) { r.replace(titles(300, "又一款"), 5000); }, true, 2},
      {"the list emptied", [](ListRows& r, WebStatus&) { r.replace({}, 6000); }, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WebBoard::Current before = current();
    c.change(rows, status);
    feed.publish(status);
    const WebBoard::Current now = current();
    EXPECT_EQ(now.version, before.version + (c.published ? 1 : 0));
    EXPECT_EQ(now.snapshot == before.snapshot, !c.published);
    EXPECT_EQ(shown(*now.snapshot), expected(rows));
    EXPECT_EQ(now.snapshot->counts, rows.counts());
    EXPECT_EQ(now.snapshot->status, status);
    EXPECT_EQ(blocksMadeSince(*before.snapshot, *now.snapshot), c.blocksMade);
  }
}

}  // namespace
}  // namespace quorvane
