// Streaming compression and decompression through strip-access image files: one tile row of
// the image in memory at a time, payloads written as each tile row is done.
#include "codec/streamed_file.h"

#include <algorithm>
#include <cerrno>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "base/bytes.h"
#include "base/file_io.h"
#include "base/worker_pool.h"
#include "codec/band_encoder.h"
#include "codec/codec_engine.h"
#include "codec/colour_model.h"
#include "codec/stream_format.h"
#include "codec/streamed_layout.h"
#include "codec/tile_decoder.h"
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

// Tells the observer how far the run is and asks whether to go on.
Status reportProgress(ProgressObserver* progress, uint32_t done, uint32_t total) {
  if (progress == nullptr) return Status::Ok();
  progress->progress(done, total);
  return progress->cancelled() ? Cancelled("stopped at the caller's request") : Status::Ok();
}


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

// The stages of a streamed run over tile rows. Rows take turns in two slots (row r in slot
// r % 2): read() fills a slot with a tile row's input, code() turns one tile of it into its
// output, write() sends a coded tile row on. read() and write() run on the caller's thread, in
// row order; code() runs on any worker, for the tiles of rows already read.
struct TileRowStages {
  std::function<Status(uint32_t r)> read;
  std::function<Status(unsigned worker, uint32_t r, uint32_t c)> code;
  std::function<Status(uint32_t r)> write;
};

// Runs the stages with two tile rows read ahead of the one being written: the workers go on to
// the tiles of row r + 1 while the last tiles of row r are coded, and once row r is done the
// caller writes it, reports it and reads row r + 2 into its slot. The workers start on row 0
// while row 1 is read. Progress counts the rows written. A failing stage or tile ends the run
// (the tiles not started are skipped) and its failure is returned; `tileFailed` then tells
// whether a tile failed rather than a stage.
Status runTileRows(WorkerPool& pool, uint32_t tileRows, uint32_t columns, const TileRowStages& stages,
                   ProgressObserver* progress, bool& tileFailed) {
  tileFailed = false;
  const auto tilesBefore = [columns](uint32_t r) { return size_t{r} * columns; };
  VEXLOR_RETURN_IF_ERROR(stages.read(0));
  pool.start(
      tilesBefore(tileRows),
      [&](unsigned worker, size_t k) {
        return stages.code(worker, static_cast<uint32_t>(k / columns), static_cast<uint32_t>(k % columns));
      },
      tilesBefore(1));
  Status stage = tileRows > 1 ? stages.read(1) : Status::Ok();
  if (stage.ok())
    pool.release(tilesBefore(std::min(tileRows, 2u)));
  else
    pool.cancel(stage);
  for (uint32_t r = 0; stage.ok() && r < tileRows; ++r) {
    if (!pool.workUntilFinished(tilesBefore(r + 1)).ok()) break;  // finish() reports it
    stage = stages.write(r);
    if (stage.ok()) stage = reportProgress(progress, r + 1, tileRows);
    if (stage.ok() && r + 2 < tileRows) {
      stage = stages.read(r + 2);
      if (stage.ok()) pool.release(tilesBefore(r + 3));
    }
    if (!stage.ok()) {
      pool.cancel(stage);
      break;
    }
  }
  const Status coded = pool.finish();
  if (!stage.ok()) return stage;
  tileFailed = !coded.ok();
  return coded;
}

}  // namespace

namespace {

// One tile of a tile row, coded: its bands' payloads one after another.
struct CodedTile {
  std::vector<uint8_t> bytes;
  std::array<uint32_t, 3> sizes{};
};

// What each compressing worker keeps from tile to tile.
struct EncodeWorker {
  BandEncoder coder;
  std::vector<int16_t> planes;
  std::vector<int16_t> ll5;  // a tile's LL5 coefficients, band after band, for the preview
};

// A streamed compression, stage by stage: open the source, open the destination, code the
// tile rows, write the trailer (header block and previews), then the head (header and
// directory) at the start. `failure` names the side of the stage that failed.
class StreamedCompressor {
 public:
  StreamedCompressor(Reporter& reporter, float value, bool byQuality, unsigned threads, StreamedFailure& failure)
      : value_(value), byQuality_(byQuality), lossy_(!isLosslessRequest(value, byQuality)), threads_(threads),
        failure_(failure), strip_(reporter) {}

