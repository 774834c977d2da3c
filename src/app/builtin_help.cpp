#include "app/builtin_help.h"

#include <QFile>
#include <QString>

#include "core/version.h"
#include "desktop/autostart.h"
#include "update/ini_cache.h"

// Resources of a static library must be registered by hand, from the global namespace.
static void registerHelpResources() { Q_INIT_RESOURCE(help); }

namespace quorvane {

std::string builtInHelpPage() {
  registerHelpResources();
  QFile file(QStringLiteral(":/help/usage.html"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  QString page = QString::fromUtf8(file.readAll());
  const auto path = [](const std::filesystem::path& p) { return QString::fromStdString(p.string()).toHtmlEscaped(); };
  page.replace(QStringLiteral("{{version}}"), QString::fromUtf8(kVersionText.data(), kVersionText.size()));
  page.replace(QStringLiteral("{{config}}"), path(iniPath()));
  page.replace(QStringLiteral("{{autostart}}"), path(autostartEntryPath()));
  return page.toStdString();
}

}  // namespace quorvane
