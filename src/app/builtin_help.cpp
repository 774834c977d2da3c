#include "app/builtin_help.h"

#include <QFile>
#include <QString>

#include "app/data_folder.h"
#include "core/version.h"
#include "desktop/autostart.h"
#include "history/history_open.h"
#include "update/ini_cache.h"
#include "update/update_channel.h"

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
  page.replace(QStringLiteral("{{history}}"), path(dataFolder() / kHistoryFileName));
  const bool selfUpdating = updateChannel() == UpdateChannel::SelfUpdate;
  page.replace(
      QStringLiteral("{{offline}}"),
      selfUpdating
          ? QStringLiteral("从来没有连上过服务器时，操作面板会锁定，直到连上为止；这时“使用帮助”页仍然可以查看。")
          : QStringLiteral("从来没有连上过服务器时，软件也照常工作。"));
  page.replace(QStringLiteral("{{updates}}"),
               selfUpdating ? QStringLiteral("有新版本时，软件会自动下载并安装更新。")
                            : QStringLiteral("有新版本时，状态栏会提示；请通过系统的软件更新安装新版本。"));
  return page.toStdString();
}

}  // namespace quorvane
