// StripImageFile: format dispatch, BMP bands, and the TIFF header block.
#include "stripfile/strip_image_file.h"

#include <cstring>
#include <string>

#include "base/bytes.h"
#include "stripfile/file_io.h"
#include "stripfile/messages.h"

namespace vexlor {
namespace {

// Red, green, blue of the 16-colour table.
constexpr uint8_t kSixteenColours[16][3] = {
    {0, 0, 0},     {0, 0, 128},     {0, 128, 0},   {0, 128, 128},   {128, 0, 0},   {128, 0, 128},
    {128, 128, 0}, {128, 128, 128}, {192, 192, 192}, {0, 0, 255},   {0, 255, 0},   {0, 255, 255},
    {255, 0, 0},   {255, 0, 255},   {255, 255, 0}, {255, 255, 255},
};

// The palette of a TIFF source with `entries` entries, as red, green, blue triples. Grey
// images get a ramp over the full range, dark to light for BlackIsZero (1) and light to dark
// for WhiteIsZero (0), so that the palette shows the pixel values the way the file means them.
using Palette = std::array<std::array<uint8_t, 3>, 256>;
// Fills the first min(entries, 256) triples, choosing per entry in this order: the file's colour
// map, then a grey ramp for photometric 0 or 1, then black and white for 2 entries, then the fixed
// table for 16 entries, and black for anything else.
void tiffPalette(const TIFDVar& dir, uint32_t entries, Palette& rgb) {
  for (uint32_t i = 0; i < entries && i < rgb.size(); ++i) {
    uint8_t* e = rgb[i].data();
    if (dir.hasColourMap) {
      std::memcpy(e, &dir.colourMap[3 * i], 3);
    } else if (dir.photometric <= 1) {
      // Spreads the levels evenly from 0 to 255. With 4 entries (2-bit), level = i × 255 / 3 gives
      // 0, 85, 170 and 255. WhiteIsZero then stores 255, 170, 85 and 0.
      const uint32_t level = i * 255 / (entries - 1);
      e[0] = e[1] = e[2] = static_cast<uint8_t>(dir.photometric == 0 ? 255 - level : level);
    } else if (entries == 2) {
      e[0] = e[1] = e[2] = i == 0 ? 0 : 255;
    } else if (entries == 16) {
      // The mask keeps the index inside the 16-row table.
      const uint8_t* c = kSixteenColours[i & 15];
      e[0] = c[0], e[1] = c[1], e[2] = c[2];
    } else {
      e[0] = e[1] = e[2] = 0;
    }
  }
}

}  // namespace

// The reporter is held by reference and must outlive the object. The limits are copied.
StripImageFile::StripImageFile(Reporter& reporter, const ImageLimits& limits) : reporter_(reporter), limits_(limits) {}

// Prints the message and passes the status back, so a caller can write return report(...) in one
// step.
Status StripImageFile::report(Status status) {
  reporter_.print(status.message());
  return status;
}

// Drops the directory, the libtiff reader, the row reader's state and the writer together. This
// keeps no leftover from one source or destination in force for the next.
void StripImageFile::finish(State next) {
  dir_.reset();
  libtiff_.reset();
  reader_.reset();
  writer_.reset();
  state_ = next;
}

Status StripImageFile::Open(std::FILE* stream, uint16_t kind, StripImageInfo& info, ImageHeaderBlock& header) {
  // Returns while a destination is being written, leaving its state and everything it holds
  // untouched.
  if (state_ == State::kWriting) return report(InvalidArgument("a destination is being written"));
  // Only the caller's source name survives. The rest of info is cleared, and any earlier source is
  // dropped in kFailed until this open succeeds.
  const char* name = info.sourceName;
  info = StripImageInfo{};
  info.sourceName = name;
  finish(State::kFailed);
  if (kind != kKindBmp && kind != kKindTiff)
    return report(InvalidArgument(stripmsg::kUnknownFormat));
  if (stream == nullptr) return report(InvalidArgument(stripmsg::kNoStream));
  // A negative size means the stream's length could not be found. It is reported with the header
  // message of the requested kind.
  const int64_t size = streamSize(stream);
  if (size < 0) return report(IoError(kind == kKindBmp ? stripmsg::kBmpFileHeader : stripmsg::kTiffHeader));
  const Status s = kind == kKindBmp ? openBmp(stream, static_cast<uint64_t>(size), info, header)
                                                 : openTiff(stream, static_cast<uint64_t>(size), info, header);
  // On failure, info is cleared again, because openBmp or openTiff may have filled parts of it.
  // finish also drops a libtiff reader that openTiff may already have stored.
  if (!s.ok()) {
    info = StripImageInfo{};
    info.sourceName = name;
    finish(State::kFailed);
    return s;
  }
  // Only a successful open enters kReading. bmp_ decides which of readBmp and readTiff will accept
  // rows.
  state_ = State::kReading;
  bmp_ = kind == kKindBmp;
  return s;
}

Status StripImageFile::openBmp(std::FILE* f, uint64_t fileSize, StripImageInfo& info, ImageHeaderBlock& header) {
  uint8_t head[kBitmapHeaderBytes];
  // The 14-byte file header is read and its signature checked before the 40-byte info header is
  // asked for.
  if (!readAt(f, 0, head, 14)) return report(IoError(stripmsg::kBmpFileHeader));
  if (head[0] != 'B' || head[1] != 'M') return report(Corrupt(stripmsg::kNotBmp));
  if (!readAt(f, 14, head + 14, 40)) return report(IoError(stripmsg::kBmpInfoHeader));
  // Little-endian info-header fields at fixed offsets: width at 18, height at 22, bits per pixel
  // at 28, compression at 30, image size at 34.
  const int32_t width = static_cast<int32_t>(loadU32Le(head + 18));
  const int32_t height = static_cast<int32_t>(loadU32Le(head + 22));
  const uint16_t bitCount = loadU16Le(head + 28);
  const uint32_t compression = loadU32Le(head + 30);
  // Top-down (negative height) bitmaps would turn into absurd row counts here.
  if (compression != 0 || (bitCount != 8 && bitCount != 24) || width <= 0 || height <= 0)
    return report(Unsupported(stripmsg::kBmpUnsupported));
  // Both values are positive here, so the casts keep their values.
  if (!limits_.fits(static_cast<uint32_t>(width), static_cast<uint32_t>(height)))
    return report(Unsupported(stripmsg::kBmpBadSize));

  // The pixel data is taken to start right after a full palette, whatever the header says.
  const uint32_t blockLength = static_cast<uint32_t>(kBitmapHeaderBytes + (bitCount == 8 ? 4 * 256 : 0));
  // Example: 24 bits × width 5 = 120 bits; (120 + 31) / 8 = 18, rounded down to a multiple of 4
  // gives 16 bytes.
  const uint64_t stride = stripRowStride(bitCount, static_cast<uint32_t>(width));
  // Dividing the remaining bytes by the height avoids the multiplication stride × height, which
  // could overflow. The first test also stops fileSize − blockLength from wrapping below zero.
  if (fileSize < blockLength || stride > (fileSize - blockLength) / static_cast<uint32_t>(height))
    return report(Corrupt(stripmsg::kBmpBadSize));
  // Copies the file's own header and, for 8-bit, its 1024-byte palette into the block handed to
  // the caller.
  if (!readAt(f, 0, header.bytes.data(), blockLength)) return report(IoError(stripmsg::kBmpBadSize));

  info.kind = kKindBmp;
  info.height = static_cast<uint32_t>(height);
  info.width = static_cast<uint32_t>(width);
  // Gives 1 for 8-bit and 3 for 24-bit.
  info.samplesPerPixel = bitCount / 8;
  info.bitsPerPixel = static_cast<uint8_t>(bitCount);
  info.headerBlockLength = static_cast<uint16_t>(blockLength);
  // Copied from the file's header as it stands, not recomputed from the stride.
  info.imageDataSize = loadU32Le(head + 34);
  info.reserved = 0;
  info.rowStride = static_cast<uint32_t>(stride);
  return Status::Ok();
}

Status StripImageFile::openTiff(std::FILE* f, uint64_t fileSize, StripImageInfo& info, ImageHeaderBlock& header) {
  auto dir = std::make_unique<TIFDVar>();
  GeoTiffRecord geo;
  // Resets dir and geo and checks the depth, samples, size and strips. On failure, nothing of this
  // source is kept.
  VEXLOR_RETURN_IF_ERROR(readTiffDirectory(f, fileSize, *dir, geo, limits_, reporter_));
  // Sources that the strip walk cannot decode get a libtiff reader over the same stream. It is
  // stored at once, so finish can drop it.
  if (dir->viaLibtiff) {
    auto rows = std::make_unique<LibtiffRows>();
    VEXLOR_RETURN_IF_ERROR(rows->open(f, *dir, reporter_));
    libtiff_ = std::move(rows);
  }
  if (dir->alphaDropped) reporter_.warning(stripmsg::kAlphaNotKept);

  // readTiffDirectory has limited the depth to 1, 2, 4, 8 and 24 bits and the image size so
  // that it fits the header block's 32-bit fields.
  const uint32_t bpp = dir->bitsPerPixel;
  const uint32_t entries = bitmapPaletteEntries(bpp);
  const uint32_t paletteBytes = 4 * entries;
  const uint32_t stride = static_cast<uint32_t>(stripRowStride(bpp, dir->width));
  // Cannot overflow: readTiffDirectory limits stride × height to what fits with the header and
  // palette in 32 bits.
  const uint32_t imageSize = stride * dir->height;
  const uint32_t bitmapBytes = static_cast<uint32_t>(kBitmapHeaderBytes) + paletteBytes;

  // Zeroing first leaves every field that is not written, and every byte past the record, at zero.
  header.bytes.fill(0);
  ByteWriter w(header.bytes);
  // Writes a bitmap file header ('BM', file size, two reserved words, pixel data offset), then a
  // 40-byte info header. That header holds width, height, 1 plane, bits per pixel, no compression,
  // image size, two zero resolutions, the number of colours used and zero important colours.
  w.u8('B');
  w.u8('M');
  w.u32le(bitmapBytes + imageSize);
  w.u16le(0);
  w.u16le(0);
  w.u32le(bitmapBytes);
  w.u32le(40);
  w.u32le(dir->width);
  w.u32le(dir->height);
  w.u16le(1);
  w.u16le(static_cast<uint16_t>(bpp));
  w.u32le(0);
  w.u32le(imageSize);
  w.u32le(0);
  w.u32le(0);
  w.u32le(entries);
  w.u32le(0);
  Palette rgb{};
  tiffPalette(*dir, entries, rgb);
  // Palette entries go out as blue, green, red and a zero byte, matching the BGR order of the
  // delivered pixels.
  for (uint32_t i = 0; i < entries; ++i) {
    w.u8(rgb[i][2]);
    w.u8(rgb[i][1]);
    w.u8(rgb[i][0]);
    w.u8(0);
  }
  // The GeoTIFF record follows directly after the palette, taking its fixed kSize bytes.
  geo.store(std::span(header.bytes).subspan(bitmapBytes).first<GeoTiffRecord::kSize>());

  // Exactly 6 tie-point values, which is one tie point, make the source georeferenced. Any other
  // count leaves it a plain TIFF.
  info.kind = dir->tiepointValues == 6 ? kKindGeoTiff : kKindTiff;  // a BigTIFF too
  // Only an image with one tie point keeps its GeoTIFF tags, and only as many values as the
  // record holds; the compression goes on, but the user hears what is lost.
  std::string lost;
  // Example: 12 tie-point values give "2 tie points, …". A count that is not a multiple of 6 gets
  // the general message.
  if (info.kind != kKindGeoTiff && dir->hasGeoTags) {
    lost = dir->tiepointValues > 6 && dir->tiepointValues % 6 == 0
               ? std::to_string(dir->tiepointValues / 6) + " tie points, where only an image with one keeps its GeoTIFF tags"
               : "GeoTIFF tags without a single tie point";
  } else if (info.kind == kKindGeoTiff) {
    // For a georeferenced source, the notes collected while reading the GeoTIFF tags say what did
    // not fit the record.
    lost = dir->geoLost;
  }
  if (!lost.empty()) reporter_.warning(std::string(stripmsg::kGeoNotKept) + lost);
  info.height = dir->height;
  info.width = dir->width;
  // Example: RGBA with 4 samples is delivered as 3.
  info.samplesPerPixel = dir->samplesPerPixel - (dir->alphaDropped ? 1 : 0);  // as delivered
  info.bitsPerPixel = static_cast<uint8_t>(bpp);
  // The record's bytes count in the block length for both TIFF kinds.
  info.headerBlockLength = static_cast<uint16_t>(bitmapBytes + GeoTiffRecord::kSize);
  info.imageDataSize = imageSize;
  info.reserved = 0;
  info.rowStride = stride;
  // Kept for readTiff, which needs the directory on every band.
  dir_ = std::move(dir);
  return Status::Ok();
}

Status StripImageFile::ReadRows(std::FILE* stream, uint16_t kind, const StripImageInfo& info, uint32_t startRow,
                                uint32_t rowCount, std::span<uint8_t> dest) {
  // Dispatches on the kind argument. readBmp and readTiff then check it against the state set by
  // Open.
  switch (kind) {
    case kKindBmp:
      return readBmp(stream, info, startRow, rowCount, dest);
    case kKindTiff:
    case kKindGeoTiff:
      return readTiff(stream, kind, info, startRow, rowCount, dest);
    default:
      return report(InvalidArgument(stripmsg::kUnknownFormat));
  }
}

Status StripImageFile::readBmp(std::FILE* f, const StripImageInfo& info, uint32_t startRow, uint32_t rowCount,
                               std::span<uint8_t> dest) {
  if (info.headerBlockLength == 0 || info.rowStride < 10) return report(InvalidArgument(stripmsg::kBmpNotOpen));
  if (f == nullptr || state_ != State::kReading || !bmp_) return report(InvalidArgument(stripmsg::kBmpNotOpen));
  // rowCount is compared with the height first, so height − rowCount cannot wrap. The buffer test
  // divides rather than multiplies, so it cannot overflow.
  if (rowCount > info.height || startRow > info.height - rowCount || dest.size() / info.rowStride < rowCount)
    return InvalidArgument("rows outside the image or buffer too small");
  // Example: block length 1078, stride 16, start row 3 gives offset 1078 + 48 = 1126. Row 0 is the
  // first row stored.
  const uint64_t offset = info.headerBlockLength + uint64_t{info.rowStride} * startRow;
  // A short read ends the source in kFailed. A further band needs a new Open.
  if (!readAt(f, offset, dest.data(), size_t{info.rowStride} * rowCount)) {
    finish(State::kFailed);
    return report(IoError(stripmsg::kBmpShortRead));
  }
  // The band that reaches the last row ends the source, as for TIFF.
  if (startRow + rowCount == info.height) finish(State::kClosed);
  return Status::Ok();
}

Status StripImageFile::readTiff(std::FILE* f, uint16_t kind, const StripImageInfo& info, uint32_t startRow,
                                uint32_t rowCount, std::span<uint8_t> dest) {
  if (info.headerBlockLength == 0 && kind == kKindTiff) return InvalidArgument("no TIFF source is open");
  // Only a source that is not open is refused here: narrow images (an 8-bit row of a few
  // pixels is 4 or 8 bytes) are as valid as wide ones, and the stride is checked against the
  // directory below.
  if (info.headerBlockLength == 0) return report(InvalidArgument(stripmsg::kTiffNotOpen));
  if (f == nullptr || state_ != State::kReading || bmp_ || !dir_) return report(InvalidArgument(stripmsg::kNoStream));
  const TIFDVar& dir = *dir_;
  // The stride must match the one computed from the directory, so the buffer size agrees with what
  // the readers write. Unlike BMP, a count of 0 is refused here.
  if (info.rowStride != stripRowStride(dir.bitsPerPixel, dir.width) || rowCount == 0 || rowCount > dir.height ||
      startRow > dir.height - rowCount || dest.size() / info.rowStride < rowCount) {
    return report(InvalidArgument(stripmsg::kNoImageData));
  }
  Status s = Status::Ok();
  // Stored bottom to top: the georeferenced reader takes the band from the file rows at the
  // mirrored position, upside down.
  const bool flip = kind == kKindGeoTiff && dir.flipImage;
  // Example: height 100, start row 0, 10 rows reads file rows 90 to 99, reversed, so the band
  // comes out the right way up.
  const uint32_t first = flip ? dir.height - startRow - rowCount : startRow;
  // A libtiff source and a directly read source take separate paths. Both get the same first row,
  // count, stride and flip.
  if (libtiff_) {
    s = libtiff_->readRows(first, rowCount, dest.data(), info.rowStride, flip);
  } else {
    s = reader_.readRows(f, dir, first, rowCount, dest.data(), info.rowStride, flip);
  }
  if (!s.ok()) reporter_.print(stripmsg::kNoImageData);
  // The band that reaches the last row ends the source: a further band needs a new Open.
  if (!s.ok() || startRow + rowCount == dir.height) finish(s.ok() ? State::kClosed : State::kFailed);
  return s;
}

Status StripImageFile::WriteHeader(std::FILE* stream, const StripImageInfo& info, uint16_t kind,
                                   const ImageHeaderBlock& header) {
  if (state_ == State::kReading) return report(InvalidArgument("a source is being read"));
  // Any earlier writer is dropped. The state stays kFailed until this header succeeds.
  finish(State::kFailed);
  if (kind != kKindBmp && kind != kKindTiff && kind != kKindGeoTiff)
    return report(InvalidArgument(stripmsg::kUnknownFormat));
  if (stream == nullptr) return report(InvalidArgument(stripmsg::kNoStream));
  const size_t length = info.headerBlockLength;
  // Bounds the length before the span over the fixed array is formed.
  if (length > ImageHeaderBlock::kCapacity) return report(Corrupt(stripmsg::kBadHeaderBlock));
  const std::span<const uint8_t> block(header.bytes.data(), length);
  if (kind == kKindBmp) {
    // A BMP block is written unchanged at offset 0. It only has to be at least a full bitmap
    // header long.
    if (length < kBitmapHeaderBytes) return report(Corrupt(stripmsg::kBadHeaderBlock));
    if (!writeAt(stream, 0, block.data(), block.size())) return report(IoError(stripmsg::kWriteFailed));
    state_ = State::kWriting;
    bmp_ = true;
    return Status::Ok();
  }
  auto writer = std::make_unique<TiffWriter>();
  // The TIFF writer builds its own header from the block. Its row stride must then agree with
  // info's, or rows would be cut wrongly.
  Status s = writer->writeHeader(stream, block, kind == kKindGeoTiff, limits_);
  if (s.ok() && writer->rowStride() != info.rowStride) s = Corrupt(stripmsg::kBadHeaderBlock);
  if (!s.ok()) return report(s);
  writer_ = std::move(writer);
  state_ = State::kWriting;
  bmp_ = false;
  return Status::Ok();
}

Status StripImageFile::WriteRows(std::FILE* stream, const StripImageInfo& info, uint16_t kind, uint32_t startRow,
                                 uint32_t rowCount, std::span<const uint8_t> src) {
  if (kind == kKindBmp) {
    if (stream == nullptr) return report(InvalidArgument(stripmsg::kNoStream));
    // Returns without printing and without changing the state.
    if (state_ != State::kWriting || !bmp_) return InvalidArgument("no BMP header written for these rows");
    if (info.rowStride == 0 || rowCount > info.height || startRow > info.height - rowCount ||
        src.size() / info.rowStride < rowCount)
      return InvalidArgument("rows outside the image or buffer too small");
    // Rows go to the same offsets readBmp reads them from. The header block is followed directly
    // by rows of rowStride bytes.
    const uint64_t offset = info.headerBlockLength + uint64_t{info.rowStride} * startRow;
    if (!writeAt(stream, offset, src.data(), size_t{info.rowStride} * rowCount)) {
      finish(State::kFailed);
      return report(IoError(stripmsg::kWriteFailed));
    }
    // After the band that reaches the last row, two zero bytes are written at the stream's current
    // position and the stream is flushed. The result decides between kClosed and kFailed.
    if (startRow + rowCount == info.height) {
      static constexpr uint8_t kTwoZeros[2] = {0, 0};
      const bool written = std::fwrite(kTwoZeros, 1, 2, stream) == 2 && std::fflush(stream) == 0;
      finish(written ? State::kClosed : State::kFailed);
      if (!written) return report(IoError(stripmsg::kWriteFailed));
    }
    return Status::Ok();
  }
  if (kind != kKindTiff && kind != kKindGeoTiff)
    return report(InvalidArgument(stripmsg::kUnknownFormat));
  if (stream == nullptr) return report(InvalidArgument(stripmsg::kNoStream));
  if (state_ != State::kWriting || bmp_ || !writer_) return InvalidArgument("no TIFF header written for these rows");
  if (info.rowStride != writer_->rowStride()) return InvalidArgument("row stride differs from the header's");
  const Status s = writer_->writeRows(stream, startRow, rowCount, src);
  // Only I/O errors are printed here. Other statuses are returned as they are.
  if (s.code() == StatusCode::kIo) reporter_.print(s.message());
  // A failed band, or the writer reporting that it has finished, ends the destination and releases
  // the writer.
  if (!s.ok() || writer_->finished()) finish(s.ok() ? State::kClosed : State::kFailed);
  return s;
}

}  // namespace vexlor
