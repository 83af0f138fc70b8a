// Resource data of the module, the type library included, all constant.
#include "control/vexlor_resources.h"

#include <array>

#include "control/vexlor_ids.h"

namespace vexlor {
namespace {

using ole::DialogItem;
using ole::ParamDesc;
using ole::ParamType;

// ---- type library ------------------------------------------------------------------------

constexpr ParamDesc kMemDeCompressParams[] = {
    {"pSrcMem", ParamType::kBufferIn}, {"pDesMem", ParamType::kBufferOut},
    {"iHeight", ParamType::kInt32},    {"iWidth", ParamType::kInt32},
};
constexpr ParamDesc kImgCompressByRatioParams[] = {
    {"pSrcFile", ParamType::kString}, {"pDesFile", ParamType::kString}, {"fRatio", ParamType::kFloat32}};
constexpr ParamDesc kImgDeCompressParams[] = {{"pSrcFile", ParamType::kString}, {"pDesFile", ParamType::kString}};
constexpr ParamDesc kImgCompressByQualityParams[] = {
    {"pSrcFile", ParamType::kString}, {"pDesFile", ParamType::kString}, {"fQuality", ParamType::kFloat32}};
// The two in-memory compress methods take the same six parameters in the same order and differ
// only in the last one, fQuality or fRatio.
constexpr ParamDesc kMemCompressByQualityParams[] = {
    {"pSrcMem", ParamType::kBufferIn}, {"iImgHeight", ParamType::kInt32}, {"iImgWidth", ParamType::kInt32},
    {"iBands", ParamType::kInt32},     {"pDesMem", ParamType::kBufferOut}, {"fQuality", ParamType::kFloat32},
};
constexpr ParamDesc kMemCompressByRatioParams[] = {
    {"pSrcMem", ParamType::kBufferIn}, {"iImgHeight", ParamType::kInt32}, {"iImgWidth", ParamType::kInt32},
    {"iBands", ParamType::kInt32},     {"pDesMem", ParamType::kBufferOut}, {"fRatio", ParamType::kFloat32},
};

// Each entry pairs a dispatch id with the method's name, return type and parameter list;
// MemDeCompress alone returns kBool, AboutBox returns nothing and takes an empty list, and every
// other method returns kInt32.
constexpr ole::MethodDesc kDVexlorMethods[] = {
    {dispid::kMemDeCompress, "MemDeCompress", ParamType::kBool, kMemDeCompressParams},
    {dispid::kImgCompressByRatio, "ImgCompressByRatio", ParamType::kInt32, kImgCompressByRatioParams},
    {dispid::kImgDeCompress, "ImgDeCompress", ParamType::kInt32, kImgDeCompressParams},
    {dispid::kImgCompressByQuality, "ImgCompressByQuality", ParamType::kInt32, kImgCompressByQualityParams},
    {dispid::kMemCompressByQuality, "MemCompressByQuality", ParamType::kInt32, kMemCompressByQualityParams},
    {dispid::kMemCompressByRatio, "MemCompressByRatio", ParamType::kInt32, kMemCompressByRatioParams},
    {dispid::kAboutBox, "AboutBox", ParamType::kVoid, {}},
};

// The dispatch interface carries kDVexlorMethods, while the event interface declares no members
// and so has an empty method list.
constexpr ole::InterfaceDesc kDVexlor{"_DVexlor", kDiidDVexlor, "Dispatch interface for Vexlor Control", true,
                                      kDVexlorMethods};
constexpr ole::InterfaceDesc kDVexlorEvents{"_DVexlorEvents", kDiidDVexlorEvents,
                                            "Event interface for Vexlor Control", false, {}};
// kInterfaces holds the addresses of the two descriptors above, so the library and the coclass
// refer to the same objects.
constexpr const ole::InterfaceDesc* kInterfaces[] = {&kDVexlor, &kDVexlorEvents};
// The single coclass names kDVexlor and kDVexlorEvents as its two interfaces under the control's
// class id.
constexpr ole::CoClassDesc kCoClasses[] = {
    {"Vexlor", kClsidVexlorCtrl, "Vexlor Control", true, &kDVexlor, &kDVexlorEvents}};

// The library version is given as major 1 and minor 0, matching the VEXLORLib 1.0 the header
// names.
constexpr ole::TypeLibraryDesc kTypeLibrary{
    "VEXLORLib", kLibidVexlorLib, 1, 0, 0x409, "Vexlor ActiveX Control module", "Vexlor.hlp", kInterfaces, kCoClasses};

// ---- strings and dialogs -----------------------------------------------------------------

constexpr ole::StringResource kStrings[] = {
    {kStringControlName, "Vexlor Control"},
    {kStringPageName, "Vexlor Property Page"},
    {kStringPageCaption, "General"},
};

// Item fields run kind, control id, text, resource id, then x, y, width and height; the icon and
// static texts share id -1, only the OK button has its own id 1, and only the icon names a
// resource, kIconAbout.
constexpr DialogItem kAboutItems[] = {
    {DialogItem::Kind::kIcon, -1, "", kIconAbout, 10, 10, 20, 20},
    {DialogItem::Kind::kStaticText, -1, "Vexlor Control, Version 1.0", 0, 40, 10, 170, 8},
    {DialogItem::Kind::kStaticText, -1, "Tile-based wavelet image compression", 0, 40, 25, 170, 8},
    {DialogItem::Kind::kDefaultPushButton, 1, "OK", 0, 221, 7, 32, 14},
};
constexpr DialogItem kPropPageItems[] = {
    {DialogItem::Kind::kStaticText, -1, "Vexlor.ocx", 0, 7, 25, 229, 16},
};
// Each dialog is keyed by an id from vexlor_resources.h; the property page has an empty caption
// and its flag set, unlike the about box.
constexpr ole::DialogResource kDialogs[] = {
    {kDialogAbout, 260, 55, "About Vexlor Control", "MS Sans Serif", 8, false, kAboutItems},
    {kDialogPropPage, 250, 62, "", "MS Sans Serif", 8, true, kPropPageItems},
};

// ---- artwork: an outlined ellipse on white, like the control's own drawing --------------

constexpr uint32_t kPalette[] = {0xFFFFFF, 0x000000, 0x2F5FBF};

// Builds a W×H grid of palette indices at compile time: 0, the first palette entry, outside the
// ellipse inscribed in the grid, 1 on its outline and 2 inside it.
template <int W, int H>
constexpr std::array<uint8_t, W * H> ellipseArt() {
  std::array<uint8_t, W * H> px{};
  const auto inside = [](int x, int y) {
    // Neighbours off the grid count as outside, so an ellipse pixel on the grid's border is drawn
    // as outline.
    if (x < 0 || y < 0 || x >= W || y >= H) return false;
    // dx and dy are twice the offset of the pixel's centre from the grid's centre, which keeps
    // both even and odd sizes in integers; for W = 16, x = 0 gives dx = -15.
    const long dx = 2 * x + 1 - W, dy = 2 * y + 1 - H;
    // This is (dx/W)² + (dy/H)² ≤ 1 multiplied through by W²H². For 16×16, pixel (0, 7) gives
    // 225·256 + 1·256 = 57856 ≤ 65536, inside, while the corner (0, 0) gives 115200, outside; long
    // holds the icon's 32⁴ = 1048576.
    return dx * dx * H * H + dy * dy * W * W <= long{W} * W * H * H;
  };
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      if (!inside(x, y)) continue;
      // A pixel is outline when any of its four side neighbours lies outside; diagonal neighbours
      // are not checked.
      const bool edge = !inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1);
      px[y * W + x] = edge ? 1 : 2;
    }
  return px;
}

