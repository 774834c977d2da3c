#pragma once

// Windows and controls, named as the layout names them. Routines address every
// control through WindowServices with these names.
namespace quorvane {

enum class Win { 主窗口, 更新窗口 };

enum class Ctl {
  窗口,  // the window itself (caption, place, state)
  // main window
  选择夹1,
  超级列表框1,
  标签4,
  编辑框_检索间隔,
  标签11,
  标签5,
  标签_已查询次数,
  按钮_导入宝贝全称,
  按钮_新增宝贝,
  按钮_开始自动监测,
  按钮_停止,
  标签_提示,
  标签2,
  超级按钮_客服1,
  超级按钮_客服2,
  超级按钮_客服3,
  单选框_查询全部,
  单选框_只查未收录,
  标签1,
  编辑框_标题,
  按钮_查询,
  按钮_精准查询,
  标签8,
  编辑框_显示,
  按钮_清空宝贝全称,
  超级链接框1,
  超级链接框3,
  时钟_网站配置,
  时钟_监测间隔,
  通用对话框1,
  超文本浏览框3,
  状态条1,
  时钟_靠侧边,
  超文本浏览框1,
  超文本浏览框2,
  超级链接框2,
  标签3,
  右键菜单,
  托盘菜单,
  // updater window (标签1..标签11 above are shared names, told apart by the window)
  图片框1,
  进度条1,
  标签10,
  标签7,
  标签9,
  时钟1,
  时钟2,
  按钮1,
  超级列表框_模块,
};

// Pictures the program carries for picture boxes.
enum class Picture { None, Downloading, Done };

}  // namespace quorvane
