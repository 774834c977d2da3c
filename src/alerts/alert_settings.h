#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/notifier.h"

namespace quorvane {

inline constexpr const char* kAlertsFileName = "alerts.ini";

// The kinds of channel; the names are those written in alerts.ini.
enum class ChannelType { WeCom, DingTalk, Feishu, Webhook, Email };
inline constexpr std::array kChannelTypes = {ChannelType::WeCom, ChannelType::DingTalk, ChannelType::Feishu,
                                             ChannelType::Webhook, ChannelType::Email};
// Every event kind, in the order of their table (core/notifier.h).
inline constexpr auto kEventKinds = [] {
  std::array<EventKind, std::size(kEventKindLooks)> kinds{};
  for (std::size_t i = 0; i < kinds.size(); ++i) kinds[i] = kEventKindLooks[i].kind;
  return kinds;
}();
// The kind stored under the name (alerts.ini's event lists, the outbox).
std::optional<EventKind> eventKindNamed(std::string_view name);
const char* channelTypeName(ChannelType type);
// The name the window shows (企业微信群机器人, ...).
const char* channelTypeLabel(ChannelType type);

// One place alerts go. The url's key, the secret and the password are secrets:
// they stay in alerts.ini and in the request, never in a message or a log.
struct Channel {
  std::string name;
  ChannelType type = ChannelType::WeCom;
  std::string url;
  std::string secret;
  bool markdown = false;  // WeCom: a markdown body (4,096 bytes) instead of text (2,048)
  std::array<bool, kEventKinds.size()> events{true, true, true, true, true};
  // E-mail
  std::string server;
  int port = 0;  // 0: 587 for STARTTLS, 465 for TLS
  bool implicitTls = false;
  std::string user;
  std::string password;
  std::vector<std::string> to;

  bool wants(EventKind kind) const { return events[static_cast<std::size_t>(kind)]; }
  void setWants(EventKind kind, bool on) { events[static_cast<std::size_t>(kind)] = on; }
  bool operator==(const Channel&) const = default;
};

struct AlertSettings {
  std::vector<Channel> channels;
  std::optional<int> summaryMinute;  // the daily summary, minutes after local midnight; none: off
  bool operator==(const AlertSettings&) const = default;
};

struct ReadAlertSettings {
  AlertSettings settings;
  std::vector<std::string> problems;  // one line per section skipped, naming it
};

// Why a channel cannot be used as written (a url that is not http(s), an
// e-mail without a server or a recipient); nothing when it can.
std::optional<std::string> channelProblem(const Channel& channel);
// The text of a channel name that alerts.ini can hold as a section name.
bool validChannelName(std::string_view name);

ReadAlertSettings parseAlertSettings(std::string_view iniText);
std::string alertSettingsText(const AlertSettings& settings);

// alerts.ini in the folder of Config.ini. A missing file reads as no channels.
// A link is followed: a user who keeps the file elsewhere keeps it there.
ReadAlertSettings loadAlertSettings(const std::filesystem::path& file);
// alerts.ini beside Config.ini, by the same folder rules.
std::filesystem::path alertsIniPath();
// Written whole, readable by this user only (it holds the keys and passwords).
// Through a link, its target is replaced and the link stays.
bool saveAlertSettings(const std::filesystem::path& file, const AlertSettings& settings);
// Two names of channels that alerts.ini cannot tell apart: its section names
// ignore ASCII case ("Shop" and "shop" are one section).
bool sameChannelName(std::string_view a, std::string_view b);

// What changes when the file is written or replaced, by us or by hand, at
// the link and at its target.
struct FileStamp {
  bool exists = false;
  std::uint64_t device = 0, inode = 0, linkInode = 0;
  std::int64_t size = 0, changedNs = 0, modifiedNs = 0, linkChangedNs = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp fileStamp(const std::filesystem::path& file);

// "HH:MM" to minutes after midnight, and back.
std::optional<int> parseClockTime(std::string_view text);
std::string clockTimeText(int minute);

}  // namespace quorvane