  Status openSource(const std::string& path, uint16_t kind);
  Status openDestination(const std::string& path, std::span<const uint8_t> prefix);
  // Codes the tile rows on the workers, reading each two rows ahead of the one written; rows are
  // written in order.
  Status encodeTileRows(ProgressObserver* progress);
  Status writeTrailer();
  Status writeHeadAndDirectory();
  Status commit() { return dst_.commit(); }

 private:
  Status readTileRow(uint32_t r, std::vector<uint8_t>& rows);
  // Runs on a worker: touches only its worker, its tile's output and its tile's preview area.
  Status encodeTile(EncodeWorker& w, uint32_t r, uint32_t c, std::span<const uint8_t> rows, CodedTile& out);
  Status writeTileRow(uint32_t r, std::span<const CodedTile> row);

  const float value_;
  const bool byQuality_, lossy_;
  const unsigned threads_;
  StreamedFailure& failure_;

  FilePtr src_;
  StripImageFile strip_;
  StripImageInfo info_;
  std::unique_ptr<ImageHeaderBlock> header_ = std::make_unique<ImageHeaderBlock>();
  uint16_t kind_ = 0, readKind_ = 0;  // the source as opened; as its rows are read
  bool colour_ = false;
  uint32_t bands_ = 1, rowStride_ = 0, entryCount_ = 0;
  StreamedTiling t_;

  bool hasPreview_ = false;
  uint32_t previewWidth_ = 0, previewHeight_ = 0;
  size_t previewRowBytes_ = 0;
  std::vector<uint8_t> preview_;

