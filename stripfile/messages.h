// The printed messages of the strip-access image files, stored as UTF-8.
#pragma once

namespace vexlor::stripmsg {

// Any operation.
inline constexpr const char* kUnknownFormat = "本模块不支持的文件格式！";

// BMP files.
inline constexpr const char* kBmpFileHeader = "读BMP文件头出错！";
inline constexpr const char* kNotBmp = "打开的不是 BMP 文件！";
inline constexpr const char* kBmpInfoHeader = "读BMP文件信息头出错!";
inline constexpr const char* kBmpUnsupported = "对不起，目前还不支持这种图象!";
// The embedded \n splits the message over two printed lines.
inline constexpr const char* kBmpNotOpen = "The file is not open\n Open the file";
inline constexpr const char* kBmpBadSize = "BMP image size does not match the file";
inline constexpr const char* kBmpShortRead = "BMP pixel data ends early";

// TIFF directory.
inline constexpr const char* kTiffHeader = "读GEOTIFF文件头出错！";
// Paired with kNotBmp as the TIFF-side "wrong format" message.
inline constexpr const char* kNotTiff = "打开的不是GeoTIFF文件！";
inline constexpr const char* kNoFirstIfd = "找不到TIFF文件的第一个IFD指针！";
inline constexpr const char* kTruncatedIfd = "TIFF directory runs past the end of the file";
inline constexpr const char* kBadImageSize = "TIFF image size is missing or out of range";
inline constexpr const char* kNoStrips = "TIFF strip table is missing or incomplete";
inline constexpr const char* kStripPastEnd = "TIFF strip lies past the end of the file";
inline constexpr const char* kColourSpace = "TIFF colour space is not supported";
inline constexpr const char* kTooLarge = "TIFF image is too large";
inline constexpr const char* kSixteenBit = "TIFF samples of 16 bits are not supported: the format codes 8-bit samples";
// The compiler joins the adjacent literals into one string. The parenthesised part names the lower
// depths that are accepted for grey and palette images only.
inline constexpr const char* kSampleDepth =
    "TIFF samples of this depth are not supported: the format codes 8-bit samples (and 1, 2 or 4 bits for grey "
    "and palette images)";
inline constexpr const char* kFloatSamples =
    "TIFF floating-point samples are not supported: the format codes 8-bit samples";
inline constexpr const char* kSamplesPerPixel =
    "TIFF samples per pixel are not supported: only grey, palette and RGB images, each with or without alpha, are "
    "read";
// LibtiffRows::open prints this with the compression number appended in parentheses, for example
// "... libtiff (5)". The Unsupported status carries the text without the number.
inline constexpr const char* kNoCodec = "TIFF compression is not supported by the installed libtiff";
// Printed and returned by LibtiffRows::open when libtiff cannot be loaded, which includes a
// libtiff lacking any one function that bindLibtiff binds.
inline constexpr const char* kNoLibtiff = "this TIFF file is read through libtiff, which cannot be loaded";
// This matches LibtiffRows::open, which asks libtiff for RGB only when the compression is JPEG and
// the photometric is YCbCr.
inline constexpr const char* kYCbCr = "YCbCr TIFF files are read only when JPEG-compressed, which libtiff turns into RGB";
inline constexpr const char* kAlphaNotKept = "alpha is not kept";
inline constexpr const char* kGeoNotKept = "georeferencing not kept: ";  // followed by what is lost

// TIFF row reader.
inline constexpr const char* kTiffNotOpen = "文件没有打开！";
// Differs from kTiffNotOpen's text only in the final exclamation mark, full-width there and ASCII
// here, so code comparing text must use the right constant.
inline constexpr const char* kNoStream = "文件没有打开!";
inline constexpr const char* kNoImageData = "取不出图象数据!";

// TIFF writer.
inline constexpr const char* kBadHeaderBlock = "image header block is damaged";
// One message covers any failed write of the output image.
inline constexpr const char* kWriteFailed = "writing the image file failed";

}  // namespace vexlor::stripmsg
