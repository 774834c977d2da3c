#include "core/settings.h"

#include <algorithm>
#include <charconv>

namespace quorvane {
namespace {

// Digits with an optional sign, blanks at the ends allowed; nothing else.
std::optional<long long> wholeNumber(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

const SettingEntry* settingNamed(std::string_view cliName) {
  for (const SettingEntry& s : kSettings) {
    if (!s.cliName.empty() && s.cliName == cliName) return &s;
  }
  return nullptr;
}

bool settingAllows(Setting s, long long value) {
  const SettingEntry& entry = settingEntry(s);
  switch (entry.kind) {
    case SettingKind::Choice:
      return std::find(entry.choices.begin(), entry.choices.end(), value) != entry.choices.end();
    case SettingKind::Number:
    case SettingKind::YesNo:
    case SettingKind::Item:
      return value >= entry.min && value <= entry.max;
    case SettingKind::Text:
      break;
  }
  return false;
}

long long settingNumber(const KeptSettings& kept, Setting s) {
  const SettingEntry& entry = settingEntry(s);
  const auto found = kept.find(std::string(entry.key));
  if (found == kept.end()) return entry.fallback;
  const std::optional<long long> value = wholeNumber(found->second);
  return value && settingAllows(s, *value) ? *value : entry.fallback;
}

std::string settingText(const KeptSettings& kept, Setting s) {
  const auto found = kept.find(std::string(settingEntry(s).key));
  return found == kept.end() ? std::string() : found->second;
}

std::string keptText(long long value) { return std::to_string(value); }

std::optional<long long> settingFromCli(Setting s, std::string_view text) {
  const SettingEntry& entry = settingEntry(s);
  std::optional<long long> value;
  switch (entry.kind) {
    case SettingKind::YesNo:
      if (text == "yes") value = 1;
      if (text == "no") value = 0;
      break;
    case SettingKind::Choice:
      value = text == "always" ? std::optional<long long>(0) : wholeNumber(text);
      if (value == 0 && text != "always") value.reset();  // "0" is written always
      break;
    case SettingKind::Number:
      value = wholeNumber(text);
      break;
    case SettingKind::Text:
    case SettingKind::Item:
      return std::nullopt;
  }
  if (value && !settingAllows(s, *value)) value.reset();
  return value;
}

std::string settingForCli(Setting s, long long value) {
  switch (settingEntry(s).kind) {
    case SettingKind::YesNo:
      return value ? "yes" : "no";
    case SettingKind::Choice:
      return value == 0 ? "always" : std::to_string(value);
    case SettingKind::Number:
    case SettingKind::Text:
    case SettingKind::Item:
      break;
  }
  return std::to_string(value);
}

}  // namespace quorvane
