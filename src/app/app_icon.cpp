#include "app/app_icon.h"

#include <QPainter>
#include <QPainterPath>

namespace quorvane {

// Drawn into an image rather than a pixmap, so no window system is needed.
QImage appIconImage(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 16.0, size / 16.0);

  QLinearGradient tile(0, 0, 0, 16);
  tile.setColorAt(0, QColor(0x3B, 0x7F, 0xC6));
  tile.setColorAt(1, QColor(0x25, 0x5E, 0xA0));
  p.setPen(Qt::NoPen);
  p.setBrush(tile);
  p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);

  // Magnifier: lens and handle.
  QPen lens(Qt::white, 1.7);
  p.setPen(lens);
  p.setBrush(QColor(255, 255, 255, 60));
  p.drawEllipse(QPointF(6.6, 6.6), 3.4, 3.4);
  QPen handle(Qt::white, 2.3, Qt::SolidLine, Qt::RoundCap);
  p.setPen(handle);
  p.drawLine(QPointF(9.3, 9.3), QPointF(12.6, 12.6));
  p.end();
  return image;
}

QIcon appIcon() {
  QIcon icon;
  for (int size : {16, 22, 32}) icon.addPixmap(QPixmap::fromImage(appIconImage(size)));
  return icon;
}

}  // namespace quorvane
