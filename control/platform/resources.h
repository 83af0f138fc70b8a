// Resources a module carries: string table, dialog templates a GUI host can lay out, bitmaps,
// icons, version information and the embedded type library.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "control/platform/type_library.h"

namespace vexlor::ole {

struct StringResource {
  uint16_t id;
  std::string_view text;
};

// Dialog geometry is in dialog units, as the template gives it.
struct DialogItem {
  enum class Kind : uint8_t { kIcon, kStaticText, kPushButton, kDefaultPushButton };
  Kind kind;
  int16_t id;  // control id; -1 for static items
  std::string_view text;
  uint16_t resourceId;  // the icon shown, for kIcon
  int16_t x, y, width, height;
};

struct DialogResource {
  uint16_t id;
  int16_t width, height;
  std::string_view caption;
  std::string_view fontName;
  uint16_t fontSize;
  bool child;  // a page inside a frame rather than a window of its own
  std::span<const DialogItem> items;
};

// Indexed-colour bitmap: one palette index per pixel, rows top down.
struct BitmapResource {
  uint16_t id;
  uint16_t width, height;
  uint16_t bitsPerPixel;
  std::span<const uint32_t> palette;  // 0xRRGGBB
  std::span<const uint8_t> pixels;
};

struct VersionInfo {
  std::array<uint16_t, 4> fileVersion;
  std::array<uint16_t, 4> productVersion;
  std::string_view fileVersionText;
  std::string_view productVersionText;
  std::string_view fileDescription;
  std::string_view productName;
  std::string_view internalName;
  std::string_view originalFilename;
};

struct ModuleResources {
  std::span<const StringResource> strings;
  std::span<const DialogResource> dialogs;
  std::span<const BitmapResource> bitmaps;
  std::span<const BitmapResource> icons;
  VersionInfo version;
  const TypeLibraryDesc* typeLibrary;  // resource "TYPELIB" 1

  // Empty when there is no such string.
  std::string_view string(uint16_t id) const;
  const DialogResource* dialog(uint16_t id) const;
  const BitmapResource* bitmap(uint16_t id) const;
  const BitmapResource* icon(uint16_t id) const;
};

// The dialog's texts, one line per static text item, for hosts that show it as a message box.
std::string dialogText(const DialogResource& dialog);

}  // namespace vexlor::ole
