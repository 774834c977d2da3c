#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvane {

// The choices the program keeps between runs (in the history's settings, so
// the window and the command line share them), each declared once here with
// its stored name, default and bounds. The window, the command line and the
// history read them through this table only.
enum class Setting : std::uint8_t {
  Interval,        // minutes between two passes
  CheckAll,        // 1: 查询全部, 0: 只查未收录
  Monitoring,      // whether monitoring was on when the program last ended
  TitleFolder,     // where title files were last chosen
  Reference,       // the 参照宝贝's item; 0 none
  DropAlerts,      // the tray's balloons for drops
  KeepChecksDays,  // how long single checks are kept; 0 for ever
  HistorySizeMb,   // the history file's budget, its WAL included
  HeldSince,       // since when the search cannot be trusted (ms since 1970); 0 it can
};

enum class SettingKind : std::uint8_t {
  Number,  // a whole number within [min, max]
  Choice,  // one of the choices
  YesNo,   // 1 or 0
  Text,    // any text
  Item,    // an item's id, 0 for none
};

struct SettingEntry {
  Setting id;
  std::string_view key;  // its name in the history's settings: never rename
  SettingKind kind;
  long long fallback;  // the default, and what a kept value out of bounds reads as
  long long min, max;  // a Number's bounds
  std::span<const long long> choices;
  std::string_view cliName;  // its name for `quorvane-cli settings`
  bool cliSets;              // the command line can set it (else it only shows it)
  std::string_view help;     // one line, in the command line's help and listing
  std::string_view refusal;  // what a value out of bounds is told
};

inline constexpr long long kKeepChecksDaysChoices[] = {30, 90, 365, 0};

inline constexpr SettingEntry kSettings[] = {
    {Setting::Interval,
     "monitor_interval",
     SettingKind::Number,
     10,
     5,
     600,
     {},
     "interval",
     true,
     "自动查询间隔（分钟，5 到 600）",
     "注意：自动查询间隔不能＜5分钟、不能＞600分钟！"},
    {Setting::CheckAll,
     "monitor_check_all",
     SettingKind::YesNo,
     1,
     0,
     1,
     {},
     "check-all",
     true,
     "yes：每轮查询全部；no：只查未收录",
     "check-all 只能是 yes 或 no"},
    {Setting::Monitoring,
     "monitor_on",
     SettingKind::YesNo,
     0,
     0,
     1,
     {},
     "monitoring",
     false,
     "上次是否在监测（窗口程序启动时接着监测）",
     ""},
    {Setting::TitleFolder, "title_folder", SettingKind::Text, 0, 0, 0, {}, "", false, "", ""},
    {Setting::Reference,
     "reference_item",
     SettingKind::Item,
     0,
     0,
     INT64_MAX,
     {},
     "reference",
     true,
     "参照宝贝的宝贝全称（none：不用参照宝贝）",
     ""},
    {Setting::DropAlerts, "drop_alerts", SettingKind::YesNo, 1, 0, 1, {}, "", false, "", ""},
    {Setting::KeepChecksDays, "keep_checks_days", SettingKind::Choice, 30, 0, 365, kKeepChecksDaysChoices, "retention",
     true, "单次查询保留的天数：30、90、365 或 always（状态变化和每日统计一直保留）",
     "retention 只能是 30、90、365 或 always"},
    {Setting::HistorySizeMb,
     "history_size_mb",
     SettingKind::Number,
     64,
     1,
     1'048'576,
     {},
     "history-size",
     true,
     "收录记录文件最多占用的空间（MB，含预写日志；先删最早的单次查询）",
     "history-size 应是 1 到 1048576 之间的整数（MB）"},
    {Setting::HeldSince, "monitor_held_since", SettingKind::Number, 0, 0, INT64_MAX, {}, "", false, "", ""},
};
static_assert(static_cast<std::size_t>(Setting::HeldSince) + 1 == std::size(kSettings));

using KeptSettings = std::map<std::string, std::string>;

constexpr const SettingEntry& settingEntry(Setting s) { return kSettings[static_cast<std::size_t>(s)]; }
// The setting the command line names so; none for a name it does not know.
const SettingEntry* settingNamed(std::string_view cliName);

// Whether a value is within the setting's bounds.
bool settingAllows(Setting s, long long value);
// The kept value, checked: one out of bounds or not understood reads as the default.
long long settingNumber(const KeptSettings& kept, Setting s);
std::string settingText(const KeptSettings& kept, Setting s);
// A number as it is kept.
std::string keptText(long long value);

// A value as the command line writes it (yes/no, always, digits) and reads it;
// none when it is not one the setting allows. An Item is the caller's to find.
std::optional<long long> settingFromCli(Setting s, std::string_view text);
std::string settingForCli(Setting s, long long value);

}  // namespace quorvane
