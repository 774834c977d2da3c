#include "app/layout_window.h"

namespace quorvane {

const std::vector<ControlPlace>& mainWindowLayout() {
  static const std::vector<ControlPlace> layout = {
      {Ctl::选择夹1, Kind::Tabs, 2, 0, 573, 482, "", -1},
      // tab 0, 操作面板
      {Ctl::超级列表框1, Kind::List, 4, 22, 565, 272, "", 0},
      {Ctl::标签4, Kind::Label, 12, 307, 56, 16, "查询间隔:", 0},
      {Ctl::编辑框_检索间隔, Kind::Edit, 71, 301, 37, 25, "10", 0},
      {Ctl::标签11, Kind::Label, 112, 308, 32, 16, "Min", 0},
      {Ctl::标签5, Kind::Label, 140, 307, 64, 16, "已查询次数:", 0},
      {Ctl::标签_已查询次数, Kind::Label, 209, 307, 28, 16, "0", 0},
      {Ctl::按钮_导入宝贝全称, Kind::Button, 244, 298, 82, 30, "导入宝贝全称", 0},
      {Ctl::按钮_新增宝贝, Kind::Button, 339, 298, 60, 30, "新增宝贝", 0},
      {Ctl::按钮_开始自动监测, Kind::Button, 412, 298, 82, 30, "开始自动监测", 0},
      {Ctl::按钮_停止, Kind::Button, 508, 297, 50, 30, "停止", 0},
      {Ctl::标签_提示, Kind::RedLabel, 11, 339, 203, 16, "单个查询:", 0},
      {Ctl::标签2, Kind::DarkRedLabel, 220, 338, 55, 16, "在线客服:", 0},
      {Ctl::超级按钮_客服1, Kind::PictureButton, 281, 336, 21, 21, "", 0},
      {Ctl::超级按钮_客服2, Kind::PictureButton, 314, 336, 21, 21, "", 0},
      {Ctl::超级按钮_客服3, Kind::PictureButton, 347, 336, 21, 21, "", 0},
      {Ctl::单选框_查询全部, Kind::Radio, 380, 340, 72, 16, "查询全部", 0},
      {Ctl::单选框_只查未收录, Kind::Radio, 460, 340, 98, 16, "只查未收录", 0},
      {Ctl::标签1, Kind::Label, 12, 382, 56, 16, "宝贝全称:", 0},
      {Ctl::编辑框_标题, Kind::MultiEdit, 71, 364, 300, 50, "", 0},
      {Ctl::按钮_查询, Kind::Button, 381, 363, 70, 30, "查询收录", 0},
      {Ctl::按钮_精准查询, Kind::Button, 382, 402, 70, 30, "精准核对", 0},
      {Ctl::标签8, Kind::Label, 12, 438, 54, 16, "查询结果:", 0},
      {Ctl::编辑框_显示, Kind::ReadOnlyMultiEdit, 71, 421, 300, 50, "", 0},
      {Ctl::按钮_清空宝贝全称, Kind::Button, 382, 440, 70, 30, "清空名称", 0},
      {Ctl::超级链接框1, Kind::Link, 460, 427, 101, 16, "-->>查看宝贝全称", 0},
      {Ctl::超级链接框3, Kind::Link, 460, 453, 101, 16, "-->>查看使用教程", 0},
      // tab 1, 使用帮助
      {Ctl::超文本浏览框3, Kind::HtmlViewer, 4, 22, 565, 455, "", 1},
      // the window itself
      {Ctl::状态条1, Kind::StatusBar, 0, 471, 565, 20, "", -1},
      // beyond the client area, never seen
      {Ctl::超文本浏览框1, Kind::HtmlViewer, 656, 168, 168, 159, "", -1},
      {Ctl::超文本浏览框2, Kind::HtmlViewer, 2, 644, 288, 111, "", -1},
      {Ctl::超级链接框2, Kind::Link, 153, 625, 75, 16, "点击开始下载", -1},
      {Ctl::标签3, Kind::Label, 4, 625, 148, 16, "Tarnwick店铺助手，免费下载", -1},
  };
  return layout;
}

const std::vector<ControlPlace>& updaterWindowLayout() {
  static const std::vector<ControlPlace> layout = {
      {Ctl::图片框1, Kind::PictureBox, 8, 11, 270, 40, "", -1},
      {Ctl::标签8, Kind::Label, 51, 25, 96, 16, "下载成功", -1},
      {Ctl::标签2, Kind::Label, 11, 52, 328, 16, "", -1},
      {Ctl::进度条1, Kind::ProgressBar, 10, 69, 329, 16, "", -1},
      {Ctl::标签10, Kind::Label, 9, 89, 162, 17, "文件大小:", -1},
      {Ctl::标签11, Kind::Label, 175, 89, 180, 16, "已下载:", -1},
      {Ctl::标签7, Kind::Label, 8, 106, 337, 16, "下载到:", -1},
      {Ctl::标签1, Kind::Label, 9, 125, 168, 13, "传输速度:", -1},
      {Ctl::标签3, Kind::Label, 175, 125, 160, 12, "平均速度:", -1},
      {Ctl::标签4, Kind::Label, 10, 140, 96, 16, "已完成:", -1},
      {Ctl::标签9, Kind::Label, 176, 139, 143, 16, "剩余时间:", -1},
      // beyond the client area, never seen or used
      {Ctl::按钮1, Kind::Button, 371, 15, 40, 24, "下载", -1},
      {Ctl::超级列表框_模块, Kind::List, 720, 158, 392, 234, "", -1},
  };
  return layout;
}

}  // namespace quorvane
