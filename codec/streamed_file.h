// The streamed compressed file: images larger than memory (TIFF, georeferenced TIFF, BMP) are
// compressed one tile row at a time into a file with its own header, directory, payloads, a
// copy of the source's header block and, for large images, a preview of the tiles' LL5 bands;
// and decompressed back the same way.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/report.h"
#include "base/status.h"
#include "stripfile/image_kinds.h"

namespace vexlor {

inline constexpr uint16_t kStreamedMagic = 0x4D43;  // "CM"
inline constexpr uint32_t kStreamedHeaderSize = 112;

struct StreamedFileHeader {
  uint16_t magic = kStreamedMagic;
  uint16_t sourceKind = 0;
  uint32_t dataOffset = 0;
  uint32_t height = 0;
  uint32_t width = 0;
  uint32_t bands = 0;
  uint8_t bitsPerPixel = 0;
  float rateValue = 0;
  uint32_t byQuality = 0;
  uint32_t hasPreview = 0;
  uint32_t nominalTileWidth = 0;
  uint32_t nominalTileHeight = 0;
  uint32_t widthRemainder = 0;
  uint32_t heightRemainder = 0;
  uint32_t dirOffset = kStreamedHeaderSize;
  uint16_t dirSize = 0;  // 52 × entryCount, kept in 16 bits as stored
  uint32_t headerBlockOffset = 0;
  uint16_t headerBlockLength = 0;
  int64_t endOffset = 0;
  uint32_t entryCount = 0;
  uint32_t previewHeight = 0;
  uint32_t previewWidth = 0;

  void write(uint8_t* out) const;  // kStreamedHeaderSize bytes
  static StreamedFileHeader read(const uint8_t* in);
};

// Told how many tile rows are done out of how many; changes nothing in the output. Asked
// after each report whether to stop: the run then fails with kCancelled and writes nothing.
class ProgressObserver {
 public:
  virtual ~ProgressObserver() = default;
  virtual void progress(uint32_t tileRowsDone, uint32_t tileRows) = 0;
  virtual bool cancelled() const { return false; }
};

// Which side of a streaming run failed, for callers that word their messages by it.
enum class StreamedFailure { kNone, kSource, kDestination, kCoding };

// Compresses the image file at sourcePath (kind kKindBmp or kKindTiff; a georeferenced TIFF is
// recognised as it is opened) into a streamed compressed file at destinationPath, after the
// `prefix` bytes (the compressed-file header of the TIFF form); the streamed file's offsets
// count from its own start. The destination is written beside its name and renamed into place
// only on success. The tiles of a tile row are coded on `threads` workers (0: one per processor
// this process may run on; 1: the calling thread alone) while the next row is read; the file
// does not depend on the thread count, and memory holds a fixed number of tile rows.
Status compressFileStreamed(const std::string& sourcePath, const std::string& destinationPath, float value,
                            bool byQuality, uint16_t kind, Reporter& reporter = consoleReporter(),
                            ProgressObserver* progress = nullptr, std::span<const uint8_t> prefix = {},
                            StreamedFailure* failure = nullptr, unsigned threads = 0);

// Decompresses the streamed file that starts at byte startOffset of compressedPath back into an
// image file of its source's kind at destinationPath (written beside it, renamed on success).
// threads as for compressFileStreamed.
Status decompressFileStreamed(const std::string& compressedPath, uint64_t startOffset,
                              const std::string& destinationPath, Reporter& reporter = consoleReporter(),
                              ProgressObserver* progress = nullptr, unsigned threads = 0);

// The preview stored in a streamed file: rows in build order, rowBytes each.
struct StreamedPreview {
  uint32_t width = 0, height = 0, bytesPerPixel = 0;
  std::vector<uint8_t> pixels;
};
Status readStreamedPreview(std::span<const uint8_t> streamedFile, StreamedPreview* preview);

}  // namespace vexlor
