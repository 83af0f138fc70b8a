// Identifiers of the Vexlor control that hosts and the module share: class ids, ProgIDs, the
// type library and interface ids, and the dispatch ids of _DVexlor.
#pragma once

#include "control/platform/guid.h"
#include "control/platform/type_library.h"

namespace vexlor {

inline constexpr ole::Guid kClsidVexlorCtrl{0xC47F632C, 0x2F35, 0x4935, {0xB4, 0x33, 0x56, 0x67, 0xC7, 0x13, 0xAD, 0x44}};
inline constexpr ole::Guid kClsidVexlorPropPage{
    0xDD9C75C5, 0x900F, 0x4A34, {0xAE, 0x97, 0xDF, 0xC3, 0xF9, 0xB7, 0x8E, 0xB0}};
inline constexpr ole::Guid kLibidVexlorLib{0x8F86D667, 0x114B, 0x4BEA, {0x8D, 0xB9, 0x8D, 0xB9, 0xB1, 0x03, 0x3A, 0xDA}};
inline constexpr ole::Guid kDiidDVexlor{0x43F25603, 0xA649, 0x4DA7, {0xAE, 0x97, 0x0F, 0x46, 0xEB, 0x59, 0xB2, 0xF7}};
inline constexpr ole::Guid kDiidDVexlorEvents{
    0x2D4ADDF0, 0xA6CC, 0x471B, {0xB7, 0xF7, 0xAB, 0x76, 0xD0, 0x65, 0xF3, 0x4C}};

inline constexpr const char* kProgIdVexlorCtrl = "VEXLOR.VexlorCtrl.1";
inline constexpr const char* kProgIdVexlorPropPage = "VEXLOR.VexlorPropPage.1";

namespace dispid {
inline constexpr ole::DispId kMemDeCompress = 1;
inline constexpr ole::DispId kImgCompressByRatio = 2;
inline constexpr ole::DispId kImgDeCompress = 3;
inline constexpr ole::DispId kImgCompressByQuality = 4;
inline constexpr ole::DispId kMemCompressByQuality = 5;
inline constexpr ole::DispId kMemCompressByRatio = 6;
inline constexpr ole::DispId kAboutBox = ole::kDispIdAboutBox;
}  // namespace dispid

}  // namespace vexlor
