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
// place; completes fileHeader first. 1 written; −1 the file cannot be created ("open error");
// 0 the stream is too large for the header's 32-bit sizes. Releases the buffers on success.
int writeCompressedFile(LoadedImage& record, const char* path, Reporter& reporter);

// Fills the record from a compressed file: 1 read; −1 the file cannot be opened ("open
// error"); 0 its lengths do not fit the file or its rawSize does not match the stream
// ("error of read file header"). The TIFF form carries no lengths and reads as empty buffers.
int readCompressedFile(LoadedImage& record, const char* path, Reporter& reporter,
                       const ImageLimits& limits = kDefaultLimits);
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

// The file methods with their reasons: the same flows, message boxes and files as the 1/0
// forms below, and a Status saying what failed (kCancelled when the progress observer stopped a
// streamed run; nothing is written then either).
Status compressFile(LoadedImage& record, const FileJob& job, Reporter& reporter);
Status decompressFile(LoadedImage& record, const FileJob& job, Reporter& reporter);

// ImgCompressByQuality (byQuality) and ImgCompressByRatio: 1 compressed; 0 when the source
// cannot be loaded or names no known format ("error of read file header"), when compression
// fails, or when the compressed file cannot be written ("open error"). Nothing is written on
// failure and an existing destination stays as it was.
// TIFF sources are streamed (the progress observer, when given, hears of each tile row).
// Tiles are coded on `threads` workers (0: one per available processor); the file is the same
// for every count.
int compressImageFile(LoadedImage& record, const char* src, const char* dst, float value, bool byQuality,
                      Reporter& reporter, ProgressObserver* progress = nullptr, unsigned threads = 0);
int compressImageFile(const char* src, const char* dst, float value, bool byQuality, Reporter& reporter,
                      ProgressObserver* progress = nullptr, unsigned threads = 0);

// ImgDeCompress: 1 written; 0 after "open error", for lengths that do not fit the file, for a
// corrupt stream, an unknown sourceFormat or a destination that cannot be written. Nothing is
// written on failure.
// Files of the TIFF form are decompressed by streaming. threads as for compressImageFile.
int decompressImageFile(LoadedImage& record, const char* src, const char* dst, Reporter& reporter,
                        ProgressObserver* progress = nullptr, unsigned threads = 0);
int decompressImageFile(const char* src, const char* dst, Reporter& reporter, ProgressObserver* progress = nullptr,
                        unsigned threads = 0);

}  // namespace vexlor
