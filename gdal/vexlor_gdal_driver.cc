// Read-only GDAL raster driver for compressed files of both forms, a client of libvexlor's
// public interface. Blocks are the file's tiles (their nominal size), so a window read decodes
// only the tiles under it; the preview stored with large images is the one overview level; the
// GeoTIFF tags the file keeps become the geotransform and coordinate system through GDAL's own
// GeoTIFF reading of the one-pixel TIFF the library writes of them. Files are read through
// GDAL's virtual file layer, so /vsimem/, /vsizip/ and the network paths work as well.
#include <gdal_pam.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <vexlor/vexlor.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vexlor::gdal {
namespace {

// Gives the SOURCE_FORMAT metadata value. A TIFF source is reported as GeoTIFF only when the
// reader says it is georeferenced, and any code not listed gives "unknown".
const char* sourceFormatName(const vexlor_reader_info& info) {
  switch (info.source_format) {
    case VEXLOR_FORMAT_BMP: return "BMP";
    case VEXLOR_FORMAT_GIF: return "GIF";
    case VEXLOR_FORMAT_JPEG: return "JPEG";
    case VEXLOR_FORMAT_PCX: return "PCX";
    case VEXLOR_FORMAT_TIFF: return info.georeferenced ? "GeoTIFF" : "TIFF";
    default: break;
  }
  return "unknown";
}

// These deleters let unique_ptr members release library and virtual-file handles when the dataset
// is destroyed, including on Open's early returns.
struct ContextDeleter {
  void operator()(vexlor_context* c) const { vexlor_context_destroy(c); }
};
struct ReaderDeleter {
  void operator()(vexlor_reader* r) const { vexlor_reader_close(r); }
};
struct FileCloser {
  void operator()(VSILFILE* f) const { VSIFCloseL(f); }
};

// The library's random access, through the dataset's own handle of GDAL's virtual file layer.
int readThroughVsi(void* user, uint64_t offset, void* buffer, size_t length) {
  // Returns 0 only when the seek succeeds and the whole length is read. A short read near the end
  // of the file counts as a failure (1), the same as a failed seek.
  auto* f = static_cast<VSILFILE*>(user);
  if (VSIFSeekL(f, static_cast<vsi_l_offset>(offset), SEEK_SET) != 0) return 1;
  return VSIFReadL(buffer, 1, length, f) == length ? 0 : 1;
}

class VexlorDataset;

// One band of the full-resolution image.
class VexlorRasterBand final : public GDALPamRasterBand {
 public:
  VexlorRasterBand(VexlorDataset* ds, int band);
  CPLErr IReadBlock(int blockX, int blockY, void* data) override;
  GDALColorInterp GetColorInterpretation() override;
  GDALColorTable* GetColorTable() override;
  int GetOverviewCount() override;
  GDALRasterBand* GetOverview(int i) override;
};

// One band of the stored preview.
class VexlorPreviewBand final : public GDALRasterBand {
 public:
  VexlorPreviewBand(VexlorDataset* ds, int band, int width, int height);
  CPLErr IReadBlock(int blockX, int blockY, void* data) override;
  GDALColorInterp GetColorInterpretation() override;

 private:
  // The dataset, kept as its concrete type so previewRows and info can be reached without casting
  // poDS.
  VexlorDataset* owner_;
};

class VexlorDataset final : public GDALPamDataset {
 public:
  static int Identify(GDALOpenInfo* openInfo);
  static GDALDataset* Open(GDALOpenInfo* openInfo);

  CPLErr GetGeoTransform(double* transform) override;
  const OGRSpatialReference* GetSpatialRef() const override;

  // The block (bx, by) of every band, pixel-interleaved and unpacked to a byte a sample; the
  // last one decoded is kept so that the bands of one block decode it once.
  const uint8_t* block(int bx, int by, CPLErr* err);
  const uint8_t* previewRows(CPLErr* err);

