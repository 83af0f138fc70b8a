// Read-only GDAL raster driver for compressed files of both forms. Blocks are the file's tiles
// (their nominal size), so a window read decodes only the tiles under it; the preview stored
// with large images is the one overview level; a GeoTIFF record becomes the geotransform and
// coordinate system through GDAL's own GeoTIFF reading of a one-pixel TIFF that carries it.
#include <gdal_pam.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/report.h"
#include "codec/stream_format.h"
#include "codec/window_decoder.h"
#include "codec/window_file.h"
#include "stripfile/strip_image_file.h"

namespace vexlor::gdal {
namespace {

constexpr uint16_t kFormatBmp = 0x4D42, kFormatGif = 0x4947, kFormatJpeg = 0xD8FF, kFormatPcx = 0x050A,
                   kFormatTiff = 0x4949;

const char* sourceFormatName(const CompressedImageInfo& info) {
  switch (info.sourceFormat) {
    case kFormatBmp: return "BMP";
    case kFormatGif: return "GIF";
    case kFormatJpeg: return "JPEG";
    case kFormatPcx: return "PCX";
    default: break;
  }
  switch (info.sourceKind) {
    case kKindBmp: return "BMP";
    case kKindTiff: return "TIFF";
    case kKindGeoTiff: return "GeoTIFF";
    default: return "unknown";
  }
}

// Messages of the codec go nowhere: failures come back as statuses and become GDAL errors.
class QuietReporter final : public Reporter {
 public:
  void messageBox(std::string_view, std::string_view) override {}
  void print(std::string_view) override {}
};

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
  VexlorDataset* owner_;
};

class VexlorDataset final : public GDALPamDataset {
 public:
  static int Identify(GDALOpenInfo* openInfo);
  static GDALDataset* Open(GDALOpenInfo* openInfo);

  CPLErr GetGeoTransform(double* transform) override;
  const OGRSpatialReference* GetSpatialRef() const override;

  // The block (bx, by) of every band, pixel-interleaved as the file keeps it; the last one
  // decoded is kept so that the bands of one block decode it once.
  const uint8_t* block(int bx, int by, CPLErr* err);
  const uint8_t* previewRows(CPLErr* err);

  WindowDecoder decoder;
  CompressedImageInfo info;
  bool hasColourTable = false;
  GDALColorTable colourTable;
  std::vector<std::unique_ptr<VexlorPreviewBand>> previewBands;

 private:
  void readGeoreferencing();
  void readPalette();

