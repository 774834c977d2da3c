#include "app/skin.h"

#include <QApplication>
#include <QFile>
#include <QPalette>

// Resources of a static library must be registered by hand, from the global namespace.
static void registerSkinResources() { Q_INIT_RESOURCE(skins); }

namespace quorvane {
namespace {

QString sheetPath(int number) { return QStringLiteral(":/skins/skin%1.qss").arg(number); }

}  // namespace

void Skin_Attach(int number) {
  registerSkinResources();
  QFile file(sheetPath(number));
  if (!file.open(QIODevice::ReadOnly)) return;  // a sheet we do not carry
  // Hyperlink labels take their colour from the palette, which style sheets do not reach.
  QPalette palette = qApp->palette();
  palette.setColor(QPalette::Link, QColor(0x2F, 0x6F, 0xB5));
  palette.setColor(QPalette::LinkVisited, QColor(0x2F, 0x6F, 0xB5));
  qApp->setPalette(palette);
  qApp->setStyleSheet(QString::fromUtf8(file.readAll()));
}

}  // namespace quorvane
