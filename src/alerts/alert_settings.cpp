#include "alerts/alert_settings.h"

#define SI_CONVERT_ICU  // as Debian's SimpleIni library is built; char data passes unconverted
#include <SimpleIni.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "core/outside_text.h"
#include "core/plain_files.h"
#include "core/user_folders.h"
#include "query/text.h"

namespace quorvane {
namespace {

constexpr std::string_view kChannelPrefix = "channel.";
constexpr const char* kSummarySection = "summary";
constexpr std::size_t kAlertsFileCap = 1u << 20;

std::optional<ChannelType> channelTypeNamed(std::string_view name) {
  for (const ChannelType t : kChannelTypes) {
    if (name == channelTypeName(t)) return t;
  }
  return std::nullopt;
}

// Read case-sensitively, so that sections differing only in case stay apart
// and can be told of; keys are looked up in any case, as SimpleIni's default does.
using CaseIni = CSimpleIniCaseA;

const char* valueOf(const CaseIni& ini, const char* section, std::string_view key) {
  CaseIni::TNamesDepend keys;
  ini.GetAllKeys(section, keys);
  const char* found = nullptr;
  for (const auto& k : keys) {
    if (asciiLower(k.pItem) == key) found = k.pItem;
  }
  return found ? ini.GetValue(section, found, nullptr) : nullptr;
}

std::vector<std::string> splitList(std::string_view text) {
  std::vector<std::string> parts;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    std::string part = trimText(text.substr(0, comma));
    if (!part.empty()) parts.push_back(std::move(part));
    text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
  }
  return parts;
}

std::string joinList(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ",") + p;
  return out;
}

bool isHttpAddress(std::string_view url) {
  const std::string_view rest = startsWithIgnoringAsciiCase(url, "https://")  ? url.substr(8)
                                : startsWithIgnoringAsciiCase(url, "http://") ? url.substr(7)
                                                                              : std::string_view{};
  if (rest.empty() || rest.front() == '/') return false;
  return std::none_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20; });
}

// One section as a channel, or why it cannot be one.
std::optional<std::string> readChannel(const CaseIni& ini, const char* section, Channel& c) {
  const auto raw = [&](const char* key) {
    const char* v = valueOf(ini, section, key);
    return std::string(v ? v : "");
  };
  const auto value = [&](const char* key) { return trimText(raw(key)); };
  const std::optional<ChannelType> type = channelTypeNamed(value("type"));
  if (!type) return "type 应为 wecom、dingtalk、feishu、webhook 或 email";
  c.type = *type;
  c.url = value("url");
  c.secret = value("secret");
  c.markdown = value("format") == "markdown";
  if (const char* events = valueOf(ini, section, "events")) {
    c.events.fill(false);
    for (const std::string& name : splitList(events)) {
      const std::optional<EventKind> kind = eventKindNamed(name);
      if (!kind) return "events 里有不认识的提醒：" + isolated(name);
      c.setWants(*kind, true);
    }
  }
  c.server = value("server");
  const std::string port = value("port");
  if (!port.empty()) {
    const long long n = textToInt(port);
    if (n < 1 || n > 65535 || std::to_string(n) != port) return "port 应为 1 到 65535 的数";
    c.port = static_cast<int>(n);
  }
  const std::string security = value("security");
  if (!security.empty() && security != "starttls" && security != "tls") return "security 应为 starttls 或 tls";
  c.implicitTls = security == "tls";
  c.user = value("user");
  c.password = raw("password");
  c.to = splitList(value("to"));
  // Keys of another type are ignored, as they would not be written back.
  if (c.type != ChannelType::WeCom) c.markdown = false;
  if (c.type != ChannelType::Email) {
    c.server.clear();
    c.port = 0;
    c.implicitTls = false;
    c.user.clear();
    c.password.clear();
    c.to.clear();
  }
  return channelProblem(c);
}

// The file a chain of links ends at (the path itself when it is no link).
std::filesystem::path linkTarget(std::filesystem::path at) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(at, ec))) break;
    const std::filesystem::path to = std::filesystem::read_symlink(at, ec);
    if (ec) break;
    at = to.is_absolute() ? to : at.parent_path() / to;
  }
  return at;
}

}  // namespace

std::optional<EventKind> eventKindNamed(std::string_view name) {
  for (const EventKindLook& look : kEventKindLooks) {
    if (name == look.name) return look.kind;
  }
  return std::nullopt;
}

bool sameChannelName(std::string_view a, std::string_view b) { return asciiLower(a) == asciiLower(b); }

const char* channelTypeName(ChannelType type) {
  switch (type) {
    case ChannelType::WeCom:
      return "wecom";
    case ChannelType::DingTalk:
      return "dingtalk";
    case ChannelType::Feishu:
      return "feishu";
    case ChannelType::Webhook:
      return "webhook";
    case ChannelType::Email:
      return "email";
  }
  return "";
}

const char* channelTypeLabel(ChannelType type) {
  switch (type) {
    case ChannelType::WeCom:
      return "企业微信群机器人";
    case ChannelType::DingTalk:
      return "钉钉群机器人";
    case ChannelType::Feishu:
      return "飞书群机器人";
    case ChannelType::Webhook:
      return "通用 Webhook";
    case ChannelType::Email:
      return "邮件";
  }
  return "";
}

bool validChannelName(std::string_view name) {
  if (trimText(name).empty() || trimText(name) != name || name.size() > 200 || !isValidUtf8(name)) return false;
  return std::none_of(name.begin(), name.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '[' || c == ']' || c == 0x7F; });
}

