#include "history/csv_export.h"

namespace quorvane {

std::string csvField(std::string_view text) {
  std::string value;
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) value = "'";
  value += text;
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string csvDocument(const std::vector<ExportRow>& rows) {
  std::string out = "\xEF\xBB\xBF";
  out.reserve(64 + rows.size() * 96);
  auto line = [&out](const auto& fields) {
    bool first = true;
    for (const auto& f : fields) {
      if (!first) out += ',';
      first = false;
      out += csvField(f);
    }
    out += "\r\n";
  };
  line(kExportColumns);
  for (const ExportRow& r : rows) line(r);
  return out;
}

std::string durationText(std::int64_t milliseconds) {
  const std::int64_t minutes = milliseconds / 60'000;
  if (minutes < 1) return "不到1分钟";
  const std::int64_t days = minutes / (24 * 60), hours = minutes / 60 % 24, mins = minutes % 60;
  if (days > 0) return std::to_string(days) + "天" + (hours > 0 ? std::to_string(hours) + "小时" : "");
  if (hours > 0) return std::to_string(hours) + "小时" + (mins > 0 ? std::to_string(mins) + "分" : "");
  return std::to_string(mins) + "分";
}

}  // namespace quorvane
