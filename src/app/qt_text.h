#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <string_view>

namespace quorvane {

// Text inside the program is UTF-8; Qt's strings meet it here.
inline QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
inline std::string utf8(const QString& s) { return s.toStdString(); }

// The fonts Chinese text is shown in, the first one installed.
inline QStringList chineseFontFamilies() {
  return {QStringLiteral("Microsoft YaHei"), QStringLiteral("微软雅黑"), QStringLiteral("WenQuanYi Micro Hei"),
          QStringLiteral("Noto Sans CJK SC")};
}

}  // namespace quorvane
