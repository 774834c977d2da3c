#include "query/text.h"

#include <iconv.h>
#include <opencc/opencc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <mutex>

namespace quorvane {
namespace {

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";
constexpr std::string_view kFullWidthSpace = "\xE3\x80\x80";

// Length of the well-formed UTF-8 sequence at the start of s, or 0 when it is not one.
std::size_t utf8SequenceLength(std::string_view s) {
  if (s.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    const unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
    if (b < l || b > h) return 0;
  }
  return len;
}

// One conversion with iconv. An input sequence that cannot be converted is
// skipped (its length given by skipLength) and replaced; with `failed` given,
// the conversion stops there instead and says so.
std::string convert(const char* to, const char* from, std::string_view in, std::string_view replacement,
                    std::size_t (*skipLength)(std::string_view), bool* failed = nullptr) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string out;
  out.reserve(in.size() * 3 / 2 + 16);
  char buffer[4096];
  std::size_t pos = 0;
  while (pos < in.size()) {
    char* inPtr = const_cast<char*>(in.data() + pos);
    std::size_t inLeft = in.size() - pos;
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    const std::size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    out.append(buffer, sizeof buffer - outLeft);
    pos = in.size() - inLeft;
    if (r != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL (a sequence cut off at the end): replace and step over it.
    if (failed) {
      *failed = true;
      break;
    }
    out.append(replacement);
    pos += std::max<std::size_t>(1, skipLength(in.substr(pos)));
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  return out;
}

// A bad GBK lead byte with a valid trail is still one broken character; a lone bad byte is one.
std::size_t gbkBadLength(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 >= 0x81 && b0 <= 0xFE && s.size() >= 2) {
    const auto b1 = static_cast<unsigned char>(s[1]);
    if (b1 >= 0x40 && b1 <= 0xFE && b1 != 0x7F) return 2;
  }
  return 1;
}

std::size_t utf8BadLength(std::string_view s) {
  const std::size_t n = utf8SequenceLength(s);
  return n ? n : 1;
}

// Traditional to simplified, character table only, so the number of characters stays.
class SimplifiedMapper {
 public:
  SimplifiedMapper() {
    const char* dict = "/usr/share/opencc/TSCharacters.ocd2";
    const std::string config =
        std::string(R"({"name":"t2s characters","segmentation":{"type":"mmseg","dict":{"type":"ocd2","file":")") +
        dict + R"("}},"conversion_chain":[{"dict":{"type":"ocd2","file":")" + dict + R"("}}]})";
    // A fresh file only we can open: a name in the shared temporary folder that
    // someone else made (a link, say) is never written through.
    // Made on the first search's thread: a TMPDIR that is no folder must not end the program.
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    if (ec) folder = "/tmp";
    std::string path = (folder / "quorvane-t2s-XXXXXX.json").string();
    const int fd = ::mkstemps(path.data(), 5);
    if (fd < 0) return;
    const bool written = ::write(fd, config.data(), config.size()) == static_cast<ssize_t>(config.size());
    ::close(fd);
    if (written) m_handle = opencc_open(path.c_str());
    ::unlink(path.c_str());
  }
  ~SimplifiedMapper() {
    if (m_handle != reinterpret_cast<opencc_t>(-1)) opencc_close(m_handle);
  }
  std::string map(std::string_view utf8) {
    if (m_handle == reinterpret_cast<opencc_t>(-1) || utf8.empty()) return std::string(utf8);
    std::lock_guard lock(m_mutex);
    char* converted = opencc_convert_utf8(m_handle, utf8.data(), utf8.size());
    if (!converted) return std::string(utf8);
    std::string result(converted);
    opencc_convert_utf8_free(converted);
    return result;
  }

 private:
  std::mutex m_mutex;
  opencc_t m_handle = reinterpret_cast<opencc_t>(-1);
};

}  // namespace

std::string Text_UrlEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out(text.size() * 3, '%');
  char* p = out.data();
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    p[1] = kHex[b >> 4];
    p[2] = kHex[b & 0x0F];
    p += 3;
  }
  return out;
}

std::string gbkToUtf8(std::string_view gbk) { return convert("UTF-8", "CP936", gbk, kReplacementUtf8, gbkBadLength); }

std::optional<std::string> gbkToUtf8Whole(std::string_view gbk) {
  bool failed = false;
  std::string out = convert("UTF-8", "CP936", gbk, kReplacementUtf8, gbkBadLength, &failed);
  if (failed) return std::nullopt;
  return out;
}

std::string utf8ToGbk(std::string_view utf8) { return convert("CP936", "UTF-8", utf8, "?", utf8BadLength); }

std::string big5ToSimplified(std::string_view big5) {
  static SimplifiedMapper mapper;
  return mapper.map(convert("UTF-8", "CP950", big5, kReplacementUtf8, gbkBadLength));
}

bool isValidUtf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t n = utf8SequenceLength(bytes.substr(pos));
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

std::string sanitiseUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Valid runs are copied whole; only a bad byte breaks a run.
  std::size_t runStart = 0, pos = 0;
  while (pos < bytes.size()) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const std::size_t n = utf8SequenceLength(bytes.substr(pos));
    if (n) {
      pos += n;
      continue;
    }
    out.append(bytes.substr(runStart, pos - runStart));
    out.append(kReplacementUtf8);
    runStart = ++pos;
  }
  out.append(bytes.substr(runStart));
  return out;
}

std::string TextBetween::Cut(std::string_view text, std::string_view startMarker, std::string_view endMarker) {
  const std::size_t s = text.find(startMarker);
  if (s == std::string_view::npos) return {};
  const std::size_t from = s + startMarker.size();
  const std::size_t e = text.find(endMarker, from);
  if (e == std::string_view::npos) return {};
  return std::string(text.substr(from, e - from));
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && asciiLower(a) == asciiLower(b);
}

bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

std::string trimText(std::string_view text) {
  for (;;) {
    if (text.starts_with(' ')) {
      text.remove_prefix(1);
    } else if (text.starts_with(kFullWidthSpace)) {
      text.remove_prefix(kFullWidthSpace.size());
    } else {
      break;
    }
  }
  for (;;) {
    if (text.ends_with(' ')) {
      text.remove_suffix(1);
    } else if (text.ends_with(kFullWidthSpace)) {
      text.remove_suffix(kFullWidthSpace.size());
    } else {
      break;
    }
  }
  return std::string(text);
}

long long textToInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n' ||
                             text[i] == '\v' || text[i] == '\f')) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  long long value = 0;
  for (;;) {
    int digit = -1;
    if (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      digit = text[i] - '0';
      i += 1;
    } else if (i + 2 < text.size() && text.substr(i, 2) == "\xEF\xBC" &&
               static_cast<unsigned char>(text[i + 2]) >= 0x90 && static_cast<unsigned char>(text[i + 2]) <= 0x99) {
      digit = static_cast<unsigned char>(text[i + 2]) - 0x90;  // full-width ０..９
      i += 3;
    }
    if (digit < 0) break;
    if (value > (LLONG_MAX - digit) / 10) {
      value = LLONG_MAX;
    } else {
      value = value * 10 + digit;
    }
  }
  return negative ? -value : value;
}

std::size_t utf8CharacterCount(std::string_view utf8) {
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string_view cutUtf8(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  std::size_t end = maxBytes;
  // Step back over continuation bytes so no character is split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::size_t gbkLength(std::string_view utf8) { return utf8ToGbk(utf8).size(); }

}  // namespace quorvane
