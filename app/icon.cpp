// A quill over three chunks of a reflexive, the last one newly added.
#include "app/icon.h"

#include <QPainter>
#include <QPainterPath>

namespace quillmark {

// Paints the picture on a 64-unit grid scaled to the size asked for, so ProgramIcon draws its
// shapes anew for each size instead of resampling one image.
QImage DrawIcon(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised pixels; without this the corners outside the rounded square
  // would show garbage.
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 64.0, size / 64.0);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x1F, 0x3A, 0x5F));
  p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
  const QColor chunk(0x9C, 0xC3, 0xE6);
  // Left edges fall at 10, 25 and 40; at 13 wide, that leaves gaps of 2.
  for (int i = 0; i < 3; ++i) {
    p.setBrush(i == 2 ? QColor(0xF2, 0xB1, 0x34) : chunk);
    p.drawRoundedRect(QRectF(10 + i * 15, 44, 13, 10), 2, 2);
  }
  QPainterPath quill;
  quill.moveTo(50, 8);
  quill.cubicTo(30, 12, 18, 26, 16, 40);
  quill.cubicTo(26, 36, 40, 28, 50, 8);
  p.setBrush(Qt::white);
  p.drawPath(quill);
  p.setPen(QPen(QColor(0x1F, 0x3A, 0x5F), 1.5));
  p.drawLine(QPointF(46, 13), QPointF(18, 39));
  return image;
}

QIcon ProgramIcon() {
  QIcon icon;
  for (int size : {16, 32, 48, 64, 128, 256}) icon.addPixmap(QPixmap::fromImage(DrawIcon(size)));
  return icon;
}

}  // namespace quillmark
