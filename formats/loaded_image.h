// The control's current image (LoadedImage), the in-memory bitmap form the format codecs
// exchange (PackedDib), recognition of a source's format from its name, and loader dispatch.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/limits.h"
#include "base/report.h"
#include "base/status.h"
#include "codec/stream_format.h"

namespace vexlor {

// The 16-bit word a compressed file keeps as sourceFormat; in the file its bytes are the
// word little-endian, so Bmp reads "BM" and Jpeg reads FF D8.
enum class SourceFormat : uint16_t {
  Bmp = 0x4D42,
  Gif = 0x4947,
  Jpeg = 0xD8FF,
  Pcx = 0x050A,
  Tiff = 0x4949,
};

struct LoadedImage {
  // Rows bottom-up in the source's own stride, packed into rawSize bytes; bytes no loader
  // filled stay zero.
  std::vector<uint8_t> pixels;
  int32_t height = 0;
  int32_t width = 0;
  int32_t bitCount = 0;
  int32_t bands = 0;
  // Compression: the codec's output (capacity above rawSize: small images code to streams
  // larger than themselves). Decompression: the stream read from the compressed file.
  std::vector<uint8_t> codedData;
  uint32_t codedSize = 0;
  CompressedFileHeader fileHeader;
  std::vector<uint8_t> sideData;
  uint32_t sideDataSize = 0;

  void releaseBuffers();
};

// ((width + 3) / 4) × 4 × bands × height, in 64 bits; 0 for non-positive arguments.
uint64_t loadedRawSize(int64_t width, int64_t height, int64_t bands);

// Checks the geometry a loader found and fills width, height, bitCount and bands; allocates
// pixels of rawSize zero bytes. Refuses sizes the compressed file cannot describe (rawSize
// beyond 32 bits, a side of 0) and images beyond the limits.
Status setLoadedGeometry(LoadedImage& record, int64_t width, int64_t height, int32_t bitCount,
                         const ImageLimits& limits);

// A BITMAPINFOHEADER, the colour table and the bottom-up pixel rows in one block.
struct PackedDib {
  static constexpr size_t kHeaderSize = 40;
  std::vector<uint8_t> block;

  int32_t width() const;
  int32_t height() const;
  uint16_t bitCount() const;
  uint32_t colorsUsed() const;
};

// Bytes per bitmap row: ((width × bitCount + 31) / 32) × 4.
uint64_t dibStride(uint64_t width, uint32_t bitCount);
// The colours-used field when non-zero, else 2, 16 or 256 for 1, 4 or 8 bits, else 0.
uint32_t dibColorCount(const PackedDib& dib);
// The colour table (dibColorCount entries of blue, green, red, reserved), clipped to the block.
std::span<uint8_t> dibColorTable(PackedDib& dib);
std::span<const uint8_t> dibColorTable(const PackedDib& dib);
// Everything from the first pixel row to the end of the block (empty when the header says more
// colours than the block holds).
std::span<uint8_t> dibBits(PackedDib& dib);
std::span<const uint8_t> dibBits(const PackedDib& dib);

// An 8-bit bitmap as a writer of 8-bit indexed files with 16-bit sizes (GIF, PCX) takes it:
// its rows, bottom row first and `stride` bytes apart, and its colour table as 256 red, green,
// blue triples (entries the bitmap lacks are black).
struct IndexedRows {
  uint16_t width = 0, height = 0;
  size_t stride = 0;
  std::span<const uint8_t> bits;
  std::array<uint8_t, 768> palette{};
  // Row y of the bitmap, counted from the bottom.
  const uint8_t* row(uint32_t y) const { return bits.data() + size_t{y} * stride; }
};
// kInvalidArgument with the writer's own words for a depth other than 8 bits (notEightBit) and
// a size outside 1 to 65535 (tooLarge), or when the block lacks rows.
Status indexedRows(const PackedDib& dib, const char* notEightBit, const char* tooLarge, IndexedRows* out);

// Allocates a zero-filled PackedDib with room for colour table and pixelBytes of rows and
// writes its header (planes 1, compression 0, resolutions 0, image size pixelBytes).
// pixelBytes must hold height rows of the bitmap stride.
Status makePackedDib(uint32_t width, uint32_t height, uint16_t bitCount, uint32_t colorsUsed, uint64_t pixelBytes,
                     PackedDib& out);

// A source's format from a path's last three characters: "bmp", "gif", "jpg", "pcx" or "tif".
// Case matters ("bmp" and "BMP" match, "Bmp" does not); nothing but those three characters is
// looked at. Nothing for an unrecognised name or a null path.
std::optional<SourceFormat> sourceFormatFromName(const char* path);
// A source's format from its first bytes ("BM", "GIF8", FF D8 FF, a PCX header, "II*\0" or
// "MM\0*"); kSniffBytes of them are enough, fewer are looked at as far as they go.
inline constexpr size_t kSniffBytes = 8;
std::optional<SourceFormat> sourceFormatFromContent(std::span<const uint8_t> head);

// Runs the loader of `format` on the file at path: the image in the record (for TIFF: the header
// prepared; the image is streamed later), or the loader's reason. The BMP loader shows "Open
// error" when the file cannot be read. Buffers are released on failure.
Status loadSource(LoadedImage& record, const char* path, SourceFormat format, Reporter& reporter,
                  const ImageLimits& limits = kDefaultLimits);

// The TIFF form of the header: marker 0xAA, sourceFormat Tiff, every other field 0.
void prepareTiff(LoadedImage& record);

// The shared body of the palette-image writers: an 8-bit PackedDib of the record's header size
// and pixels with a grey table (entry i = i four times, or 255 − i when inverted), encoded and
// written beside the path then renamed into place ("open error" when the destination cannot be
// created). Releases the record's buffers.
using EncodeIndexedImage = Status (*)(const PackedDib& dib, std::vector<uint8_t>& out);
Status writeIndexedImage(LoadedImage& record, const char* path, Reporter& reporter, bool invertedGrey,
                      EncodeIndexedImage encode);

// What every writer does when its destination cannot be created or written: the message box
// "open error", and the reason for hosts that show it.
void reportOutputFailure(Reporter& reporter, const char* path, const Status& s);

// JPEG sources through decodeJpegFile (libjpeg's messages and the reason the file is refused
// shown in message boxes when reporter is given).
Status loadJpegData(std::span<const uint8_t> file, LoadedImage& record, const ImageLimits& limits = kDefaultLimits,
                    Reporter* reporter = nullptr);

}  // namespace vexlor
