#include "app/commands.h"
#include "app/layout_window.h"
#include "query/inclusion_check.h"

namespace quorvane {

void bindQueryCommands(LayoutWindow& window) {
  window.bind(Ctl::按钮_查询, Event::Clicked, Check_Start);
  window.bind(Ctl::按钮_精准查询, Event::Clicked, Check_Precise);
}

}  // namespace quorvane
