#include "monitor/title_file.h"

#include "core/outside_text.h"
#include "core/plain_files.h"
#include "query/text.h"

namespace quorvane {
namespace {

// Nothing for an odd length or a lone surrogate: such a file is no UTF-16 text.
std::optional<std::string> utf16ToUtf8(std::string_view bytes, bool bigEndian) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  auto unit = [&](std::size_t i) -> unsigned {
    const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    return bigEndian ? (a << 8 | b) : (b << 8 | a);
  };
  auto put = [&](unsigned cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | cp >> 6));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | cp >> 12));
      out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | cp >> 18));
      out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  };
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    unsigned u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      const unsigned low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        put(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) return std::nullopt;  // a lone surrogate
    put(u);
  }
  return out;
}

// The text ends at its first NUL or end-of-file mark.
std::string_view untilEnd(std::string_view text) {
  const std::size_t end = text.find_first_of(std::string_view("\0\x1A", 2));
  return end == std::string_view::npos ? text : text.substr(0, end);
}

std::optional<std::string> wholeUtf8(std::string_view text) {
  if (!isValidUtf8(text)) return std::nullopt;
  return std::string(text);
}

void report(std::atomic<int>* percent, int value) {
  if (percent) percent->store(value, std::memory_order_relaxed);
}

}  // namespace

std::optional<std::string> decodeTitleFile(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return wholeUtf8(untilEnd(bytes.substr(3)));
  for (const bool bigEndian : {false, true}) {
    if (!bytes.starts_with(bigEndian ? "\xFE\xFF" : "\xFF\xFE")) continue;
    std::optional<std::string> text = utf16ToUtf8(bytes.substr(2), bigEndian);
    if (text) text = std::string(untilEnd(*text));
    return text;
  }
  const std::string_view text = untilEnd(bytes);
  if (isValidUtf8(text)) return std::string(text);
  return gbkToUtf8Whole(text);
}

std::vector<std::string> splitTitles(std::string_view text) {
  std::vector<std::string> titles;
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("\r\n");
    const std::string_view line = text.substr(0, end);
    if (!trimText(line).empty()) titles.emplace_back(line);
    if (end == std::string_view::npos) break;
    // CR LF is one line end; a lone CR or LF is one too.
    const std::size_t next = text.compare(end, 2, "\r\n") == 0 ? end + 2 : end + 1;
    text.remove_prefix(next);
  }
  return titles;
}

TitleFileRead readTitleFile(const std::string& path, std::atomic<int>* percent) {
  TitleFileRead read;
  report(percent, 0);
  FileReadProblem problem = FileReadProblem::None;
  // A link the user chose to a title file is read like the file itself.
  const std::optional<std::string> bytes = readRegularFile(path, kTitleFileCap, LinkRule::Follow, &problem);
  if (!bytes) {
    read.problem = problem == FileReadProblem::NotRegularFile ? TitleFileProblem::NotRegularFile
                   : problem == FileReadProblem::TooLarge     ? TitleFileProblem::TooLarge
                                                              : TitleFileProblem::CannotRead;
    return read;
  }
  report(percent, 40);
  const std::optional<std::string> text = decodeTitleFile(*bytes);
  if (!text) {
    read.problem = TitleFileProblem::CannotDecode;
    return read;
  }
  report(percent, 70);
  read.titles = splitTitles(*text);
  read.overlongLeftOut = std::erase_if(read.titles, [](const std::string& title) {
    return title.size() > kLongestTitleCharacters && utf8CharacterCount(title) > kLongestTitleCharacters;
  });
  report(percent, 100);
  if (read.titles.empty())
    read.problem = read.overlongLeftOut ? TitleFileProblem::OnlyOverlong : TitleFileProblem::NoTitles;
  return read;
}

std::string titleFileProblemMessage(TitleFileProblem problem, const std::string& path) {
  switch (problem) {
    case TitleFileProblem::None:
      break;
    case TitleFileProblem::CannotRead:
      return "无法读取这个文件，宝贝列表没有改动。\r\n请确认文件存在、没有被其他程序占用：\r\n" + isolated(path);
    case TitleFileProblem::NotRegularFile:
      return "这不是一个文本文件，宝贝列表没有改动：\r\n" + isolated(path);
    case TitleFileProblem::TooLarge:
      return "这个文件太大了（超过 64 MB），宝贝列表没有改动。\r\n请把宝贝全称分成几个小一些的文件再导入：\r\n" +
             isolated(path);
    case TitleFileProblem::CannotDecode:
      return "无法识别这个文件的文字编码，宝贝列表没有改动。\r\n请把它另存为 UTF-8 或 "
             "ANSI（GBK）编码的文本文件再导入：\r\n" +
             isolated(path);
    case TitleFileProblem::NoTitles:
      return "这个文件里没有宝贝全称（每行写一个宝贝全称），宝贝列表没有改动：\r\n" + isolated(path);
    case TitleFileProblem::OnlyOverlong:
      return "这个文件里每一行都超过 " + std::to_string(kLongestTitleCharacters) +
             " 个字，不像宝贝全称（每行写一个宝贝全称），宝贝列表没有改动：\r\n" + isolated(path);
  }
  return {};
}

}  // namespace quorvane
