#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QLabel>
#include <QTableView>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>
#include <filesystem>
#include <fstream>

#include "app/layout_window.h"
#include "app/qt_text.h"
#include "app/tab_control.h"
#include "app/viewer_pages.h"
#include "desktop/balloon_texts.h"
#include "monitor/list_columns.h"
#include "monitor/list_rows.h"
#include "support/capture_server.h"
#include "support/qt_test_support.h"
#include "support/site_support.h"
#include "support/temp_folder.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::MainWindowFixture;
using testing::pumpUntil;

// The viewer never opens what a page names, not even when unsafe markup
// reaches it: a pipe nobody writes to would hold the window thread for good.
TEST(Viewer, loadsNothingThatAPageNames) {
  const fs::path fifo = fs::temp_directory_path() / ("quorvane-viewer-fifo-" + std::to_string(::getpid()));
  fs::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  MainWindowFixture f;
  QElapsedTimer clock;
  clock.start();
  services().setHtml(Ctl::超文本浏览框3, "<p>文字</p><img src=\"file://" + fifo.string() + "\"><img src=\"" +
                                             fifo.string() + "\"><img src=\"file:///dev/zero\">");
  EXPECT_LT(clock.elapsed(), 2000);
  EXPECT_NE(f.window->as<QTextBrowser>(Ctl::超文本浏览框3)->toPlainText().toStdString().find("文字"),
            std::string::npos);
  fs::remove(fifo);
}

// Qt takes any text that looks like markup for rich text and loads the images
// it names; a tooltip must show a title or a file name letter for letter.
TEST(Viewer, tooltipsShowTitlesAsTheyAreAndLoadNothing) {
  testing::TempFolder folder;
  const fs::path image = folder.file("image.png");
  std::ofstream(image) << "not an image";
  const std::string title = "<img src=\"" + image.string() + "\"><b>2013韩版</b>修身 & 显瘦";
  MainWindowFixture f;
  // The start-up reading writes the message pane when it ends (unlocked, or
  // locked until a retry): let it end first.
  ASSERT_TRUE(pumpUntil(
      [&] {
        return !f.window->tabs()->isLocked() ||
               f.window->pane(kMessagePane)->text().contains(QStringLiteral("自动重试"));
      },
      20000));
  listRows().replace({title}, 0);
  services().setPaneText(kMessagePane, title);
  QCoreApplication::processEvents();

  QTableView* list = f.window->listView();
  QWidget* pane = f.window->pane(kMessagePane);
  const std::pair<QWidget*, QPoint> places[] = {
      {list->viewport(), list->visualRect(list->model()->index(0, kColumnTitle)).center()},
      {pane, pane->rect().center()},
  };
  for (const auto& [widget, at] : places) {
    SCOPED_TRACE(widget->objectName().toStdString());
    QToolTip::hideText();
    QHelpEvent hover(QEvent::ToolTip, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &hover);
    ASSERT_TRUE(QToolTip::isVisible());
    QTextDocument shown;
    shown.setHtml(QToolTip::text());
    EXPECT_EQ(shown.toPlainText().toStdString(), title) << QToolTip::text().toStdString();
    EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("&lt;img"))) << "the markup was taken for markup";
  }
  QToolTip::hideText();
}

// Where each character of a one-line text stands from the left, as Qt lays it
// out by the Unicode bidirectional algorithm in a left-to-right paragraph.
std::vector<qreal> visualPositions(const QString& text) {
  QTextLayout layout(text);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  line.setLineWidth(100000);
  layout.endLayout();
  std::vector<qreal> x;
  for (int i = 0; i < text.size(); ++i) x.push_back(line.cursorToX(i));
  return x;
}

// A title with a right-to-left override must not reverse the program's own
// words around it: every sentence that carries outside text isolates it.
TEST(Viewer, aRightToLeftTitleReordersOnlyItself) {
  const std::string rtl = "\xE2\x80\xAE";  // U+202E RIGHT-TO-LEFT OVERRIDE, never closed
  Event drop;
  drop.kind = EventKind::Drop;
  drop.items.push_back({rtl + "ABC连衣裙", "掉收录", "0", std::nullopt, 0});
  const std::optional<BalloonText> balloon = balloonFor(drop);
  ASSERT_TRUE(balloon.has_value());
  const QString firstLine = qs(balloon->text).split(QStringLiteral("\r\n")).front();
  const qsizetype after = firstLine.indexOf(QStringLiteral("掉出了收录"));
  ASSERT_GT(after, 0);
  const std::vector<qreal> x = visualPositions(firstLine);
  for (qsizetype i = after; i + 1 < firstLine.size(); ++i) {
    EXPECT_LT(x[static_cast<std::size_t>(i)], x[static_cast<std::size_t>(i + 1)])
        << "the sentence after the title reads left to right at " << i;
  }
  EXPECT_LT(x[0], x[static_cast<std::size_t>(after)]) << "宝贝 stands before the rest";
}

// A hostile news page (deeply nested markup, local files, scripts) gives a
// plain readable page, while the window keeps answering.
TEST(Viewer, aHostileNewsPageShowsReadablyWithoutStallingTheWindow) {
  std::string page = "<script>while(1){}</script><img src=\"file:///dev/zero\">";
  for (int i = 0; i < 4000; ++i) page += "<div><span><table><tr><td>";
  page += "最新动态：收录查询更准确";
  testing::CaptureServer server([&](const std::string& request) {
    return request.find("GET /news") == 0 ? testing::CaptureServer::answer(page)
                                          : testing::CaptureServer::answer("", "", 404);
  });
  Addresses a = testing::closedAddresses();
  a.news = server.url("/news");
  setAddressesForTesting(a);
  MainWindowFixture f;
  // Late ticks of a 5 ms timer are the window thread's stalls.
  QElapsedTimer clock;
  qint64 last = 0, longest = 0;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    if (last) longest = std::max(longest, now - last);
    last = now;
  });
  clock.start();
  probe.start(5);
  auto* viewer = f.window->as<QTextBrowser>(Ctl::超文本浏览框3);
  ASSERT_TRUE(pumpUntil([&] { return viewer->toPlainText().contains(QStringLiteral("最新动态")); }, 15000));
  probe.stop();
  EXPECT_LT(longest, 1000) << "the window thread stalled";
  EXPECT_FALSE(viewer->toHtml().contains(QStringLiteral("file:")));
  setAddressesForTesting(testing::closedAddresses());
}

}  // namespace
}  // namespace quorvane
