#include "cli/terminal_text.h"

#include <cerrno>

#include "core/shutdown.h"
#include "query/text.h"

namespace quorvane {
namespace {

void appendEscaped(std::string& out, unsigned code) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u00";
  out += kHex[(code >> 4) & 0xF];
  out += kHex[code & 0xF];
}

}  // namespace

std::string printableText(std::string_view text) {
  const std::string utf8 = sanitiseUtf8(text);
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7F) {
      appendEscaped(out, c);
    } else if (c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) < 0xA0) {
      // U+0080..U+009F, two bytes in valid UTF-8: C1 controls such as CSI.
      appendEscaped(out, static_cast<unsigned char>(utf8[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string jsonLine(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool writeOut(std::FILE* stream, std::string_view before, std::string_view text, std::string_view after) {
  std::string bytes(before);
  bytes += printableText(text);
  bytes += after;
  errno = 0;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size() && std::fflush(stream) == 0;
  if (!written && errno == EPIPE) {
    requestShutdown();
    return false;
  }
  return written;
}

}  // namespace quorvane
