// The control's dialog resources (its about box, its property page) laid out as Qt widgets,
// and the frame a property page is shown in.
#pragma once

#include <QImage>
#include <QWidget>

#include "control/platform/interfaces.h"

namespace vexlor::sample {

// An 8-bit indexed bitmap resource as an image; a null image for any other depth.
QImage bitmapImage(const ole::BitmapResource& bitmap);

// Places the dialog's items on target (geometry converted from dialog units in the dialog's
// own font) and sizes target to the dialog. Push buttons with id 1 (OK) or 2 (Cancel) close
// target when it is a QDialog.
void buildResourceDialog(const ole::DialogResource& dialog, const ole::ModuleResources& resources, QWidget* target);

// Shows a popup dialog resource modally and returns when it is closed.
void showResourceDialog(const ole::DialogResource& dialog, const ole::ModuleResources& resources, QWidget* parent);

// The property frame: the page under a tab with its caption, with OK, Cancel and Apply; OK and
// Apply apply the page.
void showPropertyFrame(ole::PropertyPageObject& page, const ole::ModuleResources& resources, const QString& title,
                       QWidget* parent);

}  // namespace vexlor::sample
