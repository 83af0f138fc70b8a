// Tile codec speed: 256 × 256 tiles of real photos, encoded and decoded lossless, at quality 5
// and at ratio 10; throughput counts one byte per 8-bit source sample. Then the stages one by
// one, so that it shows where the time goes: MQ decisions (skewed runs, near-even decisions),
// the wavelet and the colour transform.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "codec/colour_model.h"
#include "codec/mq_decoder.h"
#include "codec/mq_encoder.h"
#include "codec/tile_decoder.h"
#include "codec/tile_encoder.h"
#include "codec/wavelet53.h"

namespace vexlor {
namespace {

constexpr uint32_t kTile = 256;
constexpr size_t kTileSamples = size_t{kTile} * kTile;

struct Band {
  std::vector<int16_t> samples;
  float quality;  // band value for the quality-5 request
  float ratio;    // band value for the ratio-10 request
};

// An uncompressed 8-bit or 24-bit BMP, rows top-down, samples as stored (B, G, R for colour).
struct Picture {
  uint32_t width = 0, height = 0, channels = 0;
  std::vector<uint8_t> samples;
};

Picture loadBmp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Picture pic;
  ByteReader rd(file);
  rd.seek(10);
  const uint32_t dataOffset = rd.u32le();
  rd.seek(18);
  const int32_t w = static_cast<int32_t>(rd.u32le());
  const int32_t h = static_cast<int32_t>(rd.u32le());
  rd.skip(2);
  const uint16_t bpp = rd.u16le();
  if (!rd.ok() || w <= 0 || h <= 0 || (bpp != 8 && bpp != 24)) return pic;
  pic.width = static_cast<uint32_t>(w);
  pic.height = static_cast<uint32_t>(h);
  pic.channels = bpp / 8;
  const size_t rowBytes = (size_t{pic.width} * pic.channels + 3) / 4 * 4;
  pic.samples.resize(size_t{pic.width} * pic.height * pic.channels);
  for (uint32_t y = 0; y < pic.height; ++y) {
    ByteReader row(file);
    if (!row.seek(dataOffset + (pic.height - 1 - y) * rowBytes)) return {};
    const auto bytes = row.bytes(size_t{pic.width} * pic.channels);
    if (!row.ok()) return {};
    std::copy(bytes.begin(), bytes.end(), pic.samples.begin() + static_cast<ptrdiff_t>(y * bytes.size()));
  }
  return pic;
}

std::string dataPath(const char* name) {
  const char* env = std::getenv("VEXLOR_TEST_DATA");
  return std::string(env ? env : VEXLOR_BENCH_DATA) + "/images/" + name;
}

// Bands of the four 256 × 256 corner tiles of a photo: one per tile for grey, Y/D1/D2 for colour.
std::vector<Band> cutBands(const char* name) {
  const Picture pic = loadBmp(dataPath(name));
  std::vector<Band> bands;
  if (pic.width < 2 * kTile || pic.height < 2 * kTile) {
    std::fprintf(stderr, "codec_bench: cannot read %s\n", name);
    std::exit(1);
  }
  for (uint32_t ty = 0; ty < 2; ++ty) {
    for (uint32_t tx = 0; tx < 2; ++tx) {
      std::vector<Band> tile(pic.channels == 1 ? 1 : 3);
      for (auto& b : tile) b.samples.resize(kTileSamples);
      for (uint32_t y = 0; y < kTile; ++y) {
        for (uint32_t x = 0; x < kTile; ++x) {
          const size_t i = size_t{y} * kTile + x;
          const uint8_t* px = &pic.samples[((size_t{ty} * kTile + y) * pic.width + tx * kTile + x) * pic.channels];
          if (pic.channels == 1) {
            tile[0].samples[i] = px[0];
          } else {
            ColourModel::forwardColour(px[0], px[1], px[2], tile[0].samples[i], tile[1].samples[i],
                                       tile[2].samples[i]);
          }
        }
      }
      for (size_t b = 0; b < tile.size(); ++b) {
        const int band = pic.channels == 1 ? -1 : static_cast<int>(b);
        tile[b].quality = static_cast<float>(ColourModel::bandQuality(5, band));
        tile[b].ratio = ColourModel::bandRatio(10.0f, band);
        bands.push_back(std::move(tile[b]));
      }
    }
  }
  return bands;
}

const std::vector<Band>& bandsOf(bool colour) {
  static const std::vector<Band> grey = cutBands("camera.bmp");
  static const std::vector<Band> rgb = cutBands("astronaut.bmp");
  return colour ? rgb : grey;
}

enum Mode { kLossless = 0, kQuality5 = 1, kRatio10 = 2 };

void bandValue(const Band& b, Mode mode, float* value, bool* byQuality) {
  *byQuality = mode != kRatio10;
  *value = mode == kLossless ? 10.0f : mode == kQuality5 ? b.quality : b.ratio;
}

void BM_Encode(benchmark::State& state) {
  const auto& bands = bandsOf(state.range(0) != 0);
  const Mode mode = static_cast<Mode>(state.range(1));
  TileEncoder encoder;
  std::vector<int16_t> work(kTileSamples);
  std::vector<uint8_t> payload(8 * kTileSamples);
  for (auto _ : state) {
    for (const Band& b : bands) {
      float value;
      bool byQuality;
      bandValue(b, mode, &value, &byQuality);
      std::copy(b.samples.begin(), b.samples.end(), work.begin());
      TileEncodeResult r;
      if (!encoder.encodeTile(work.data(), kTile, kTile, value, byQuality, payload, &r).ok()) {
        state.SkipWithError("encodeTile failed");
        return;
      }
      benchmark::DoNotOptimize(r.payloadSize);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bands.size()) *
                          static_cast<int64_t>(kTileSamples));
}

void BM_Decode(benchmark::State& state) {
  const auto& bands = bandsOf(state.range(0) != 0);
  const Mode mode = static_cast<Mode>(state.range(1));
  TileEncoder encoder;
  std::vector<std::vector<uint8_t>> payloads;
  size_t coded = 0;
  for (const Band& b : bands) {
    float value;
    bool byQuality;
    bandValue(b, mode, &value, &byQuality);
    std::vector<int16_t> work = b.samples;
    std::vector<uint8_t> payload(8 * kTileSamples);
    TileEncodeResult r;
    if (!encoder.encodeTile(work.data(), kTile, kTile, value, byQuality, payload, &r).ok()) {
      state.SkipWithError("encodeTile failed");
      return;
    }
    payload.resize(r.payloadSize);
    coded += payload.size();
    payloads.push_back(std::move(payload));
  }
  TileDecoder decoder;
  std::vector<int16_t> out(kTileSamples);
  for (auto _ : state) {
    for (const auto& p : payloads) {
      if (!decoder.decodeTile(p, out, kTile, kTile).ok()) {
        state.SkipWithError("decodeTile failed");
        return;
      }
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bands.size()) *
                          static_cast<int64_t>(kTileSamples));
  state.counters["bits/sample"] = 8.0 * static_cast<double>(coded) / static_cast<double>(bands.size() * kTileSamples);
}

void modes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"colour", "mode"});
  for (int colour : {0, 1})
    for (int mode : {kLossless, kQuality5, kRatio10}) b->Args({colour, mode});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Encode)->Apply(modes);
