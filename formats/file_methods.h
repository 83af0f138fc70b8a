// The control's file methods: image file → compressed file and back, each a single call.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/limits.h"
#include "base/report.h"
#include "base/status.h"
#include "codec/streamed_file.h"
#include "formats/loaded_image.h"

namespace vexlor {

// Writes header, side data and the codedSize bytes of stream beside path and renames it into
// place; completes fileHeader first. kUnsupported when the stream is too large for the
// header's 32-bit sizes; the file's reason (kIo) when it cannot be written ("open error").
// Releases the buffers on success.
Status writeCompressedFile(LoadedImage& record, const char* path, Reporter& reporter);

// Fills the record from the bytes of a compressed file: kCorrupt when its lengths do not fit
// the file or its rawSize does not match the stream. The TIFF form carries no lengths and
// reads as empty buffers.
Status readCompressedData(std::span<const uint8_t> file, LoadedImage& record,
                          const ImageLimits& limits = kDefaultLimits);

// The ratio handed to the codec: for JPEG and PCX sources the request is relative to the
// source file's size, rawSize / (fileLength / ratio), rounded to a 32-bit float; other sources
// keep it.
float effectiveRatio(uint16_t sourceFormat, uint64_t rawSize, uint64_t fileLength, float ratio);

// What one file method is asked to do.
struct FileJob {
  const char* source = nullptr;
  const char* destination = nullptr;
  // Compression: the source's format; when not given, the source's name tells it.
  std::optional<SourceFormat> format;
  float value = 0;  // quality (byQuality) or ratio
  bool byQuality = true;
  ImageLimits limits = kDefaultLimits;
  ProgressObserver* progress = nullptr;  // hears of each tile row of a streamed image
  unsigned threads = 0;                  // tile workers; 0: one per available processor
};

// ImgCompressByQuality (byQuality) and ImgCompressByRatio, with their reasons: the source
// cannot be loaded or names no known format ("error of read file header"), compression fails,
// or the compressed file cannot be written ("open error"). Nothing is written on failure and an
// existing destination stays as it was; the record's buffers are released on every path.
// TIFF sources are streamed (the progress observer, when given, hears of each tile row; kCancelled
// when it stops the run). Tiles are coded on `threads` workers (0: one per available
// processor); the file is the same for every count.
Status compressFile(LoadedImage& record, const FileJob& job, Reporter& reporter);
Status compressFile(const FileJob& job, Reporter& reporter);

// ImgDeCompress, with its reason: "open error", lengths that do not fit the file, a corrupt
// stream, an unknown sourceFormat or a destination that cannot be written. Nothing is written
// on failure. Files of the TIFF form are decompressed by streaming; threads as for
// compressFile.
Status decompressFile(LoadedImage& record, const FileJob& job, Reporter& reporter);
Status decompressFile(const FileJob& job, Reporter& reporter);

}  // namespace vexlor
