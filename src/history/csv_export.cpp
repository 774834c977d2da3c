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

std::string csvDocument(const CsvTable& table) {
  std::string out = "\xEF\xBB\xBF";
  out.reserve(64 + table.cells.size() * 20);
  const std::size_t width = table.header.size();
  auto line = [&out](auto begin, auto end) {
    for (auto f = begin; f != end; ++f) {
      if (f != begin) out += ',';
      out += csvField(*f);
    }
    out += "\r\n";
  };
  line(table.header.begin(), table.header.end());
  if (width == 0) return out;
  for (std::size_t at = 0; at + width <= table.cells.size(); at += width) {
    line(table.cells.begin() + static_cast<std::ptrdiff_t>(at),
         table.cells.begin() + static_cast<std::ptrdiff_t>(at + width));
  }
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