BENCHMARK(BM_Decode)->Apply(modes);

// A million decisions in context 0: a one in every `oneIn` (arg), as in the high planes (skewed,
// long zero runs) down to near-even decisions such as signs. Items are decisions.
std::vector<unsigned> decisionBits(int oneIn) {
  std::mt19937 rng(12);
  std::vector<unsigned> bits(1 << 20);
  for (auto& b : bits) b = rng() % static_cast<unsigned>(oneIn) == 0;
  return bits;
}

void BM_MqEncode(benchmark::State& state) {
  const std::vector<unsigned> bits = decisionBits(static_cast<int>(state.range(0)));
  MqEncoder enc(16);
  for (auto _ : state) {
    enc.resetCoder();
    enc.reserve(bits.size());
    {
      MqEncoder::Run run(enc);
      for (unsigned b : bits) run.encode(b, 0);
    }
    enc.flushCoder();
    benchmark::DoNotOptimize(enc.emittedBytes());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bits.size()));
}

// Decoding the same decisions: one at a time (decode), branch-free in batches of 64
// (decodeBits), for the skewed streams with the zeros taken in runs of up to 64 (decodeZeros,
// where the caller knows how many zeros come; decodeZerosToOne, up to the first 1 as the
// decoder's pass loop does), and branch-free one at a time with the context's row carried from
// one to the next (decodeBranchless, as the pass loop takes decisions in contexts with a
// significant neighbour, and the signs).
void BM_MqDecode(benchmark::State& state) {
  const std::vector<unsigned> bits = decisionBits(static_cast<int>(state.range(0)));
  const int how = static_cast<int>(state.range(1));
  MqEncoder enc(16);
  enc.resetCoder();
  enc.reserve(bits.size());
  for (unsigned b : bits) enc.encodeDecision(b, 0);
  enc.flushCoder();
  std::vector<uint8_t> seg(enc.data(), enc.data() + enc.emittedBytes());
  seg.insert(seg.end(), {0xFF, 0xFF});
  MqDecoder dec(16);
  for (auto _ : state) {
    dec.start(seg);
    MqDecoder::Run run(dec);
    unsigned ones = 0;
    for (size_t i = 0; i < bits.size();) {
      if (how == 2) {
        size_t zeros = 0;
        while (zeros < 64 && i + zeros < bits.size() && bits[i + zeros] == 0) ++zeros;
        const uint32_t got = zeros != 0 ? run.decodeZeros(0, static_cast<uint32_t>(zeros)) : 0;
        i += got;
        if (got != 0) continue;
      } else if (how == 1) {
        const unsigned n = static_cast<unsigned>(std::min<size_t>(64, bits.size() - i));
        ones += static_cast<unsigned>(std::popcount(run.decodeBits(0, n)));
        i += n;
        continue;
      } else if (how == 4) {
        uint64_t row = run.row(0);
        for (; i < bits.size(); ++i) ones += run.decodeBranchless(0, row);
        continue;
      } else if (how == 3) {
        const uint32_t want = static_cast<uint32_t>(std::min<size_t>(64, bits.size() - i));
        const uint32_t got = run.decodeZerosToOne(0, want);
        ones += got < want;
        i += got + (got < want);
        continue;
      }
      ones += run.decode(0);
      ++i;
    }
    benchmark::DoNotOptimize(ones);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bits.size()));
}

