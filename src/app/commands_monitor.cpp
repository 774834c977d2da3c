#include <QMenu>

#include "app/commands.h"
#include "app/item_list_model.h"
#include "app/layout_window.h"
#include "monitor/cell_colours.h"
#include "monitor/item_list.h"
#include "monitor/monitor_cycle.h"

namespace quorvane {

void bindMonitorCommands(LayoutWindow& window) {
  window.bind(Ctl::按钮_导入宝贝全称, Event::Clicked, List_ImportTitles);
  window.bind(Ctl::按钮_新增宝贝, Event::Clicked, List_AddTitles);
  window.bind(Ctl::超级列表框1, Event::Clicked, List_RowClicked);
  window.bind(Ctl::超级列表框1, Event::RightClicked, List_RowRightClicked);
  window.bind(Ctl::按钮_清空宝贝全称, Event::Clicked, List_ClearTitleBox);
  window.bind(Ctl::编辑框_检索间隔, Event::TextChanged, Monitor_IntervalChanged);
  window.bind(Ctl::按钮_开始自动监测, Event::Clicked, Monitor_Start);
  window.bind(Ctl::按钮_停止, Event::Clicked, Monitor_Stop);
  window.bind(Ctl::时钟_监测间隔, Event::Tick, Monitor_Tick);

  QMenu* menu = window.menu(Ctl::右键菜单);
  QObject::connect(menu->addAction(QStringLiteral("精准核对   ")), &QAction::triggered, Check_PreciseFromMenu);

  // Cells with a record paint in its colours; all others in the list's own.
  window.listModel()->setColourLookup([](int row, int column, ColourRef& text, ColourRef& back) {
    const std::optional<CellColour> c = cellColourTable().find(row, column);
    if (!c) return false;
    text = c->TextColour;
    back = c->BackColour;
    return true;
  });
}

}  // namespace quorvane
