#pragma once

#include <array>
#include <string_view>

// Windows and controls, named as the layout names them. Routines address every
// control through WindowServices with these names. The one list below gives
// both the enum and the names' texts (the widgets' object names).
namespace quorvane {

enum class Win { 主窗口, 更新窗口 };

// clang-format off
#define QUORVANE_CONTROLS(X) \
  X(窗口)  /* the window itself (caption, place, state) */ \
  /* main window */ \
  X(选择夹1) \
  X(超级列表框1) \
  X(标签4) \
  X(编辑框_检索间隔) \
  X(标签11) \
  X(标签5) \
  X(标签_已查询次数) \
  X(按钮_导入宝贝全称) \
  X(按钮_新增宝贝) \
  X(按钮_开始自动监测) \
  X(按钮_停止) \
  X(标签_提示) \
  X(标签2) \
  X(超级按钮_客服1) \
  X(超级按钮_客服2) \
  X(超级按钮_客服3) \
  X(单选框_查询全部) \
  X(单选框_只查未收录) \
  X(标签1) \
  X(编辑框_标题) \
  X(按钮_查询) \
  X(按钮_精准查询) \
  X(标签8) \
  X(编辑框_显示) \
  X(按钮_清空宝贝全称) \
  X(超级链接框1) \
  X(超级链接框3) \
  X(时钟_网站配置) \
  X(时钟_监测间隔) \
  X(通用对话框1) \
  X(超文本浏览框3) \
  X(状态条1) \
  X(时钟_靠侧边) \
  X(超文本浏览框1) \
  X(超文本浏览框2) \
  X(超级链接框2) \
  X(标签3) \
  X(右键菜单) \
  X(托盘菜单) \
  /* updater window (标签1..标签11 above are shared names, told apart by the window) */ \
  X(图片框1) \
  X(进度条1) \
  X(标签10) \
  X(标签7) \
  X(标签9) \
  X(时钟1) \
  X(时钟2) \
  X(按钮1) \
  X(超级列表框_模块)
// clang-format on

enum class Ctl {
#define QUORVANE_CONTROL_ENUM(name) name,
  QUORVANE_CONTROLS(QUORVANE_CONTROL_ENUM)
#undef QUORVANE_CONTROL_ENUM
};

inline constexpr auto kControlNames = std::to_array<std::string_view>({
#define QUORVANE_CONTROL_NAME(name) #name,
    QUORVANE_CONTROLS(QUORVANE_CONTROL_NAME)
#undef QUORVANE_CONTROL_NAME
});

// The control's name as the layout writes it ("按钮_查询").
constexpr std::string_view ctlName(Ctl c) { return kControlNames[static_cast<std::size_t>(c)]; }

// The window's name ("主窗口").
constexpr std::string_view winName(Win w) { return w == Win::主窗口 ? "主窗口" : "更新窗口"; }

// Pictures the program carries for picture boxes.
enum class Picture { None, Downloading, Done };

}  // namespace quorvane
