// Streaming compression and decompression through strip-access image files: one tile row of
// the image in memory at a time, payloads written as each tile row is done.
#include "codec/streamed_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "base/bytes.h"
#include "base/file_io.h"
#include "codec/codec_engine.h"
#include "codec/colour_model.h"
#include "codec/stream_format.h"
#include "codec/streamed_layout.h"
#include "codec/tile_decoder.h"
#include "codec/tile_encoder.h"
#include "stripfile/strip_image_file.h"

namespace vexlor {

void StreamedFileHeader::write(uint8_t* out) const {
  std::memset(out, 0, kStreamedHeaderSize);
  storeU16Le(out + 0, magic);
  storeU16Le(out + 2, sourceKind);
  storeU32Le(out + 4, dataOffset);
  storeU32Le(out + 8, height);
  storeU32Le(out + 12, width);
  storeU32Le(out + 16, bands);
  out[20] = bitsPerPixel;
  uint32_t rate;
  std::memcpy(&rate, &rateValue, 4);
  storeU32Le(out + 28, rate);
  storeU32Le(out + 32, byQuality);
  storeU32Le(out + 36, hasPreview);
  storeU32Le(out + 40, 1);
  storeU32Le(out + 44, 1);
  storeU32Le(out + 48, nominalTileWidth);
  storeU32Le(out + 52, nominalTileHeight);
  storeU32Le(out + 56, widthRemainder);
  storeU32Le(out + 60, heightRemainder);
  storeU32Le(out + 64, dirOffset);
  storeU16Le(out + 68, dirSize);
  storeU32Le(out + 72, headerBlockOffset);
  storeU16Le(out + 76, headerBlockLength);
  storeU64Le(out + 80, static_cast<uint64_t>(endOffset));
  storeU32Le(out + 88, entryCount);
  storeU32Le(out + 96, previewHeight);
  storeU32Le(out + 100, previewWidth);
}

StreamedFileHeader StreamedFileHeader::read(const uint8_t* in) {
  StreamedFileHeader h;
  h.magic = loadU16Le(in + 0);
  h.sourceKind = loadU16Le(in + 2);
  h.dataOffset = loadU32Le(in + 4);
  h.height = loadU32Le(in + 8);
  h.width = loadU32Le(in + 12);
  h.bands = loadU32Le(in + 16);
  h.bitsPerPixel = in[20];
  const uint32_t rate = loadU32Le(in + 28);
  std::memcpy(&h.rateValue, &rate, 4);
  h.byQuality = loadU32Le(in + 32);
  h.hasPreview = loadU32Le(in + 36);
  h.nominalTileWidth = loadU32Le(in + 48);
  h.nominalTileHeight = loadU32Le(in + 52);
  h.widthRemainder = loadU32Le(in + 56);
  h.heightRemainder = loadU32Le(in + 60);
  h.dirOffset = loadU32Le(in + 64);
  h.dirSize = loadU16Le(in + 68);
  h.headerBlockOffset = loadU32Le(in + 72);
  h.headerBlockLength = loadU16Le(in + 76);
  h.endOffset = static_cast<int64_t>(loadU64Le(in + 80));
  h.entryCount = loadU32Le(in + 88);
  h.previewHeight = loadU32Le(in + 96);
  h.previewWidth = loadU32Le(in + 100);
  return h;
}

namespace {

// n halved five times, rounding up: the LL5 size of a tile side of n.
uint32_t ll5(uint64_t n) {
  for (int i = 0; i < 5; ++i) n = (n + 1) / 2;
  return static_cast<uint32_t>(n);
}

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

bool writeAll(std::FILE* f, const void* data, size_t n) { return n == 0 || std::fwrite(data, 1, n, f) == n; }
bool readAll(std::FILE* f, void* data, size_t n) { return n == 0 || std::fread(data, 1, n, f) == n; }

constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();

}  // namespace

namespace {

Status compressStreamed(const std::string& sourcePath, const std::string& destinationPath, float value,
                        bool byQuality, int formatCode, Reporter& reporter, ProgressObserver* progress,
                        std::span<const uint8_t> prefix, StreamedFailure& failure);

}  // namespace

Status compressFileStreamed(const std::string& sourcePath, const std::string& destinationPath, float value,
                            bool byQuality, int formatCode, Reporter& reporter, ProgressObserver* progress,
                            std::span<const uint8_t> prefix, StreamedFailure* failure) {
  StreamedFailure where = StreamedFailure::kNone;
  const Status s =
      compressStreamed(sourcePath, destinationPath, value, byQuality, formatCode, reporter, progress, prefix, where);
  if (failure) *failure = s.ok() ? StreamedFailure::kNone : where;
  return s;
}

namespace {

Status compressStreamed(const std::string& sourcePath, const std::string& destinationPath, float value,
                        bool byQuality, int formatCode, Reporter& reporter, ProgressObserver* progress,
                        std::span<const uint8_t> prefix, StreamedFailure& failure) {
  failure = StreamedFailure::kCoding;
  if (std::isnan(value)) return InvalidArgument("quality or ratio is not a number");
  if (!byQuality && !(value > 0.0f && std::isfinite(value))) return InvalidArgument("ratio must be positive");
  if (formatCode != kStripFormatBmp && formatCode != kStripFormatTiff) return InvalidArgument("unknown format code");
  failure = StreamedFailure::kSource;
  FilePtr src(std::fopen(sourcePath.c_str(), "rb"));
  if (!src) return IoError("cannot open the source file");

  StripImageFile strip(reporter);
  StripImageInfo info;
  info.sourceName = sourcePath.c_str();
  auto header = std::make_unique<ImageHeaderBlock>();
  VEXLOR_RETURN_IF_ERROR(strip.Open(src.get(), formatCode, info, *header));
  if (info.kind == kKindGeoTiff) formatCode = kStripFormatGeoTiff;
  // A TIFF stored bottom to top (Orientation 3 or 4) is read the right way up, as the
  // georeferenced reader delivers it; the plain reader keeps file row order, which would bring
  // the picture back upside down from a writer that records no orientation.
  int readCode = formatCode;
  if (formatCode == kStripFormatTiff && strip.directory() && strip.directory()->flipImage)
    readCode = kStripFormatGeoTiff;
  const bool colour = info.bitsPerPixel == 24;
  if (colour ? info.samplesPerPixel != 3 : info.samplesPerPixel != 1)
    return Unsupported("only one-band images and 24-bit colour images can be compressed");
  if (info.width == 0 || info.height == 0 || info.rowStride == 0) return Corrupt("image has no pixels");

  const StreamedTiling t = StreamedTiling::make(info.width, info.height, info.bitsPerPixel, info.rowStride);
  if (t.columns == 0 || t.tileRows == 0) return Corrupt("image has no pixels");
  if (t.entryCount > kMax32) return Unsupported("too many tiles");
  const uint32_t entryCount = static_cast<uint32_t>(t.entryCount);
  const uint32_t bands = colour ? 3 : 1;
  const bool lossy = !isLosslessRequest(value, byQuality);

  // Preview of every tile's LL5 coefficients, for large images only.
  const uint32_t previewWidth = ll5(t.maxTileWidth()) + ll5(uint64_t{t.rowLength} - t.maxTileWidth());
  const uint32_t previewHeight = ll5(t.maxTileHeight()) + ll5(uint64_t{info.height} - t.maxTileHeight());
  const bool hasPreview = uint64_t{bands} * info.width * info.height >= 1000000;
  const size_t previewRowBytes = size_t{previewWidth} * bands;
  std::vector<uint8_t> preview(hasPreview ? previewRowBytes * previewHeight : 0);

  failure = StreamedFailure::kDestination;
  AtomicFile dst;
  VEXLOR_RETURN_IF_ERROR(dst.open(destinationPath));
  std::FILE* out = dst.stream();
  const uint64_t base = prefix.size();
  const uint64_t payloadStart = kStreamedHeaderSize + uint64_t{TileDirEntry::kSize} * entryCount;
  if (payloadStart > kMax32) return Unsupported("compressed output would pass 4 GiB");
  if (!writeAll(out, prefix.data(), prefix.size()) ||
      fseeko(out, static_cast<off_t>(base + payloadStart), SEEK_SET) != 0)
    return IoError("cannot write the output file");

  const size_t maxTile = size_t{t.maxTileWidth()} * t.maxTileHeight();
  std::vector<uint8_t> band(size_t{t.maxTileHeight()} * info.rowStride);
  std::vector<int16_t> planes(maxTile * 3);
  std::vector<int16_t> retryCopy(maxTile);
  std::vector<uint8_t> rowOutput;
  std::vector<TileDirEntry> directory(entryCount);
  std::vector<int16_t> ll5Planes(3 * size_t{ll5(t.maxTileWidth())} * ll5(t.maxTileHeight()));
  TileEncoder encoder;
  uint64_t payloadTotal = 0;
  uint32_t index = 0;

  for (uint32_t r = 0; r < t.tileRows; ++r) {
    const uint32_t th = t.tileHeight(r);
    failure = StreamedFailure::kSource;
    VEXLOR_RETURN_IF_ERROR(strip.ReadRows(src.get(), readCode, info, r * t.nominalHeight, th,
                                          std::span(band).first(size_t{th} * info.rowStride)));
    failure = StreamedFailure::kCoding;
    rowOutput.clear();
    size_t x = 0;          // bytes into each band row
    uint32_t previewX = 0;  // pixels into the preview row
    const size_t previewY = size_t{r} * ll5(t.nominalHeight);
    for (uint32_t c = 0; c < t.columns; ++c) {
      const uint32_t tw = t.tileWidth(c);
      const size_t n = size_t{tw} * th;
      ColourModel::toPlanes(band.data() + x, info.rowStride, tw, th, colour, planes.data());
      x += size_t{tw} * bands;
      uint32_t llw = 0, llh = 0;
      for (uint32_t b = 0; b < bands; ++b) {
        const float bandValue =
            colour ? ColourModel::colourBandValue(value, static_cast<int>(b), byQuality, lossy) : value;
        // Payloads are rarely larger than twice their samples; grow and retry if one is.
        size_t capacity = 4 * n + 4096;
        TileEncodeResult res;
        const size_t at = rowOutput.size();
        // The encoder transforms its samples in place; keep them for a retry.
        std::copy(planes.begin() + b * n, planes.begin() + (b + 1) * n, retryCopy.begin());
        for (;;) {
          rowOutput.resize(at + capacity);
          std::copy(retryCopy.begin(), retryCopy.begin() + n, planes.begin() + b * n);
          const Status s = encoder.encodeTile(planes.data() + b * n, th, tw, bandValue, byQuality,
                                              std::span(rowOutput).subspan(at, capacity), &res);
          if (s.ok()) break;
          if (s.code() != StatusCode::kTooSmall) return s;
          capacity *= 2;
        }
        rowOutput.resize(at + res.payloadSize);
        llw = res.llWidth;
        llh = res.llHeight;
        for (size_t i = 0; i < size_t{llw} * llh; ++i)
          ll5Planes[b * size_t{llw} * llh + i] = static_cast<int16_t>(loadU16Le(rowOutput.data() + at + 2 * i));
        if (payloadStart + payloadTotal + res.payloadSize > kMax32)
          return Unsupported("compressed output would pass 4 GiB");
        TileDirEntry& e = directory[index];
        e.entryCount = entryCount;
        e.index = index;
        e.imageHeight = info.height;
        e.imageWidth = info.width;
        e.tileWidth = tw;
        e.tileHeight = th;
        e.bitsPerPixel = info.bitsPerPixel;
        const uint32_t column = colour ? 3 * c + b : c;
        e.x = (column / bands) * t.nominalWidth;
        e.y = t.nominalHeight * r;
        e.tileRow = r;
        e.column = column;
        e.offset = static_cast<uint32_t>(payloadTotal);
        e.size = static_cast<uint32_t>(res.payloadSize);
        payloadTotal += res.payloadSize;
        ++index;
      }
      if (hasPreview && previewY < previewHeight && previewX < previewWidth) {
        const uint32_t rows = std::min<uint32_t>(llh, previewHeight - static_cast<uint32_t>(previewY));
        const uint32_t cols = std::min(llw, previewWidth - previewX);
        ColourModel::fromPlanes(ll5Planes.data(), llw, llh, cols, rows, colour,
                                preview.data() + previewY * previewRowBytes + size_t{previewX} * bands,
                                previewRowBytes);
      }
      previewX += llw;
    }
    failure = StreamedFailure::kDestination;
    if (!writeAll(out, rowOutput.data(), rowOutput.size())) return IoError("cannot write the output file");
    if (progress) progress->progress(r + 1, t.tileRows);
  }

  StreamedFileHeader h;
  h.sourceKind = info.kind;
  h.dirSize = static_cast<uint16_t>(TileDirEntry::kSize * entryCount);
  h.dataOffset = kStreamedHeaderSize + h.dirSize;
  h.height = info.height;
  h.width = info.width;
  h.bands = info.samplesPerPixel;
  h.bitsPerPixel = info.bitsPerPixel;
  h.rateValue = value;
  h.byQuality = byQuality ? 1 : 0;
  h.hasPreview = hasPreview ? 1 : 0;
  h.nominalTileWidth = t.nominalWidth;
  h.nominalTileHeight = t.nominalHeight;
  h.widthRemainder = t.widthRemainder;
  h.heightRemainder = t.heightRemainder;
  const uint64_t headerBlockOffset = payloadStart + payloadTotal;
  const uint64_t previewBytes = hasPreview ? 2 * uint64_t{preview.size()} : 0;
  if (headerBlockOffset + info.headerBlockLength + previewBytes > kMax32)
    return Unsupported("compressed output would pass 4 GiB");
  h.headerBlockOffset = static_cast<uint32_t>(headerBlockOffset);
  h.headerBlockLength = info.headerBlockLength;
  h.endOffset = static_cast<int32_t>(
      static_cast<uint32_t>(h.headerBlockLength + h.headerBlockOffset + previewWidth * previewHeight));
  h.entryCount = entryCount;
  h.previewHeight = previewHeight & 0xFFFF;
  h.previewWidth = previewWidth & 0xFFFF;

  // The header block and the previews follow the payloads; then header and directory go to
  // the start of the file.
  if (!writeAll(out, header->bytes.data(), h.headerBlockLength)) return IoError("cannot write the output file");
  if (hasPreview) {
    if (formatCode != kStripFormatBmp) {
      for (uint32_t i = previewHeight; i-- > 0;)
        if (!writeAll(out, preview.data() + size_t{i} * previewRowBytes, previewRowBytes))
          return IoError("cannot write the output file");
    }
    if (!writeAll(out, preview.data(), preview.size())) return IoError("cannot write the output file");
  }
  std::vector<uint8_t> head(payloadStart);
  h.write(head.data());
  for (uint32_t i = 0; i < entryCount; ++i)
    directory[i].write(head.data() + kStreamedHeaderSize + size_t{i} * TileDirEntry::kSize);
  if (fseeko(out, static_cast<off_t>(base), SEEK_SET) != 0 || !writeAll(out, head.data(), head.size()))
    return IoError("cannot write the output file");
  return dst.commit();
}

}  // namespace

Status decompressFileStreamed(const std::string& compressedPath, uint64_t startOffset,
                              const std::string& destinationPath, Reporter& reporter, ProgressObserver* progress) {
  FilePtr in(std::fopen(compressedPath.c_str(), "rb"));
  if (!in) return IoError("cannot open the compressed file");
  StreamedLayout layout;
  VEXLOR_RETURN_IF_ERROR(readStreamedLayout(in.get(), startOffset, &layout));
  const StreamedFileHeader& h = layout.header;
  const StreamedTiling& t = layout.tiling;
  const std::vector<TileDirEntry>& directory = layout.directory;
  const int formatCode = layout.formatCode;
  const bool colour = t.colour;
  const uint64_t stride = layout.rowStride;
  const uint64_t payloadStart = layout.payloadStart;

  auto header = std::make_unique<ImageHeaderBlock>();
  if (fseeko(in.get(), static_cast<off_t>(startOffset + h.headerBlockOffset), SEEK_SET) != 0 ||
      !readAll(in.get(), header->bytes.data(), h.headerBlockLength))
    return IoError("cannot read the compressed file");

  StripImageInfo info;
  info.kind = h.sourceKind;
  info.height = h.height;
  info.width = h.width;
  info.samplesPerPixel = h.bands & 0xFF;
  info.bitsPerPixel = h.bitsPerPixel;
  info.headerBlockLength = h.headerBlockLength;
  info.rowStride = static_cast<uint32_t>(stride);

  AtomicFile dst;
  VEXLOR_RETURN_IF_ERROR(dst.open(destinationPath));
  StripImageFile strip(reporter);
  VEXLOR_RETURN_IF_ERROR(strip.WriteHeader(dst.stream(), info, formatCode, *header));

  if (fseeko(in.get(), static_cast<off_t>(startOffset + payloadStart), SEEK_SET) != 0)
    return IoError("cannot read the compressed file");
  const size_t maxTile = size_t{t.maxTileWidth()} * t.maxTileHeight();
  std::vector<uint8_t> strip_rows(size_t{t.maxTileHeight()} * stride);
  std::vector<int16_t> planes(3 * maxTile);
  std::vector<uint8_t> payload;
  TileDecoder decoder;
  uint32_t index = 0;
  for (uint32_t r = 0; r < t.tileRows; ++r) {
    const uint32_t th = t.tileHeight(r);
    size_t x = 0;
    for (uint32_t c = 0; c < t.columns; ++c) {
      const uint32_t tw = t.tileWidth(c);
      const size_t n = size_t{tw} * th;
      for (uint32_t b = 0; b < t.perTile; ++b) {
        payload.resize(directory[index].size);
        if (!readAll(in.get(), payload.data(), payload.size())) return IoError("cannot read the compressed file");
        VEXLOR_RETURN_IF_ERROR(decoder.decodeTile(payload, std::span(planes).subspan(b * n, n), th, tw));
        ++index;
      }
      ColourModel::fromPlanes(planes.data(), tw, th, tw, th, colour, strip_rows.data() + x, stride);
      x += size_t{tw} * t.perTile;
    }
    VEXLOR_RETURN_IF_ERROR(strip.WriteRows(dst.stream(), info, formatCode, r * t.nominalHeight, th,
                                           std::span(strip_rows).first(size_t{th} * stride)));
    if (progress) progress->progress(r + 1, t.tileRows);
  }
  return dst.commit();
}

Status readStreamedPreview(std::span<const uint8_t> file, StreamedPreview* preview) {
  if (file.size() < kStreamedHeaderSize) return Corrupt("file shorter than its header");
  const StreamedFileHeader h = StreamedFileHeader::read(file.data());
  if (h.magic != kStreamedMagic) return Corrupt("not a streamed compressed file");
  uint64_t start = 0, bytes = 0;
  VEXLOR_RETURN_IF_ERROR(locateStreamedPreview(h, file.size(), &start, &bytes));
  preview->width = h.previewWidth;
  preview->height = h.previewHeight;
  preview->bytesPerPixel = h.bitsPerPixel == 24 ? 3 : 1;
  preview->pixels.assign(file.begin() + static_cast<ptrdiff_t>(start),
                         file.begin() + static_cast<ptrdiff_t>(start + bytes));
  return Status::Ok();
}

}  // namespace vexlor