  AtomicFile dst_;
  uint64_t base_ = 0, payloadStart_ = 0, payloadTotal_ = 0;
  std::vector<TileDirEntry> directory_;
};

Status StreamedCompressor::openSource(const std::string& path, uint16_t kind) {
  failure_ = StreamedFailure::kSource;
  src_.reset(std::fopen(path.c_str(), "rb"));
  if (!src_) return IoError("cannot open the source file");
  info_.sourceName = path.c_str();
  VEXLOR_RETURN_IF_ERROR(strip_.Open(src_.get(), kind, info_, *header_));
  kind_ = readKind_ = info_.kind;
  // A TIFF stored bottom to top (Orientation 3 or 4) is read the right way up, as the
  // georeferenced reader delivers it; the plain reader keeps file row order, which would bring
  // the picture back upside down from a writer that records no orientation.
  if (kind_ == kKindTiff && strip_.directory() && strip_.directory()->flipImage) readKind_ = kKindGeoTiff;
  colour_ = info_.bitsPerPixel == 24;
  bands_ = colour_ ? 3 : 1;
  if (colour_ ? info_.samplesPerPixel != 3 : info_.samplesPerPixel != 1)
    return Unsupported("only one-band images and 24-bit colour images can be compressed");
  if (info_.width == 0 || info_.height == 0 || info_.rowStride == 0) return Corrupt("image has no pixels");
  rowStride_ = info_.rowStride;

  t_ = StreamedTiling::make(info_.width, info_.height, info_.bitsPerPixel, info_.rowStride);
  if (t_.columns == 0 || t_.tileRows == 0) return Corrupt("image has no pixels");
  if (t_.entryCount > kMax32) return Unsupported("too many tiles");
  entryCount_ = static_cast<uint32_t>(t_.entryCount);

  // Preview of every tile's LL5 coefficients, for large images only.
  previewWidth_ = ll5(t_.maxTileWidth()) + ll5(uint64_t{t_.rowLength} - t_.maxTileWidth());
  previewHeight_ = ll5(t_.maxTileHeight()) + ll5(uint64_t{info_.height} - t_.maxTileHeight());
  hasPreview_ = uint64_t{bands_} * info_.width * info_.height >= 1000000;
  previewRowBytes_ = size_t{previewWidth_} * bands_;
  preview_.assign(hasPreview_ ? previewRowBytes_ * previewHeight_ : 0, 0);
  return Status::Ok();
}

Status StreamedCompressor::openDestination(const std::string& path, std::span<const uint8_t> prefix) {
  failure_ = StreamedFailure::kDestination;
  VEXLOR_RETURN_IF_ERROR(dst_.open(path));
  base_ = prefix.size();
  payloadStart_ = kStreamedHeaderSize + uint64_t{TileDirEntry::kSize} * entryCount_;
  if (payloadStart_ > kMax32) return Unsupported("compressed output would pass 4 GiB");
  if (!writeAll(dst_.stream(), prefix.data(), prefix.size()) ||
      fseeko(dst_.stream(), static_cast<off_t>(base_ + payloadStart_), SEEK_SET) != 0)
    return IoError("cannot write", errno);
  directory_.assign(entryCount_, TileDirEntry{});
  return Status::Ok();
}

Status StreamedCompressor::readTileRow(uint32_t r, std::vector<uint8_t>& rows) {
  const uint32_t th = t_.tileHeight(r);
  rows.resize(size_t{t_.maxTileHeight()} * rowStride_);
  return strip_.ReadRows(src_.get(), readKind_, info_, r * t_.nominalHeight, th,
                         std::span(rows).first(size_t{th} * rowStride_));
}

Status StreamedCompressor::encodeTile(EncodeWorker& w, uint32_t r, uint32_t c, std::span<const uint8_t> rows,
                                      CodedTile& out) {
  const uint32_t tw = t_.tileWidth(c), th = t_.tileHeight(r);
  const size_t n = size_t{tw} * th;
  if (w.planes.empty()) {
    w.planes.resize(3 * size_t{t_.maxTileWidth()} * t_.maxTileHeight());
    w.ll5.resize(3 * size_t{ll5(t_.maxTileWidth())} * ll5(t_.maxTileHeight()));
  }
  ColourModel::toPlanes(rows.data() + size_t{c} * t_.nominalWidth * bands_, rowStride_, tw, th, colour_,
                        w.planes.data());
  out.bytes.clear();
  uint32_t llw = 0, llh = 0;
  for (uint32_t b = 0; b < bands_; ++b) {
    const float bandValue =
        colour_ ? ColourModel::colourBandValue(value_, static_cast<int>(b), byQuality_, lossy_) : value_;
    TileEncodeResult res;
    VEXLOR_RETURN_IF_ERROR(w.coder.encode(w.planes.data() + b * n, th, tw, bandValue, byQuality_, &res));
    const std::span<const uint8_t> payload = w.coder.payload();
    out.bytes.insert(out.bytes.end(), payload.begin(), payload.end());
    out.sizes[b] = static_cast<uint32_t>(res.payloadSize);
    llw = res.llWidth;
    llh = res.llHeight;
    if (hasPreview_) {
      for (size_t i = 0; i < size_t{llw} * llh; ++i)
        w.ll5[b * size_t{llw} * llh + i] = static_cast<int16_t>(loadU16Le(payload.data() + 2 * i));
    }
  }
  // Every tile but the last of a row is nominal, so a tile's place in the preview follows from
  // its position alone.
  const size_t previewY = size_t{r} * ll5(t_.nominalHeight);
  const uint32_t previewX = c * ll5(t_.nominalWidth);
  if (hasPreview_ && previewY < previewHeight_ && previewX < previewWidth_) {
    const uint32_t rowsIn = std::min<uint32_t>(llh, previewHeight_ - static_cast<uint32_t>(previewY));
    const uint32_t cols = std::min(llw, previewWidth_ - previewX);
    ColourModel::fromPlanes(w.ll5.data(), llw, llh, cols, rowsIn, colour_,
                            preview_.data() + previewY * previewRowBytes_ + size_t{previewX} * bands_,
                            previewRowBytes_);
  }
  return Status::Ok();
}

Status StreamedCompressor::writeTileRow(uint32_t r, std::span<const CodedTile> row) {
  uint32_t index = r * t_.columns * bands_;
  for (uint32_t c = 0; c < t_.columns; ++c) {
    failure_ = StreamedFailure::kCoding;
    for (uint32_t b = 0; b < bands_; ++b) {
      const uint32_t size = row[c].sizes[b];
      if (payloadStart_ + payloadTotal_ + size > kMax32) return Unsupported("compressed output would pass 4 GiB");
      TileDirEntry& e = directory_[index];
      e.entryCount = entryCount_;
      e.index = index;
      e.imageHeight = info_.height;
      e.imageWidth = info_.width;
      e.tileWidth = t_.tileWidth(c);
      e.tileHeight = t_.tileHeight(r);
      e.bitsPerPixel = info_.bitsPerPixel;
      const uint32_t column = colour_ ? 3 * c + b : c;
      e.x = (column / bands_) * t_.nominalWidth;
      e.y = t_.nominalHeight * r;
      e.tileRow = r;
      e.column = column;
      e.offset = static_cast<uint32_t>(payloadTotal_);
      e.size = size;
      payloadTotal_ += size;
      ++index;
    }
    failure_ = StreamedFailure::kDestination;
    if (!writeAll(dst_.stream(), row[c].bytes.data(), row[c].bytes.size()))
      return IoError("cannot write", errno);
  }
  return Status::Ok();
}

Status StreamedCompressor::encodeTileRows(ProgressObserver* progress) {
  const unsigned workerCount = std::min(resolveThreadCount(threads_), t_.columns);
  std::vector<EncodeWorker> workers(workerCount);
  std::array<std::vector<uint8_t>, 2> rows;     // source rows, a tile row per slot
  std::array<std::vector<CodedTile>, 2> coded;  // coded tiles, a tile row per slot
  for (auto& row : coded) row.resize(t_.columns);
  const TileRowStages stages{
      [&](uint32_t r) {
        failure_ = StreamedFailure::kSource;
        return readTileRow(r, rows[r % 2]);
      },
      [&](unsigned worker, uint32_t r, uint32_t c) {
        return encodeTile(workers[worker], r, c, rows[r % 2], coded[r % 2][c]);
      },
      [&](uint32_t r) { return writeTileRow(r, coded[r % 2]); },
  };
  // Declared after everything its items use, so its threads are gone before any of it.
  WorkerPool pool(workerCount);
  bool tileFailed = false;
  const Status s = runTileRows(pool, t_.tileRows, t_.columns, stages, progress, tileFailed);
  if (tileFailed) failure_ = StreamedFailure::kCoding;
  return s;
}

Status StreamedCompressor::writeTrailer() {
  failure_ = StreamedFailure::kCoding;
  const uint64_t headerBlockOffset = payloadStart_ + payloadTotal_;
  const uint64_t previewBytes = hasPreview_ ? 2 * uint64_t{preview_.size()} : 0;
  if (headerBlockOffset + info_.headerBlockLength + previewBytes > kMax32)
    return Unsupported("compressed output would pass 4 GiB");
  failure_ = StreamedFailure::kDestination;
  std::FILE* out = dst_.stream();
  if (!writeAll(out, header_->bytes.data(), info_.headerBlockLength)) return IoError("cannot write", errno);
  if (hasPreview_) {
    // Files of TIFF sources carry the preview twice: bottom row first, then in build order.
    if (kind_ != kKindBmp) {
      for (uint32_t i = previewHeight_; i-- > 0;)
        if (!writeAll(out, preview_.data() + size_t{i} * previewRowBytes_, previewRowBytes_))
          return IoError("cannot write", errno);
    }
    if (!writeAll(out, preview_.data(), preview_.size())) return IoError("cannot write", errno);
  }
  return Status::Ok();
}

Status StreamedCompressor::writeHeadAndDirectory() {
  failure_ = StreamedFailure::kDestination;
  StreamedFileHeader h;
  h.sourceKind = info_.kind;
  h.dirSize = static_cast<uint16_t>(TileDirEntry::kSize * entryCount_);
  h.dataOffset = kStreamedHeaderSize + h.dirSize;
  h.height = info_.height;
  h.width = info_.width;
  h.bands = info_.samplesPerPixel;
  h.bitsPerPixel = info_.bitsPerPixel;
  h.rateValue = value_;
  h.byQuality = byQuality_ ? 1 : 0;
  h.hasPreview = hasPreview_ ? 1 : 0;
  h.nominalTileWidth = t_.nominalWidth;
  h.nominalTileHeight = t_.nominalHeight;
  h.widthRemainder = t_.widthRemainder;
  h.heightRemainder = t_.heightRemainder;
  h.headerBlockOffset = static_cast<uint32_t>(payloadStart_ + payloadTotal_);
  h.headerBlockLength = info_.headerBlockLength;
  h.endOffset = static_cast<int32_t>(
      static_cast<uint32_t>(h.headerBlockLength + h.headerBlockOffset + previewWidth_ * previewHeight_));
  h.entryCount = entryCount_;
  h.previewHeight = previewHeight_ & 0xFFFF;
  h.previewWidth = previewWidth_ & 0xFFFF;

  std::vector<uint8_t> head(payloadStart_);
  h.write(head.data());
  for (uint32_t i = 0; i < entryCount_; ++i)
    directory_[i].write(head.data() + kStreamedHeaderSize + size_t{i} * TileDirEntry::kSize);
  if (fseeko(dst_.stream(), static_cast<off_t>(base_), SEEK_SET) != 0 || !writeAll(dst_.stream(), head.data(), head.size()))
    return IoError("cannot write", errno);
  return Status::Ok();
}

Status compressStreamed(const std::string& sourcePath, const std::string& destinationPath, float value,
                        bool byQuality, uint16_t kind, Reporter& reporter, ProgressObserver* progress,
                        std::span<const uint8_t> prefix, unsigned threads, StreamedFailure& failure) {
  failure = StreamedFailure::kCoding;
  if (std::isnan(value)) return InvalidArgument("quality or ratio is not a number");
  if (!byQuality && !(value > 0.0f && std::isfinite(value))) return InvalidArgument("ratio must be positive");
  if (kind != kKindBmp && kind != kKindTiff) return InvalidArgument("unknown format code");
  StreamedCompressor job(reporter, value, byQuality, threads, failure);
  VEXLOR_RETURN_IF_ERROR(job.openSource(sourcePath, kind));
  VEXLOR_RETURN_IF_ERROR(job.openDestination(destinationPath, prefix));
  VEXLOR_RETURN_IF_ERROR(job.encodeTileRows(progress));
  VEXLOR_RETURN_IF_ERROR(job.writeTrailer());
  VEXLOR_RETURN_IF_ERROR(job.writeHeadAndDirectory());
  return job.commit();
}

// What each decompressing worker keeps from tile to tile.
struct DecodeWorker {
  TileDecoder decoder;
  std::vector<int16_t> planes;
};

}  // namespace