// Both pixel arrays hold one byte per pixel, row after row from y = 0.
constexpr auto kToolboxPixels = ellipseArt<16, 16>();
constexpr auto kIconPixels = ellipseArt<32, 32>();
// The toolbox bitmap and the about icon share the three-entry palette, and each gives its grid's
// width and height.
constexpr ole::BitmapResource kBitmaps[] = {{kBitmapToolbox, 16, 16, 8, kPalette, kToolboxPixels}};
constexpr ole::BitmapResource kIcons[] = {{kIconAbout, 32, 32, 8, kPalette, kIconPixels}};

// Two numeric version quads and their string forms, all 1, 0, 0, 1, followed by the module's
// descriptive names.
constexpr ole::VersionInfo kVersion{
    {1, 0, 0, 1},
    {1, 0, 0, 1},
    "1, 0, 0, 1",
    "1, 0, 0, 1",
    "Vexlor ActiveX Control Module",
    "Vexlor ActiveX Control Module",
    "Vexlor",
    "Vexlor.OCX",
};

// Ties every table above into the one object the module exposes, with the type library referenced
// by address.
constexpr ole::ModuleResources kResources{kStrings, kDialogs, kBitmaps, kIcons, kVersion, &kTypeLibrary};

}  // namespace

// Both accessors return references to constant objects with static storage, valid for the whole
// run; vexlorTypeLibrary gives the same object kResources points to.
const ole::ModuleResources& vexlorResources() { return kResources; }
const ole::TypeLibraryDesc& vexlorTypeLibrary() { return kTypeLibrary; }

}  // namespace vexlor