std::optional<std::string> channelProblem(const Channel& c) {
  if (c.type == ChannelType::Email) {
    if (c.server.empty()) return std::string("没有填写邮件服务器");
    if (c.to.empty()) return std::string("没有填写收件人");
    return std::nullopt;
  }
  if (c.url.empty()) return std::string("没有填写地址");
  if (!isHttpAddress(c.url)) return std::string("地址应以 http:// 或 https:// 开头");
  return std::nullopt;
}

ReadAlertSettings parseAlertSettings(std::string_view iniText) {
  ReadAlertSettings read;
  CaseIni ini;
  ini.SetUnicode(true);
  if (ini.LoadData(iniText.data(), iniText.size()) != SI_OK) {
    read.problems.push_back("alerts.ini 读不出来，没有使用其中的提醒渠道");
    return read;
  }
  CaseIni::TNamesDepend sections;
  ini.GetAllSections(sections);
  sections.sort(CaseIni::Entry::LoadOrder());
  bool summarySeen = false;
  std::vector<std::string> names;  // every channel section's name so far, kept or not
  for (const auto& entry : sections) {
    const std::string_view section = entry.pItem;
    if (sameChannelName(section, kSummarySection)) {
      const char* time = valueOf(ini, entry.pItem, "time");
      if (!time || std::exchange(summarySeen, true)) continue;
      read.settings.summaryMinute = parseClockTime(trimText(time));
      if (!read.settings.summaryMinute) read.problems.push_back("[summary] 的 time 应写成 HH:MM，每日汇总没有打开");
      continue;
    }
    if (!startsWithIgnoringAsciiCase(section, kChannelPrefix)) continue;
    Channel c;
    c.name = std::string(section.substr(kChannelPrefix.size()));
    std::optional<std::string> problem;
    const bool repeated =
        std::any_of(names.begin(), names.end(), [&](const std::string& o) { return sameChannelName(o, c.name); });
    names.push_back(c.name);
    if (!validChannelName(c.name)) {
      problem = "名称不能为空，也不能含方括号";
    } else if (repeated) {
      problem = "名称重复（只差大小写也算重复）";
    } else {
      problem = readChannel(ini, entry.pItem, c);
    }
    if (problem) {
      read.problems.push_back("渠道 " + isolated(c.name) + " 写得不对（" + *problem + "），已跳过");
      continue;
    }
    read.settings.channels.push_back(std::move(c));
  }
  return read;
}

std::string alertSettingsText(const AlertSettings& settings) {
  CSimpleIniA ini;
  ini.SetUnicode(true);
  for (const Channel& c : settings.channels) {
    const std::string section = std::string(kChannelPrefix) + c.name;
    const auto set = [&](const char* key, const std::string& value) {
      if (!value.empty()) ini.SetValue(section.c_str(), key, value.c_str());
    };
    ini.SetValue(section.c_str(), "type", channelTypeName(c.type));
    set("url", c.url);
    set("secret", c.secret);
    if (c.type == ChannelType::WeCom && c.markdown) set("format", "markdown");
    if (std::find(c.events.begin(), c.events.end(), false) != c.events.end()) {
      std::vector<std::string> names;
      for (const EventKind k : kEventKinds) {
        if (c.wants(k)) names.emplace_back(eventKindName(k));
      }
      ini.SetValue(section.c_str(), "events", joinList(names).c_str());
    }
    if (c.type == ChannelType::Email) {
      set("server", c.server);
      if (c.port != 0) set("port", std::to_string(c.port));
      set("security", c.implicitTls ? "tls" : "starttls");
      set("user", c.user);
      set("password", c.password);
      set("to", joinList(c.to));
    }
  }
  if (settings.summaryMinute) ini.SetValue(kSummarySection, "time", clockTimeText(*settings.summaryMinute).c_str());
  std::string text;
  ini.Save(text, false);
  return text;
}

ReadAlertSettings loadAlertSettings(const std::filesystem::path& file) {
  FileReadProblem problem = FileReadProblem::None;
  const std::optional<std::string> text = readRegularFile(file, kAlertsFileCap, LinkRule::Follow, &problem);
  if (!text) {
    ReadAlertSettings none;
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(file, ec)))
      none.problems.push_back("alerts.ini 读不出来，没有使用其中的提醒渠道");
    return none;
  }
  return parseAlertSettings(*text);
}

bool saveAlertSettings(const std::filesystem::path& file, const AlertSettings& settings) {
  return replaceFileWhole(linkTarget(file), alertSettingsText(settings), 0600);
}

FileStamp fileStamp(const std::filesystem::path& file) {
  FileStamp stamp;
  struct stat link {};
  if (::lstat(file.c_str(), &link) == 0) {
    stamp.linkInode = link.st_ino;
    stamp.linkChangedNs = link.st_ctim.tv_sec * 1'000'000'000LL + link.st_ctim.tv_nsec;
  }
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return stamp;
  stamp.exists = true;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = st.st_size;
  stamp.changedNs = st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec;
  stamp.modifiedNs = st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec;
  return stamp;
}

std::optional<int> parseClockTime(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 2 || text.size() - colon != 3) return std::nullopt;
  const auto digits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const std::string_view h = text.substr(0, colon);
  const std::string_view m = text.substr(colon + 1);
  if (!digits(h) || !digits(m)) return std::nullopt;
  const int hour = static_cast<int>(textToInt(h));
  const int minute = static_cast<int>(textToInt(m));
  if (hour > 23 || minute > 59) return std::nullopt;
  return hour * 60 + minute;
}

std::string clockTimeText(int minute) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", (minute / 60) % 24, minute % 60);
  return text;
}

std::filesystem::path alertsIniPath() { return configFolder() / kAlertsFileName; }

}  // namespace quorvane
