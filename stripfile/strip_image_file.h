// Band-by-band access to image files larger than memory: BMP, TIFF and georeferenced TIFF.
//
// Reading a source (the streaming compressor):
//   StripImageFile src(reporter);
//   StripImageInfo info;  ImageHeaderBlock header;
//   src.Open(file, kKindTiff, info, header);               // file opened "rb" by the caller
//   for each band, in increasing start row from 0 to the last row:
//     src.ReadRows(file, info.kind, info, start, rows, band);  // band: rows × info.rowStride bytes
// Writing a destination (the streaming decompressor), from a stored info and header block:
//   StripImageFile dst(reporter);
//   dst.WriteHeader(file, info, info.kind, header);        // file opened "wb" by the caller
//   for each band, in increasing start row from 0 to the last row:
//     dst.WriteRows(file, info, info.kind, start, rows, band);
// The caller opens and closes the streams; a destination is written to a file beside the real
// name and renamed into place by the caller once the last band has gone out.
//
// Every row buffer that crosses this interface holds rows of info.rowStride bytes, padded with
// zeros to a multiple of 4 bytes, 24-bit pixels in blue-green-red order. Row 0 is the first row
// stored in the file (the bottom row of a BMP picture); the georeferenced TIFF reader delivers
// an image stored bottom-up (Orientation 3 or 4) the right way up.
//
// Each operation returns its status and reports its message through the Reporter. One object
// serves one source or one destination at a time, and its state() says which: kReading from a
// successful Open to the band that reaches the last row, kWriting from a successful WriteHeader
// to the band that does, kClosed before and after, kFailed after a failed Open or WriteHeader
// and after a band that failed. Rows are read only in kReading from the format opened and
// written only in kWriting to the format whose header was written; other calls fail with
// kInvalidArgument and change nothing. Open and WriteHeader start afresh from any state but
// the other direction's. The TIFF directory is kept while reading and the TIFF writer's state
// while writing. Memory does not grow with the image height, the TIFF strip table aside.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>

#include "base/limits.h"
#include "base/report.h"
#include "base/status.h"
#include "stripfile/image_kinds.h"
#include "stripfile/libtiff_rows.h"
#include "stripfile/tiff_directory.h"
#include "stripfile/tiff_row_reader.h"
#include "stripfile/tiff_writer.h"

namespace vexlor {


struct StripImageInfo {
  const char* sourceName = nullptr;  // set by the caller; not read here
  uint16_t kind = 0;
  uint32_t height = 0;               // rows
  uint32_t width = 0;                // pixels
  uint32_t samplesPerPixel = 0;
  uint8_t bitsPerPixel = 0;
  uint16_t headerBlockLength = 0;    // bytes of the ImageHeaderBlock in use; 0 when nothing is open
  uint32_t imageDataSize = 0;
  uint32_t reserved = 0;
  uint32_t rowStride = 0;            // bytes of one delivered row, a multiple of 4
};

// The source's header: for BMP the file's first 54 + 4 × palette entries bytes; for TIFF a
// bitmap file header, info header and palette built from the directory, then the
// GeoTiffRecord. All values little-endian.
struct ImageHeaderBlock {
  static constexpr size_t kCapacity = 10240;
  std::array<uint8_t, kCapacity> bytes{};
};

// Row stride of a delivered row: bits per pixel × width rounded up to a multiple of 32 bits.
constexpr uint64_t stripRowStride(uint64_t bitsPerPixel, uint64_t width) {
  return ((bitsPerPixel * width + 31) / 8) & ~uint64_t{3};
}

class StripImageFile {
 public:
  enum class State { kClosed, kReading, kWriting, kFailed };

  explicit StripImageFile(Reporter& reporter = consoleReporter(), const ImageLimits& limits = kDefaultLimits);

  State state() const { return state_; }

  // Reads the source's header (kind kKindBmp or kKindTiff) into `info` and `header`. On failure
  // `info` is left empty (headerBlockLength 0) apart from its source name.
  [[nodiscard]] Status Open(std::FILE* stream, uint16_t kind, StripImageInfo& info, ImageHeaderBlock& header);
  // Fills `dest` (at least rowCount × info.rowStride bytes) with rows startRow onward.
  [[nodiscard]] Status ReadRows(std::FILE* stream, uint16_t kind, const StripImageInfo& info, uint32_t startRow,
                                uint32_t rowCount, std::span<uint8_t> dest);
  // Starts the destination from a header block of the source's kind.
  [[nodiscard]] Status WriteHeader(std::FILE* stream, const StripImageInfo& info, uint16_t kind,
                                   const ImageHeaderBlock& header);
  // Writes rowCount rows of info.rowStride bytes from `src` as rows startRow onward.
  [[nodiscard]] Status WriteRows(std::FILE* stream, const StripImageInfo& info, uint16_t kind, uint32_t startRow,
                                 uint32_t rowCount, std::span<const uint8_t> src);

  // The TIFF directory of the open source, or null when none is open.
  const TIFDVar* directory() const { return dir_.get(); }

 private:
  Status report(Status status);
  // Ends the current source or destination: what it kept is dropped and the state becomes
  // `next`.
  void finish(State next);
  Status openBmp(std::FILE* stream, uint64_t fileSize, StripImageInfo& info, ImageHeaderBlock& header);
  Status openTiff(std::FILE* stream, uint64_t fileSize, StripImageInfo& info, ImageHeaderBlock& header);
  Status readBmp(std::FILE* stream, const StripImageInfo& info, uint32_t startRow, uint32_t rowCount,
                 std::span<uint8_t> dest);
  Status readTiff(std::FILE* stream, uint16_t kind, const StripImageInfo& info, uint32_t startRow,
                  uint32_t rowCount, std::span<uint8_t> dest);

  Reporter& reporter_;
  ImageLimits limits_;
  State state_ = State::kClosed;
  bool bmp_ = false;  // the source opened or the destination started is a BMP
  std::unique_ptr<TIFDVar> dir_;
  TiffRowReader reader_;
  std::unique_ptr<LibtiffRows> libtiff_;  // for a source the strip walk does not decode
  std::unique_ptr<TiffWriter> writer_;
};

}  // namespace vexlor