  bool hasTransform_ = false;
  std::array<double, 6> transform_{0, 1, 0, 0, 0, 1};
  OGRSpatialReference srs_;
  int cachedX_ = -1, cachedY_ = -1;
  std::vector<uint8_t> blockBytes_;
  std::vector<uint8_t> window_;
  bool previewRead_ = false;
  StreamedPreview preview_;
};

int VexlorDataset::Identify(GDALOpenInfo* openInfo) {
  const int n = openInfo->nHeaderBytes;
  const uint8_t* h = openInfo->pabyHeader;
  if (n < static_cast<int>(CompressedFileHeader::kSize) || h == nullptr) return FALSE;
  const CompressedFileHeader fh = CompressedFileHeader::read(h);
  if (fh.marker != kCompressedFileMarker) return FALSE;
  if (fh.sourceFormat == kFormatTiff) {
    // The TIFF form: the streamed file's header follows, with its magic and source kind.
    if (n < static_cast<int>(CompressedFileHeader::kSize + 4)) return FALSE;
    const uint16_t kind = loadU16Le(h + 26);
    return loadU16Le(h + 24) == kStreamedMagic && (kind == kKindBmp || kind == kKindTiff || kind == kKindGeoTiff);
  }
  if (fh.sourceFormat != kFormatBmp && fh.sourceFormat != kFormatGif && fh.sourceFormat != kFormatJpeg &&
      fh.sourceFormat != kFormatPcx)
    return FALSE;
  if (fh.headerSize != CompressedFileHeader::kSize) return FALSE;
  // The stream's marker, when the header bytes reach it.
  const uint64_t marker = CompressedFileHeader::kSize + uint64_t{fh.sideDataSize} + 12;
  if (marker + 2 <= static_cast<uint64_t>(n)) return loadU16Le(h + marker) == kStreamMarker;
  return TRUE;
}

GDALDataset* VexlorDataset::Open(GDALOpenInfo* openInfo) {
  if (!Identify(openInfo)) return nullptr;
  if (openInfo->eAccess == GA_Update) {
    CPLError(CE_Failure, CPLE_NotSupported, "Vexlor: the driver reads compressed files only");
    return nullptr;
  }
  auto ds = std::make_unique<VexlorDataset>();
  const Status s = ds->decoder.open(openInfo->pszFilename);
  if (!s.ok()) {
    CPLError(CE_Failure, CPLE_OpenFailed, "Vexlor: %s: %s", openInfo->pszFilename, s.message());
    return nullptr;
  }
  ds->info = ds->decoder.info();
  const CompressedImageInfo& info = ds->info;
  if (info.sourceWidth > INT_MAX || info.height > INT_MAX) {
    CPLError(CE_Failure, CPLE_NotSupported, "Vexlor: %s: the image is too large", openInfo->pszFilename);
    return nullptr;
  }
  ds->nRasterXSize = static_cast<int>(info.sourceWidth);
  ds->nRasterYSize = static_cast<int>(info.height);
  ds->readPalette();
  ds->readGeoreferencing();

  const int bands = info.bitsPerPixel == 24 ? 3 : 1;
  for (int b = 1; b <= bands; ++b) ds->SetBand(b, new VexlorRasterBand(ds.get(), b));
  if (info.form == CompressedForm::kStreamed && (info.bitsPerPixel == 8 || info.bitsPerPixel == 24)) {
    StreamedPreview probe;
    // Only the header is consulted here; the preview's pixels are read when first asked for.
    if (ds->decoder.readPreview(&probe).ok() && probe.width > 0 && probe.height > 0) {
      for (int b = 1; b <= bands; ++b)
        ds->previewBands.push_back(std::make_unique<VexlorPreviewBand>(
            ds.get(), b, static_cast<int>(probe.width), static_cast<int>(probe.height)));
      ds->preview_ = std::move(probe);
      ds->previewRead_ = true;
    }
  }

  ds->SetMetadataItem("SOURCE_FORMAT", sourceFormatName(info));
  if (!info.lossy) {
    ds->SetMetadataItem("COMPRESSION_MODE", "lossless");
  } else if (!info.hasRate) {
    ds->SetMetadataItem("COMPRESSION_MODE", "lossy");
  } else {
    ds->SetMetadataItem("COMPRESSION_MODE", info.byQuality ? "quality" : "ratio");
    ds->SetMetadataItem(info.byQuality ? "QUALITY" : "RATIO", CPLSPrintf("%g", static_cast<double>(info.rateValue)));
  }
  ds->SetMetadataItem("COMPRESSION", "VEXLOR", "IMAGE_STRUCTURE");
  if (bands == 3) ds->SetMetadataItem("INTERLEAVE", "PIXEL", "IMAGE_STRUCTURE");
  if (info.bitsPerPixel < 8) {
    for (int b = 1; b <= bands; ++b)
      ds->GetRasterBand(b)->SetMetadataItem("NBITS", CPLSPrintf("%u", info.bitsPerPixel), "IMAGE_STRUCTURE");
  }

  ds->SetDescription(openInfo->pszFilename);
  ds->TryLoadXML();
  // What the file itself says is no reason to write a side-car file on closing.
  ds->SetPamFlags(ds->GetPamFlags() & ~GPF_DIRTY);
  return ds.release();
}

// A palette that is not a plain grey ramp (the one every grey source gets) is a colour table.
void VexlorDataset::readPalette() {
  if (info.form != CompressedForm::kStreamed || info.bitsPerPixel > 8) return;
  const std::span<const uint8_t> block = decoder.headerBlock();
  const uint32_t entries = 1u << info.bitsPerPixel;
  if (block.size() < 54 + 4 * size_t{entries}) return;
  const uint8_t* pal = block.data() + 54;
  bool ramp = true, inverted = true;
  for (uint32_t i = 0; i < entries; ++i) {
    const uint8_t b = pal[4 * i], g = pal[4 * i + 1], r = pal[4 * i + 2];
    const uint32_t level = i * 255 / (entries - 1);
    ramp = ramp && r == level && g == level && b == level;
    inverted = inverted && r == 255 - level && g == 255 - level && b == 255 - level;
  }
  if (ramp || (inverted && entries == 2)) return;
  for (uint32_t i = 0; i < entries; ++i) {
    const GDALColorEntry e = {pal[4 * i + 2], pal[4 * i + 1], pal[4 * i], 255};
    colourTable.SetColorEntry(static_cast<int>(i), &e);
  }
  hasColourTable = true;
}

// GDAL reads the GeoTIFF record the way it reads the source's tags: the record goes into a
// one-pixel TIFF written by the component's own TIFF writer, and GDAL's GeoTIFF driver says
// what geotransform and coordinate system the tags mean.
void VexlorDataset::readGeoreferencing() {
  if (info.form != CompressedForm::kStreamed || info.sourceKind == kKindBmp) return;
  ImageHeaderBlock header;
  if (!windowHeaderBlock(info, decoder.headerBlock(), PictureWindow{0, 0, 1, 1}, &header).ok()) return;
  std::FILE* f = std::tmpfile();
  if (!f) return;
  StripImageInfo one;
  one.kind = info.sourceKind;
  one.width = one.height = 1;
  one.bitsPerPixel = static_cast<uint8_t>(info.bitsPerPixel);
  one.samplesPerPixel = info.bitsPerPixel == 24 ? 3 : 1;
  one.headerBlockLength = static_cast<uint16_t>(decoder.headerBlock().size());
  one.rowStride = static_cast<uint32_t>(stripRowStride(info.bitsPerPixel, 1));
  QuietReporter quiet;
  StripImageFile writer(quiet);
  const std::array<uint8_t, 4> row{};
  std::vector<uint8_t> bytes;
  if (writer.WriteHeader(f, one, kStripFormatGeoTiff, header).ok() &&
      writer.WriteRows(f, one, kStripFormatGeoTiff, 0, 1, row).ok() && std::fseek(f, 0, SEEK_END) == 0) {
    const long size = std::ftell(f);
    if (size > 0 && std::fseek(f, 0, SEEK_SET) == 0) {
      bytes.resize(static_cast<size_t>(size));
      if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
    }
  }
  std::fclose(f);
  if (bytes.empty()) return;

  const std::string name = CPLSPrintf("/vsimem/vexlor_georeferencing_%p.tif", static_cast<void*>(this));
  VSILFILE* mem = VSIFileFromMemBuffer(name.c_str(), bytes.data(), bytes.size(), FALSE);
  if (!mem) return;
  VSIFCloseL(mem);
  CPLPushErrorHandler(CPLQuietErrorHandler);
  const char* const allowed[] = {"GTiff", nullptr};
  GDALDatasetH tiff = GDALOpenEx(name.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, allowed, nullptr, nullptr);
  CPLPopErrorHandler();
  if (tiff) {
    auto* t = GDALDataset::FromHandle(tiff);
    hasTransform_ = t->GetGeoTransform(transform_.data()) == CE_None;
    if (const OGRSpatialReference* srs = t->GetSpatialRef()) srs_ = *srs;
    if (const char* area = t->GetMetadataItem(GDALMD_AREA_OR_POINT)) SetMetadataItem(GDALMD_AREA_OR_POINT, area);
    GDALClose(tiff);
  }
  VSIUnlink(name.c_str());
}

CPLErr VexlorDataset::GetGeoTransform(double* transform) {
  if (!hasTransform_) return GDALPamDataset::GetGeoTransform(transform);
  std::copy(transform_.begin(), transform_.end(), transform);
  return CE_None;
}

const OGRSpatialReference* VexlorDataset::GetSpatialRef() const {
  if (srs_.IsEmpty()) return GDALPamDataset::GetSpatialRef();
  return &srs_;
}

const uint8_t* VexlorDataset::block(int bx, int by, CPLErr* err) {
  *err = CE_None;
  if (bx == cachedX_ && by == cachedY_) return blockBytes_.data();
  cachedX_ = cachedY_ = -1;
  const uint32_t bw = info.tileWidth, bh = info.tileHeight;
  const uint32_t x = static_cast<uint32_t>(bx) * bw, y = static_cast<uint32_t>(by) * bh;
  const uint32_t w = std::min(bw, info.sourceWidth - x), h = std::min(bh, info.height - y);
  // Pictures whose file keeps the bottom row first are read from the bottom.
  const uint32_t fileRow = info.bottomUp ? info.height - y - h : y;
  const size_t rowBytes = static_cast<size_t>(decoder.windowRowBytes(w));
  window_.assign(rowBytes * h, 0);
  const Status s = decoder.decode(x, fileRow, w, h, window_);
  if (!s.ok()) {
    CPLError(CE_Failure, CPLE_AppDefined, "Vexlor: %s: %s", GetDescription(), s.message());
    *err = CE_Failure;
    return nullptr;
  }
  // Unpacked to one byte per sample, rows of the block's full width, top row first.
  const uint32_t samples = info.bitsPerPixel == 24 ? 3 : 1;
  blockBytes_.assign(size_t{bw} * bh * samples, 0);
  for (uint32_t r = 0; r < h; ++r) {
    const uint8_t* src = window_.data() + (info.bottomUp ? h - 1 - r : r) * rowBytes;
    uint8_t* dst = blockBytes_.data() + size_t{r} * bw * samples;
    if (info.bitsPerPixel >= 8) {
      std::memcpy(dst, src, size_t{w} * samples);
    } else {
      const uint32_t bits = info.bitsPerPixel, mask = (1u << bits) - 1;
      for (uint32_t i = 0; i < w; ++i) {
        const uint64_t at = uint64_t{i} * bits;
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
  if (!previewRead_) {
    const Status s = decoder.readPreview(&preview_);
    if (!s.ok()) {
      CPLError(CE_Failure, CPLE_AppDefined, "Vexlor: %s: %s", GetDescription(), s.message());
      *err = CE_Failure;
      return nullptr;
    }
    previewRead_ = true;
  }
  return preview_.pixels.data();
}

VexlorRasterBand::VexlorRasterBand(VexlorDataset* ds, int band) {
  poDS = ds;
  nBand = band;
  eDataType = GDT_Byte;
  nBlockXSize = static_cast<int>(std::min(ds->info.tileWidth, ds->info.sourceWidth));
  nBlockYSize = static_cast<int>(std::min(ds->info.tileHeight, ds->info.height));
}

CPLErr VexlorRasterBand::IReadBlock(int blockX, int blockY, void* data) {
  auto* ds = static_cast<VexlorDataset*>(poDS);
  CPLErr err = CE_None;
  const uint8_t* bytes = ds->block(blockX, blockY, &err);
  if (!bytes) return err;
  const size_t n = size_t{static_cast<size_t>(nBlockXSize)} * static_cast<size_t>(nBlockYSize);
  auto* out = static_cast<uint8_t*>(data);
  if (ds->info.bitsPerPixel != 24) {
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
  if (ds->info.bitsPerPixel == 24) return nBand == 1 ? GCI_RedBand : nBand == 2 ? GCI_GreenBand : GCI_BlueBand;
  return ds->hasColourTable ? GCI_PaletteIndex : GCI_GrayIndex;
}

GDALColorTable* VexlorRasterBand::GetColorTable() {
  auto* ds = static_cast<VexlorDataset*>(poDS);
  return ds->hasColourTable ? &ds->colourTable : nullptr;
}

int VexlorRasterBand::GetOverviewCount() {
  auto* ds = static_cast<VexlorDataset*>(poDS);
  return ds->previewBands.empty() ? GDALPamRasterBand::GetOverviewCount() : 1;
}

GDALRasterBand* VexlorRasterBand::GetOverview(int i) {
  auto* ds = static_cast<VexlorDataset*>(poDS);
  if (ds->previewBands.empty()) return GDALPamRasterBand::GetOverview(i);
  return i == 0 ? ds->previewBands[static_cast<size_t>(nBand - 1)].get() : nullptr;
}

VexlorPreviewBand::VexlorPreviewBand(VexlorDataset* ds, int band, int width, int height) : owner_(ds) {
  poDS = ds;
  nBand = band;
  eDataType = GDT_Byte;
  nRasterXSize = width;
  nRasterYSize = height;
  nBlockXSize = width;
  nBlockYSize = 1;
}

CPLErr VexlorPreviewBand::IReadBlock(int, int blockY, void* data) {
  CPLErr err = CE_None;
  const uint8_t* pixels = owner_->previewRows(&err);
  if (!pixels) return err;
  const uint32_t samples = owner_->info.bitsPerPixel == 24 ? 3 : 1;
  const int row = owner_->info.bottomUp ? nRasterYSize - 1 - blockY : blockY;
  const uint8_t* src = pixels + static_cast<size_t>(row) * static_cast<size_t>(nRasterXSize) * samples;
  const size_t channel = samples == 3 ? static_cast<size_t>(3 - nBand) : 0;
  auto* out = static_cast<uint8_t*>(data);
  for (int i = 0; i < nRasterXSize; ++i) out[i] = src[static_cast<size_t>(i) * samples + channel];
  return CE_None;
}

GDALColorInterp VexlorPreviewBand::GetColorInterpretation() {
  return owner_->GetRasterBand(nBand)->GetColorInterpretation();
}

}  // namespace
}  // namespace vexlor::gdal

extern "C" __attribute__((visibility("default"))) void GDALRegister_Vexlor() {
  if (!GDAL_CHECK_VERSION("Vexlor")) return;
  if (GDALGetDriverByName("Vexlor") != nullptr) return;
  auto* driver = new GDALDriver();
  driver->SetDescription("Vexlor");
  driver->SetMetadataItem(GDAL_DCAP_RASTER, "YES");
  driver->SetMetadataItem(GDAL_DMD_LONGNAME, "Vexlor compressed image");
  driver->SetMetadataItem(GDAL_DCAP_VIRTUALIO, "NO");
  driver->pfnIdentify = vexlor::gdal::VexlorDataset::Identify;
  driver->pfnOpen = vexlor::gdal::VexlorDataset::Open;
  GetGDALDriverManager()->RegisterDriver(driver);
}