BENCHMARK(BM_MqEncode)->ArgName("oneIn")->Arg(2)->Arg(8)->Arg(200);
BENCHMARK(BM_MqDecode)->ArgNames({"oneIn", "how"})->ArgsProduct({{2, 8, 200}, {0, 1, 2, 3, 4}});

// The five-level wavelet over the grey tiles, forward and inverse (arg 1). Bytes are samples.
void BM_Wavelet(benchmark::State& state) {
  const auto& bands = bandsOf(false);
  const bool inverse = state.range(0) != 0;
  Wavelet53 wavelet;
  wavelet.computeGeometry(kTile, kTile);
  std::vector<int16_t> work(kTileSamples);
  for (auto _ : state) {
    for (const Band& b : bands) {
      std::copy(b.samples.begin(), b.samples.end(), work.begin());
      if (inverse) {
        wavelet.inverseTransform(work.data(), kTile, kTile);
      } else {
        wavelet.forwardTransform(work.data(), kTile, kTile);
      }
      benchmark::DoNotOptimize(work.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bands.size()) *
                          static_cast<int64_t>(kTileSamples));
}
BENCHMARK(BM_Wavelet)->ArgName("inverse")->Arg(0)->Arg(1);

// The colour transform of one 256 × 256 tile of 24-bit pixels into planes and back (arg 1).
// Bytes are source bytes.
void BM_Colour(benchmark::State& state) {
  const bool inverse = state.range(0) != 0;
  std::vector<uint8_t> pixels(3 * kTileSamples);
  std::mt19937 rng(3);
  for (auto& p : pixels) p = static_cast<uint8_t>(rng());
  std::vector<int16_t> planes(3 * kTileSamples);
  ColourModel::toPlanes(pixels.data(), 3 * kTile, kTile, kTile, true, planes.data());
  for (auto _ : state) {
    if (inverse) {
      ColourModel::fromPlanes(planes.data(), kTile, kTile, kTile, kTile, true, pixels.data(), 3 * kTile);
    } else {
      ColourModel::toPlanes(pixels.data(), 3 * kTile, kTile, kTile, true, planes.data());
    }
    benchmark::DoNotOptimize(pixels.data());
    benchmark::DoNotOptimize(planes.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(pixels.size()));
}
BENCHMARK(BM_Colour)->ArgName("inverse")->Arg(0)->Arg(1);

}  // namespace
}  // namespace vexlor

BENCHMARK_MAIN();
