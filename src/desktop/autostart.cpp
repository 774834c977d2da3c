#include "desktop/autostart.h"

#include <algorithm>
#include <cstdint>
#include <sstream>

#include "core/app_identity.h"
#include "core/outside_text.h"
#include "core/plain_files.h"
#include "core/user_folders.h"
#include "core/window_services.h"
#include "query/text.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kReservedInExec = " \t\"'\\><~|&;$*?#()`";
constexpr std::size_t kLargestEntryRead = 64 * 1024;

// A value of the string type: backslash and tab escaped, a leading blank kept.
std::string escapeStringValue(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  if (!out.empty() && out.front() == ' ') out.replace(0, 1, "\\s");
  return out;
}

// Entries are UTF-8 text without control characters (a tab has an escape).
bool writableInEntry(std::string_view text) {
  return isValidUtf8(text) && std::none_of(text.begin(), text.end(), [](char c) {
           const auto u = static_cast<unsigned char>(c);
           return (u < 0x20 && c != '\t') || u == 0x7F;
         });
}

std::string trimmedLine(std::string line) {
  const auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!line.empty() && blank(line.back())) line.pop_back();
  std::size_t start = 0;
  while (start < line.size() && blank(line[start])) ++start;
  return line.substr(start);
}

// "Key = value" of the entry's main group, blanks around "=" allowed; a key
// given twice counts with its last value, as desktops read it.
std::optional<std::string> entryValue(const std::string& text, std::string_view key) {
  std::istringstream lines(text);
  bool inMainGroup = false;
  std::optional<std::string> value;
  for (std::string line; std::getline(lines, line);) {
    line = trimmedLine(line);
    if (line.starts_with('[')) {
      inMainGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!inMainGroup || !line.starts_with(key)) continue;
    const std::string rest = trimmedLine(line.substr(key.size()));
    if (rest.starts_with('=')) value = trimmedLine(rest.substr(1));
  }
  return value;
}

void tellFailure(const std::string& what) {
  services().messageBox(what + "\r\n请检查该文件夹的权限后再试。", kMbExclamation, "提示");
}

}  // namespace

bool startedBySession(const std::vector<std::string>& arguments) {
  return std::find(arguments.begin() + std::min<std::size_t>(1, arguments.size()), arguments.end(),
                   kAutostartArgument) != arguments.end();
}

fs::path autostartEntryPath() { return userConfigHome() / "autostart" / (std::string(kProgramName) + ".desktop"); }

std::optional<std::string> quoteExecArgument(std::string_view argument) {
  if (!writableInEntry(argument)) return std::nullopt;
  const bool quoted = argument.empty() || argument.find_first_of(kReservedInExec) != std::string_view::npos;
  std::string out;
  if (quoted) out += '"';
  for (char c : argument) {
    if (c == '%') {
      out += "%%";  // a single % would start a field code
      continue;
    }
    if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
  }
  if (quoted) out += '"';
  // The string rule is undone first when the entry is read, so it is applied last.
  return escapeStringValue(out);
}

namespace {

// The Exec value that starts the program with the session.
std::optional<std::string> execLine(const fs::path& program) {
  const std::optional<std::string> quoted = quoteExecArgument(program.string());
  if (!quoted) return std::nullopt;
  return *quoted + " " + std::string(kAutostartArgument);
}

}  // namespace

std::optional<std::string> autostartEntryText(const fs::path& program) {
  const std::optional<std::string> exec = execLine(program);
  if (!exec) return std::nullopt;
  std::string text = "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=Quorvane\n";
  text += "Comment=开机后在托盘中监测宝贝收录\n";
  text += "Exec=" + *exec + "\n";
  // The session skips the entry once the program is gone.
  text += "TryExec=" + escapeStringValue(program.string()) + "\n";
  text += "Icon=" + std::string(kAppId) + "\n";
  text += "Terminal=false\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

bool startsWithSession(const fs::path& program) {
  const fs::path path = autostartEntryPath();
  const std::optional<std::string> text = readRegularFile(path, kLargestEntryRead, LinkRule::Follow);
  if (!text) return false;
  // Ours starts this program, hidden in the tray, exactly as we write it; a
  // file of that name that starts something else (or nothing) is not.
  const std::optional<std::string> exec = execLine(program);
  if (!exec || entryValue(*text, "Exec") != *exec || entryValue(*text, "Type") != "Application") return false;
  // Desktops switch an entry off without removing it.
  return entryValue(*text, "Hidden") != "true" && entryValue(*text, "X-GNOME-Autostart-enabled") != "false";
}

bool setStartWithSession(bool on, const fs::path& program) {
  const fs::path path = autostartEntryPath();
  std::error_code ec;
  if (!on) {
    fs::remove(path, ec);  // a link is removed, never what it points to
    if (ec) tellFailure("无法删除开机启动项：" + isolated(path.string()));
    return startsWithSession(program);
  }

  const std::optional<std::string> text = autostartEntryText(program);
  if (!text) {
    services().messageBox(
        "程序所在的路径含有无法写入启动项的字符，无法设置开机自动启动。\r\n" + isolated(program.string()),
        kMbExclamation, "提示");
    return startsWithSession(program);
  }
  fs::create_directories(path.parent_path(), ec);
  // Written beside and renamed over: the session never sees half an entry, and
  // a link in the entry's place is replaced, not written through.
  if (!replaceFileWhole(path, *text)) tellFailure("无法写入开机启动项：" + isolated(path.string()));
  return startsWithSession(program);
}

}  // namespace quorvane
