// Lookups in a module's resources.
#include "control/platform/resources.h"

namespace vexlor::ole {
namespace {

// Shared by bitmap() and icon(). It scans in order and returns the first entry with a matching id,
// so with duplicate ids the earlier one wins. It returns nullptr for an empty list or when no id
// matches.
const BitmapResource* findBitmap(std::span<const BitmapResource> list, uint16_t id) {
  for (const BitmapResource& b : list)
    if (b.id == id) return &b;
  return nullptr;
}

}  // namespace

// A missing id and a string stored as empty both give an empty view, so a caller cannot tell them
// apart.
std::string_view ModuleResources::string(uint16_t id) const {
  for (const StringResource& s : strings)
    if (s.id == id) return s.text;
  return {};
}

const DialogResource* ModuleResources::dialog(uint16_t id) const {
  for (const DialogResource& d : dialogs)
    if (d.id == id) return &d;
  return nullptr;
}

const BitmapResource* ModuleResources::bitmap(uint16_t id) const { return findBitmap(bitmaps, id); }
const BitmapResource* ModuleResources::icon(uint16_t id) const { return findBitmap(icons, id); }

std::string dialogText(const DialogResource& dialog) {
  std::string text;
  for (const DialogItem& item : dialog.items) {
    // Icons and buttons add nothing. Lines are joined with '\n', with none before the first or
    // after the last, so the items "A", a button, "B" give "A\nB".
    if (item.kind != DialogItem::Kind::kStaticText) continue;
    if (!text.empty()) text += '\n';
    text += item.text;
  }
  return text;
}

}  // namespace vexlor::ole