Status compressFileStreamed(const std::string& sourcePath, const std::string& destinationPath, float value,
                            bool byQuality, uint16_t kind, Reporter& reporter, ProgressObserver* progress,
                            std::span<const uint8_t> prefix, StreamedFailure* failure, unsigned threads) {
  StreamedFailure where = StreamedFailure::kNone;
  const Status s = compressStreamed(sourcePath, destinationPath, value, byQuality, kind, reporter, progress,
                                    prefix, threads, where);
  if (failure) *failure = s.ok() ? StreamedFailure::kNone : where;
  return s;
}

Status decompressFileStreamed(const std::string& compressedPath, uint64_t startOffset,
                              const std::string& destinationPath, Reporter& reporter, ProgressObserver* progress,
                              unsigned threads) {
  FilePtr in(std::fopen(compressedPath.c_str(), "rb"));
  if (!in) return IoError("cannot open the compressed file");
  StreamedLayout layout;
  VEXLOR_RETURN_IF_ERROR(readStreamedLayout(in.get(), startOffset, &layout));
  const StreamedFileHeader& h = layout.header;
  const StreamedTiling& t = layout.tiling;
  const std::vector<TileDirEntry>& directory = layout.directory;
  const uint16_t kind = layout.header.sourceKind;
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
  VEXLOR_RETURN_IF_ERROR(strip.WriteHeader(dst.stream(), info, kind, *header));

  if (fseeko(in.get(), static_cast<off_t>(startOffset + payloadStart), SEEK_SET) != 0)
    return IoError("cannot read the compressed file");
  // Payloads are read two tile rows ahead of the rows written; the workers decode into the
  // written row's slot.
  const uint32_t perRow = t.columns * t.perTile;
  const size_t maxTile = size_t{t.maxTileWidth()} * t.maxTileHeight();
  const unsigned workerCount = std::min(resolveThreadCount(threads), t.columns);
  std::vector<DecodeWorker> workers(workerCount);
  std::array<std::vector<uint8_t>, 2> payloads;
  // Decoded rows, a tile row per slot; a slot is made when its first row's payloads are read,
  // slot 1 while the workers decode row 0.
  std::array<std::vector<uint8_t>, 2> rows;
  // Each tile's first payload within its row's bytes, a tile row per slot.
  std::array<std::vector<size_t>, 2> tileStart;
  const TileRowStages stages{
      [&](uint32_t r) {
        rows[r % 2].resize(size_t{t.maxTileHeight()} * stride);
        std::vector<size_t>& starts = tileStart[r % 2];
        starts.resize(t.columns);
        uint64_t total = 0;
        for (uint32_t c = 0, i = r * perRow; c < t.columns; ++c) {
          starts[c] = total;
          for (uint32_t b = 0; b < t.perTile; ++b) total += directory[i++].size;
        }
        std::vector<uint8_t>& bytes = payloads[r % 2];
        bytes.resize(total);
        return readAll(in.get(), bytes.data(), bytes.size()) ? Status::Ok()
                                                             : IoError("cannot read the compressed file");
      },
      [&](unsigned worker, uint32_t r, uint32_t c) {
        DecodeWorker& w = workers[worker];
        if (w.planes.empty()) w.planes.resize(3 * maxTile);
        const std::span<const uint8_t> bytes = payloads[r % 2];
        const uint32_t tw = t.tileWidth(c), th = t.tileHeight(r);
        const size_t n = size_t{tw} * th;
        size_t at = tileStart[r % 2][c];
        for (uint32_t b = 0; b < t.perTile; ++b) {
          const uint32_t size = directory[r * perRow + c * t.perTile + b].size;
          VEXLOR_RETURN_IF_ERROR(
              w.decoder.decodeTile(bytes.subspan(at, size), std::span(w.planes).subspan(b * n, n), th, tw));
          at += size;
        }
        ColourModel::fromPlanes(w.planes.data(), tw, th, tw, th, colour,
                                rows[r % 2].data() + size_t{c} * t.nominalWidth * t.perTile, stride);
        return Status::Ok();
      },
      [&](uint32_t r) {
        return strip.WriteRows(dst.stream(), info, kind, r * t.nominalHeight, t.tileHeight(r),
                               std::span(rows[r % 2]).first(size_t{t.tileHeight(r)} * stride));
      },
  };
  // Declared after everything its items use, so its threads are gone before any of it.
  WorkerPool pool(workerCount);
  bool tileFailed = false;
  VEXLOR_RETURN_IF_ERROR(runTileRows(pool, t.tileRows, t.columns, stages, progress, tileFailed));
  return dst.commit();
}

Status readStreamedPreview(std::span<const uint8_t> file, StreamedPreview* preview) {
  const std::unique_ptr<RandomAccessInput> input = memoryInput(file);
  StreamedLayout layout;
  VEXLOR_RETURN_IF_ERROR(readStreamedLayout(*input, 0, &layout));
  const StreamedFileHeader& h = layout.header;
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
