// Dialog base units from a font's metrics.
#include "sample/dialog_units.h"

#include <QFontMetrics>
#include <QStringList>
#include <algorithm>

namespace vexlor::sample {

DialogUnits::DialogUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  baseX_ = std::max(1, (letters / 26 + 1) / 2);
  baseY_ = std::max(1, metrics.height());
}

QFont templateFont(const QString& family, int pointSize) {
  QFont font;
  // Zen Hei Sharp first: its metrics at 9 points (12-pixel lines, 6-pixel letters) are those
  // of the template's own face, so the dialogs keep their designed proportions.
  font.setFamilies(QStringList{family, QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Zen Hei Sharp"),
                               QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("Noto Sans CJK SC")});
  font.setPointSize(pointSize);
  return font;
}

}  // namespace vexlor::sample
