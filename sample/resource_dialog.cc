// Dialog resources rendered with Qt widgets.
#include "sample/resource_dialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "sample/dialog_units.h"

namespace vexlor::sample {
namespace {

// Converts by explicit length, so the view needs no terminating null and exactly s.size() bytes
// are read as UTF-8.
QString text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

QImage bitmapImage(const ole::BitmapResource& bitmap) {
  // Widening the width to size_t first makes the whole product size_t arithmetic instead of the
  // fields' own type.
  const size_t count = size_t{bitmap.width} * bitmap.height;
  // Only 8-bit data is converted, and a pixel buffer shorter than width×height also gives a null
  // image rather than a read past its end; for example, a 4×3 bitmap needs at least 12 bytes.
  if (bitmap.bitsPerPixel != 8 || bitmap.pixels.size() < count) return {};
  QImage image(bitmap.width, bitmap.height, QImage::Format_RGB32);
  for (int y = 0; y < bitmap.height; ++y)
    for (int x = 0; x < bitmap.width; ++x) {
      // Rows are packed with no padding, so pixel (x, y) is byte y×width+x; in a 4-wide bitmap,
      // (1, 2) is byte 9.
      const uint8_t index = bitmap.pixels[size_t(y) * bitmap.width + size_t(x)];
      // An index past the palette's end draws black instead of reading outside it.
      const uint32_t rgb = index < bitmap.palette.size() ? bitmap.palette[index] : 0;
      // Setting the top byte makes every pixel fully opaque, as RGB32 expects.
      image.setPixel(x, y, 0xFF000000u | rgb);
    }
  return image;
}

void buildResourceDialog(const ole::DialogResource& dialog, const ole::ModuleResources& resources, QWidget* target) {
  // Every item's geometry below is converted with this same font, so the target's font and the
  // unit converter agree.
  const QFont font = templateFont(text(dialog.fontName), dialog.fontSize);
  target->setFont(font);
  const DialogUnits du(font);
  // A child template only fills another window, so its caption is not applied.
  if (!dialog.child) target->setWindowTitle(text(dialog.caption));
  for (const ole::DialogItem& item : dialog.items) {
    QWidget* widget = nullptr;
    switch (item.kind) {
      case ole::DialogItem::Kind::kIcon: {
        auto* label = new QLabel(target);
        // A missing icon still leaves an empty label placed at the item's position.
        if (const ole::BitmapResource* icon = resources.icon(item.resourceId))
          label->setPixmap(QPixmap::fromImage(bitmapImage(*icon)));
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        widget = label;
        break;
      }
      case ole::DialogItem::Kind::kStaticText: {
        auto* label = new QLabel(text(item.text), target);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        widget = label;
        break;
      }
      case ole::DialogItem::Kind::kPushButton:
      case ole::DialogItem::Kind::kDefaultPushButton: {
        auto* button = new QPushButton(text(item.text), target);
        button->setDefault(item.kind == ole::DialogItem::Kind::kDefaultPushButton);
        // Only a QDialog target can be closed; on a plain widget, such as a property page body,
        // the buttons get no closing connection.
        if (auto* box = qobject_cast<QDialog*>(target)) {
          if (item.id == 1) QObject::connect(button, &QPushButton::clicked, box, &QDialog::accept);
          if (item.id == 2) QObject::connect(button, &QPushButton::clicked, box, &QDialog::reject);
        }
        widget = button;
        break;
      }
    }
    // Id N becomes object name "N"; items with a negative id stay unnamed.
    if (item.id >= 0) widget->setObjectName(QString::number(item.id));
    // An icon keeps its image's size; the template gives only its position.
    if (item.kind == ole::DialogItem::Kind::kIcon)
      widget->setGeometry(du.x(item.x), du.y(item.y), 32, 32);
    else
      widget->setGeometry(du.rect(item.x, item.y, item.width, item.height));
  }
  // The fixed size keeps the target at the template's size, and a layout with SetFixedSize around
  // it takes this size too.
  target->setFixedSize(du.size(dialog.width, dialog.height));
}

void showResourceDialog(const ole::DialogResource& dialog, const ole::ModuleResources& resources, QWidget* parent) {
  // The box lives on the stack: exec runs a nested event loop, and the widgets built as its
  // children go with it on return.
  QDialog box(parent);
  buildResourceDialog(dialog, resources, &box);
  box.exec();
}

void showPropertyFrame(ole::PropertyPageObject& page, const ole::ModuleResources& resources, const QString& title,
                       QWidget* parent) {
  QDialog frame(parent);
  frame.setWindowTitle(title);
  auto* layout = new QVBoxLayout(&frame);
  auto* tabs = new QTabWidget(&frame);
  // The body has no parent until addTab reparents it into the tab widget.
  auto* body = new QWidget;
  // A page without a dialog resource still gets a tab, left empty.
  if (const ole::DialogResource* dialog = page.dialog()) buildResourceDialog(*dialog, resources, body);
  tabs->addTab(body, text(page.caption()));
  layout->addWidget(tabs);
  auto* buttons =
      new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, &frame);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &frame, &QDialog::reject);
  // The lambdas capture page and frame by reference, which holds because exec blocks until the
  // frame closes. OK closes the frame whatever apply returns.
  QObject::connect(buttons, &QDialogButtonBox::accepted, &frame, [&] {
    (void)page.apply();
    frame.accept();
  });
  QObject::connect(buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, &frame,
                   [&] { (void)page.apply(); });
  // The frame takes its layout's size, which follows the body's fixed size from
  // buildResourceDialog.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  frame.exec();
}

}  // namespace vexlor::sample