  // Filled once in Open by vexlor_reader_get_info. Both band classes read their sizes, depth and
  // band count from it.
  vexlor_reader_info info{};
  // Set only by readPalette, when the palette is not treated as grey. The bands then report a
  // palette index and return colourTable.
  bool hasColourTable = false;
  GDALColorTable colourTable;
  // One preview band per image band, owned here and handed out by GetOverview. It stays empty when
  // the preview is absent, too large for int or of another depth.
  std::vector<std::unique_ptr<VexlorPreviewBand>> previewBands;

 private:
  CPLErr failure();
  void readGeoreferencing();
  void readPalette();

  // Members are destroyed in reverse order of declaration. The reader is therefore closed before
  // its context is destroyed, and both go before the file they read through is closed.
  std::unique_ptr<VSILFILE, FileCloser> file_;
  std::unique_ptr<vexlor_context, ContextDeleter> context_;
  std::unique_ptr<vexlor_reader, ReaderDeleter> reader_;
  bool hasTransform_ = false;
  std::array<double, 6> transform_{0, 1, 0, 0, 0, 1};
  OGRSpatialReference srs_;
  // -1 means no block is held. The values are set only after a block has been fully unpacked.
  int cachedX_ = -1, cachedY_ = -1;
  // The cached block: bw × bh × bands bytes, one byte per sample. Pixels past the image's right
  // and bottom edges stay zero.
  std::vector<uint8_t> blockBytes_;
  // The packed rows exactly as vexlor_decode_window writes them, before unpacking.
  std::vector<uint8_t> window_;
  // Null until previewRows first succeeds. After that it owns the library's buffer and releases it
  // with vexlor_free.
  std::unique_ptr<uint8_t, decltype(&vexlor_free)> preview_{nullptr, &vexlor_free};
};

int VexlorDataset::Identify(GDALOpenInfo* openInfo) {
  // The decision rests only on the header bytes GDAL has already read. No extra file access
  // happens here.
  if (openInfo->pabyHeader == nullptr || openInfo->nHeaderBytes <= 0) return FALSE;
  return vexlor_is_compressed_file(openInfo->pabyHeader, static_cast<size_t>(openInfo->nHeaderBytes)) ? TRUE : FALSE;
}

CPLErr VexlorDataset::failure() {
  // The message is the context's last error, prefixed with the dataset's description, which Open
  // sets to the file name.
  CPLError(CE_Failure, CPLE_AppDefined, "Vexlor: %s: %s", GetDescription(), vexlor_last_error(context_.get()));
  return CE_Failure;
}

GDALDataset* VexlorDataset::Open(GDALOpenInfo* openInfo) {
  // The driver reads through GDAL's open handle, so an openInfo without fpL is declined.
  if (!Identify(openInfo) || openInfo->fpL == nullptr) return nullptr;
  if (openInfo->eAccess == GA_Update) {
    CPLError(CE_Failure, CPLE_NotSupported, "Vexlor: the driver reads compressed files only");
    return nullptr;
  }
  // Held in a unique_ptr so that each early return deletes the half-built dataset together with
  // any handles it already owns.
  auto ds = std::make_unique<VexlorDataset>();
  ds->SetDescription(openInfo->pszFilename);
  vexlor_context* context = nullptr;
  if (vexlor_context_create(&context) != VEXLOR_OK) {
    CPLError(CE_Failure, CPLE_OutOfMemory, "Vexlor: out of memory");
    return nullptr;
  }
  ds->context_.reset(context);
  // GDAL reads a dataset from one thread at a time; the tiles of a block are few.
  (void)vexlor_set_threads(context, 1);

  // Ownership of the handle moves to the dataset. Nulling fpL keeps GDALOpenInfo from closing it
  // as well.
  ds->file_.reset(openInfo->fpL);
  openInfo->fpL = nullptr;
  // The file's length is found by seeking to the end and reading the position back. It becomes the
  // input size the library reads within.
  if (VSIFSeekL(ds->file_.get(), 0, SEEK_END) != 0) {
    CPLError(CE_Failure, CPLE_FileIO, "Vexlor: %s: cannot read the file", openInfo->pszFilename);
    return nullptr;
  }
  const vexlor_input input{VSIFTellL(ds->file_.get()), readThroughVsi, ds->file_.get()};
  vexlor_reader* reader = nullptr;
  if (vexlor_reader_open_input(context, &input, &reader) != VEXLOR_OK) {
    CPLError(CE_Failure, CPLE_OpenFailed, "Vexlor: %s: %s", openInfo->pszFilename, vexlor_last_error(context));
    return nullptr;
  }
  ds->reader_.reset(reader);
  if (vexlor_reader_get_info(context, reader, &ds->info) != VEXLOR_OK) {
    ds->failure();
    return nullptr;
  }
  const vexlor_reader_info& info = ds->info;
  // GDAL raster sizes and band indices are ints, so larger images are refused before the casts
  // below.
  if (info.width > INT_MAX || info.height > INT_MAX) {
    CPLError(CE_Failure, CPLE_NotSupported, "Vexlor: %s: the image is too large", openInfo->pszFilename);
    return nullptr;
  }
  ds->nRasterXSize = static_cast<int>(info.width);
  ds->nRasterYSize = static_cast<int>(info.height);
  // Both calls read info, so they must follow vexlor_reader_get_info and come before the bands are
  // created.
  ds->readPalette();
  ds->readGeoreferencing();

  const int bands = static_cast<int>(info.bands);
  // GDAL takes ownership of each band passed to SetBand. Bands are numbered from 1.
  for (int b = 1; b <= bands; ++b) ds->SetBand(b, new VexlorRasterBand(ds.get(), b));
  // The preview's pixels are read when first asked for.
  if (info.preview_width > 0 && info.preview_height > 0 && info.preview_width <= INT_MAX &&
      info.preview_height <= INT_MAX && (info.bits_per_pixel == 8 || info.bits_per_pixel == 24)) {
    for (int b = 1; b <= bands; ++b)
      ds->previewBands.push_back(std::make_unique<VexlorPreviewBand>(
          ds.get(), b, static_cast<int>(info.preview_width), static_cast<int>(info.preview_height)));
  }

  ds->SetMetadataItem("SOURCE_FORMAT", sourceFormatName(info));
  // Lossless files get only the mode. Lossy files whose rate is unknown get "lossy". Otherwise the
  // mode and its value are recorded under QUALITY or RATIO.
  if (info.lossless) {
    ds->SetMetadataItem("COMPRESSION_MODE", "lossless");
  } else if (!info.rate_known) {
    ds->SetMetadataItem("COMPRESSION_MODE", "lossy");
  } else {
    const bool byQuality = info.rate_mode == VEXLOR_BY_QUALITY;
    ds->SetMetadataItem("COMPRESSION_MODE", byQuality ? "quality" : "ratio");
    ds->SetMetadataItem(byQuality ? "QUALITY" : "RATIO", CPLSPrintf("%g", static_cast<double>(info.rate_value)));
  }
  ds->SetMetadataItem("COMPRESSION", "VEXLOR", "IMAGE_STRUCTURE");
  if (bands == 3) ds->SetMetadataItem("INTERLEAVE", "PIXEL", "IMAGE_STRUCTURE");
  // Depths under 8 bits are unpacked to bytes. NBITS tells GDAL how many low bits of each byte are
  // used.
  if (info.bits_per_pixel < 8) {
    for (int b = 1; b <= bands; ++b)
      ds->GetRasterBand(b)->SetMetadataItem("NBITS", CPLSPrintf("%u", info.bits_per_pixel), "IMAGE_STRUCTURE");
  }

  // TryLoadXML loads any side-car metadata.
  ds->TryLoadXML();
  // What the file itself says is no reason to write a side-car file on closing.
  ds->SetPamFlags(ds->GetPamFlags() & ~GPF_DIRTY);
  return ds.release();
}

// A palette that is not a plain grey ramp (the one every grey source gets) is a colour table.
void VexlorDataset::readPalette() {
  // A palette that cannot be read is treated like no palette, and the image is shown as grey.
  if (info.palette_entries == 0) return;
  vexlor_palette palette{};
  if (vexlor_reader_palette(context_.get(), reader_.get(), &palette) != VEXLOR_OK) return;
  const uint32_t entries = palette.count;
  bool ramp = true, inverted = true;
  for (uint32_t i = 0; i < entries; ++i) {
    const uint8_t* e = palette.entries[i];
    // The expected grey level spreads evenly across the entries. With 16 entries, i = 1 gives 17
    // and i = 15 gives 255; with 256 entries each level equals its index.
    const uint32_t level = i * 255 / (entries - 1);
    ramp = ramp && e[0] == level && e[1] == level && e[2] == level;
    inverted = inverted && e[0] == 255 - level && e[1] == 255 - level && e[2] == 255 - level;
  }
  // A falling ramp counts as grey only with two entries (white, black). A falling ramp of 256
  // entries still becomes a colour table.
  if (ramp || (inverted && entries == 2)) return;
  for (uint32_t i = 0; i < entries; ++i) {
    // The palette entries are used in the order red, green, blue, with alpha always 255.
    const GDALColorEntry e = {palette.entries[i][0], palette.entries[i][1], palette.entries[i][2], 255};
    colourTable.SetColorEntry(static_cast<int>(i), &e);
  }
  hasColourTable = true;
}

// GDAL reads the GeoTIFF tags the way it reads the source's: the library writes them into a
// one-pixel TIFF, and GDAL's GeoTIFF driver says what geotransform and coordinate system they
// mean.
void VexlorDataset::readGeoreferencing() {
  if (!info.georeferenced) return;
  uint8_t* bytes = nullptr;
  size_t size = 0;
  // If the library cannot produce the TIFF, the dataset simply has no geotransform or coordinate
  // system of its own.
  if (vexlor_reader_georeferencing_tiff(context_.get(), reader_.get(), &bytes, &size) != VEXLOR_OK) return;
  const std::unique_ptr<uint8_t, decltype(&vexlor_free)> owned(bytes, &vexlor_free);
  // The dataset's address makes the name unique among the datasets open at once.
  const std::string name = CPLSPrintf("/vsimem/vexlor_georeferencing_%p.tif", static_cast<void*>(this));
  // FALSE leaves the buffer owned by `owned`. It is freed when this method returns, after
  // VSIUnlink has removed the memory file.
  VSILFILE* mem = VSIFileFromMemBuffer(name.c_str(), bytes, size, FALSE);
  if (!mem) return;
  VSIFCloseL(mem);
  // The quiet handler keeps a TIFF that GDAL cannot read from raising errors. The allowed list
  // limits the open to the GTiff driver.
  CPLPushErrorHandler(CPLQuietErrorHandler);
  const char* const allowed[] = {"GTiff", nullptr};
  GDALDatasetH tiff = GDALOpenEx(name.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, allowed, nullptr, nullptr);
  CPLPopErrorHandler();
  if (tiff) {
    auto* t = GDALDataset::FromHandle(tiff);
    // hasTransform_ is set only if the GeoTIFF driver finds a geotransform. Otherwise
    // GetGeoTransform falls back to PAM.
    hasTransform_ = t->GetGeoTransform(transform_.data()) == CE_None;
    if (const OGRSpatialReference* srs = t->GetSpatialRef()) srs_ = *srs;
    if (const char* area = t->GetMetadataItem(GDALMD_AREA_OR_POINT)) SetMetadataItem(GDALMD_AREA_OR_POINT, area);
    GDALClose(tiff);
  }
  VSIUnlink(name.c_str());
}

CPLErr VexlorDataset::GetGeoTransform(double* transform) {
  // Without a geotransform from the file, the side-car metadata loaded by TryLoadXML answers.
  if (!hasTransform_) return GDALPamDataset::GetGeoTransform(transform);
  std::copy(transform_.begin(), transform_.end(), transform);
  return CE_None;
}

const OGRSpatialReference* VexlorDataset::GetSpatialRef() const {
  // An empty reference means the file had none, so PAM's reference, if any, is returned instead.
  if (srs_.IsEmpty()) return GDALPamDataset::GetSpatialRef();
  return &srs_;
}

const uint8_t* VexlorDataset::block(int bx, int by, CPLErr* err) {
  *err = CE_None;
  // The bands of a colour image ask for the same block in turn. Only the first request decodes it.
  if (bx == cachedX_ && by == cachedY_) return blockBytes_.data();
  // Cleared before decoding, so a failed decode leaves no block marked as held.
  cachedX_ = cachedY_ = -1;
  const uint32_t bw = std::min(info.tile_width, info.width), bh = std::min(info.tile_height, info.height);
  const uint32_t x = static_cast<uint32_t>(bx) * bw, y = static_cast<uint32_t>(by) * bh;
  // Edge blocks are clipped. Take a 600 × 300 image with 256 × 256 tiles: block (2, 1) starts at x
  // = 512, y = 256 and has w = 88, h = 44.
  const uint32_t w = std::min(bw, info.width - x), h = std::min(bh, info.height - y);
  // Rows are packed at the file's depth. At 1 bit, those 88 pixels need (88 + 7) / 8 = 11 bytes.
  const size_t rowBytes = (size_t{w} * info.bits_per_pixel + 7) / 8;
  window_.resize(rowBytes * h);
  if (vexlor_decode_window(context_.get(), reader_.get(), x, y, w, h, window_.data(), rowBytes, window_.size()) !=
      VEXLOR_OK) {
    *err = failure();
    return nullptr;
  }
  // Unpacked to one byte per sample, rows of the block's full width.
  const uint32_t samples = info.bands;
  // Blocks are always the full nominal size, as GDAL expects. assign zeroes the cells the clipped
  // window does not cover.
  blockBytes_.assign(size_t{bw} * bh * samples, 0);
  for (uint32_t r = 0; r < h; ++r) {
    const uint8_t* src = window_.data() + r * rowBytes;
    uint8_t* dst = blockBytes_.data() + size_t{r} * bw * samples;
    if (info.bits_per_pixel >= 8) {
      // From 8 bits up, each sample is already one byte, so the row copies straight across.
      std::memcpy(dst, src, size_t{w} * samples);
    } else {
      const uint32_t bits = info.bits_per_pixel, mask = (1u << bits) - 1;
      for (uint32_t i = 0; i < w; ++i) {
        const uint64_t at = uint64_t{i} * bits;
        // Samples are packed from the high bits down. With 2 bits and i = 5: at = 10, so byte 1 is
        // shifted right by 8 − 2 − 2 = 4 and masked with 3.
        dst[i] = static_cast<uint8_t>((src[at / 8] >> (8 - bits - at % 8)) & mask);
      }
    }
  }
  cachedX_ = bx;
  cachedY_ = by;
  return blockBytes_.data();
}

const uint8_t* VexlorDataset::previewRows(CPLErr* err) {
  *err = CE_None;
  // The whole preview is fetched once, on the first read of any preview band, and then reused.
  if (!preview_) {
    vexlor_preview p{};
    if (vexlor_reader_preview(context_.get(), reader_.get(), &p) != VEXLOR_OK) {
      *err = failure();
      return nullptr;
    }
    preview_.reset(p.pixels);
  }
  return preview_.get();
}

VexlorRasterBand::VexlorRasterBand(VexlorDataset* ds, int band) {
  poDS = ds;
  nBand = band;
  eDataType = GDT_Byte;
  // The block size is the tile size, but no larger than the image, so a small image is a single
  // block.
  nBlockXSize = static_cast<int>(std::min(ds->info.tile_width, ds->info.width));
  nBlockYSize = static_cast<int>(std::min(ds->info.tile_height, ds->info.height));
}

CPLErr VexlorRasterBand::IReadBlock(int blockX, int blockY, void* data) {
  auto* ds = static_cast<VexlorDataset*>(poDS);
  CPLErr err = CE_None;
  const uint8_t* bytes = ds->block(blockX, blockY, &err);
  if (!bytes) return err;
  // GDAL's buffer covers a whole block, matching blockBytes_, which is padded to the full block
  // size.
  const size_t n = size_t{static_cast<size_t>(nBlockXSize)} * static_cast<size_t>(nBlockYSize);
  auto* out = static_cast<uint8_t*>(data);
  if (ds->info.bands == 1) {
    std::memcpy(out, bytes, n);
    return CE_None;
  }
  // Pixels are blue, green, red in the file; band 1 is red.
  const size_t channel = static_cast<size_t>(3 - nBand);
  for (size_t i = 0; i < n; ++i) out[i] = bytes[3 * i + channel];
  return CE_None;
}

GDALColorInterp VexlorRasterBand::GetColorInterpretation() {
  auto* ds = static_cast<VexlorDataset*>(poDS);
  if (ds->info.bands == 3) return nBand == 1 ? GCI_RedBand : nBand == 2 ? GCI_GreenBand : GCI_BlueBand;
  return ds->hasColourTable ? GCI_PaletteIndex : GCI_GrayIndex;
}

GDALColorTable* VexlorRasterBand::GetColorTable() {
  auto* ds = static_cast<VexlorDataset*>(poDS);
  return ds->hasColourTable ? &ds->colourTable : nullptr;
}

int VexlorRasterBand::GetOverviewCount() {
  auto* ds = static_cast<VexlorDataset*>(poDS);
  // When a preview is kept, it is the only overview level, and side-car overviews are not offered.
  return ds->previewBands.empty() ? GDALPamRasterBand::GetOverviewCount() : 1;
}

GDALRasterBand* VexlorRasterBand::GetOverview(int i) {
  auto* ds = static_cast<VexlorDataset*>(poDS);
  if (ds->previewBands.empty()) return GDALPamRasterBand::GetOverview(i);
  // Each band's overview is the preview band with the same number.
  return i == 0 ? ds->previewBands[static_cast<size_t>(nBand - 1)].get() : nullptr;
}

VexlorPreviewBand::VexlorPreviewBand(VexlorDataset* ds, int band, int width, int height) : owner_(ds) {
  poDS = ds;
  nBand = band;
  eDataType = GDT_Byte;
  nRasterXSize = width;
  nRasterYSize = height;
  // One block is one preview row, so GDAL asks for the rows by blockY.
  nBlockXSize = width;
  nBlockYSize = 1;
}

CPLErr VexlorPreviewBand::IReadBlock(int, int blockY, void* data) {
  CPLErr err = CE_None;
  const uint8_t* pixels = owner_->previewRows(&err);
  if (!pixels) return err;
  // Top row first; colour pixels blue, green, red.
  const uint32_t samples = owner_->info.bands;
  // Preview rows are packed, with no padding: nRasterXSize × bands bytes each.
  const uint8_t* src = pixels + static_cast<size_t>(blockY) * static_cast<size_t>(nRasterXSize) * samples;
  // Grey previews have one sample per pixel, so every band reads byte 0.
  const size_t channel = samples == 3 ? static_cast<size_t>(3 - nBand) : 0;
  auto* out = static_cast<uint8_t*>(data);
  for (int i = 0; i < nRasterXSize; ++i) out[i] = src[static_cast<size_t>(i) * samples + channel];
  return CE_None;
}

GDALColorInterp VexlorPreviewBand::GetColorInterpretation() {
  // Each preview band reports the interpretation of the full-resolution band with the same number.
  return owner_->GetRasterBand(nBand)->GetColorInterpretation();
}

}  // namespace
}  // namespace vexlor::gdal

extern "C" __attribute__((visibility("default"))) void GDALRegister_Vexlor() {
  // Registration is skipped if GDAL's version check fails or a driver named Vexlor is already
  // registered.
  if (!GDAL_CHECK_VERSION("Vexlor")) return;
  if (GDALGetDriverByName("Vexlor") != nullptr) return;
  auto* driver = new GDALDriver();
  driver->SetDescription("Vexlor");
  driver->SetMetadataItem(GDAL_DCAP_RASTER, "YES");
  driver->SetMetadataItem(GDAL_DMD_LONGNAME, "Vexlor compressed image");
  // The driver declares that it reads through GDAL's virtual file layer, as Open does with fpL.
  driver->SetMetadataItem(GDAL_DCAP_VIRTUALIO, "YES");
  driver->pfnIdentify = vexlor::gdal::VexlorDataset::Identify;
  driver->pfnOpen = vexlor::gdal::VexlorDataset::Open;
  GetGDALDriverManager()->RegisterDriver(driver);
}
