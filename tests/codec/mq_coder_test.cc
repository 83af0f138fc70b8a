// MQ encoder and decoder: the worked examples, the written count, 0xFF handling at both ends of
// a segment, and encoder → decoder round trips checked against a bit-at-a-time model coder.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>
#include <vector>

#include "codec/mq_decoder.h"
#include "codec/mq_encoder.h"
#include "codec/mq_table.h"

namespace vexlor {
namespace {

using Bytes = std::vector<uint8_t>;

// The coder written out step by step, one renormalisation shift at a time, with the state
// table's columns used directly: the oracle for the folded, inlined production coder.
class ModelCoder {
 public:
  explicit ModelCoder(unsigned contexts) : state_(contexts, 0), mps_(contexts, 0) {}

  void encode(unsigned d, unsigned cx) {
    const MqState& st = kMqStates[state_[cx]];
    a_ -= st.qe;
    exchanges_ += a_ < st.qe;
    ties_ += a_ == st.qe;
    if (d == mps_[cx]) {
      if (a_ < 0x8000) {
        if (a_ < st.qe) {
          a_ = st.qe;
        } else {
          c_ += st.qe;
        }
        state_[cx] = st.nmps;
        renormalise();
      } else {
        c_ += st.qe;
      }
    } else {
      if (a_ < st.qe) {
        c_ += st.qe;
      } else {
        a_ = st.qe;
      }
      if (st.switchMps) mps_[cx] ^= 1;
      state_[cx] = st.nlps;
      renormalise();
    }
  }

  void flush() {
    const uint32_t t = c_ + a_;
    c_ |= 0xFFFF;
    if (c_ >= t) c_ -= 0x8000;
    int k = 27 - ct_;
    do {
      c_ <<= ct_;
      k -= b_ == 0xFF ? 7 : 8;
      byteOut();
    } while (k > 0);
    b_ |= (1u << -k) - 1;
    droppedFinalFF_ = b_ == 0xFF;
    if (!droppedFinalFF_) out_.push_back(static_cast<uint8_t>(b_));
  }

  size_t written() const {
    if (out_.empty()) return 0;
    return out_.size() + 1 - (out_.back() == 0xFF ? 1 : 0);
  }
  const Bytes& bytes() const { return out_; }
  bool droppedFinalFF() const { return droppedFinalFF_; }
  // Decisions where A − Qe fell below Qe (the sub-intervals exchange), and where the two were
  // equal, the edge of the exchange.
  int exchanges() const { return exchanges_; }
  int ties() const { return ties_; }
  // Decisions that renormalised, and carries that reached the byte waiting for output.
  int renormalisations() const { return renormalisations_; }
  int carries() const { return carries_; }

 private:
  void renormalise() {
    ++renormalisations_;
    do {
      a_ <<= 1;
      c_ <<= 1;
      if (--ct_ == 0) byteOut();
    } while (a_ < 0x8000);
  }

  void byteOut() {
    if (first_) {
      first_ = false;
      b_ = c_ >> 19;
      c_ &= 0x7FFFF;
      ct_ = 8;
    } else if (b_ == 0xFF) {
      out_.push_back(0xFF);
      b_ = c_ >> 20;
      c_ &= 0xFFFFF;
      ct_ = 7;
    } else if (c_ < 0x8000000) {
      out_.push_back(static_cast<uint8_t>(b_));
      b_ = c_ >> 19;
      c_ &= 0x7FFFF;
      ct_ = 8;
    } else {
      ++carries_;
      b_ = (b_ + 1) & 0xFF;
      if (b_ == 0xFF) {
        c_ &= 0x7FFFFFF;
        out_.push_back(0xFF);
        b_ = c_ >> 20;
        c_ &= 0xFFFFF;
        ct_ = 7;
      } else {
        out_.push_back(static_cast<uint8_t>(b_));
        b_ = (c_ >> 19) & 0xFF;
        c_ &= 0x7FFFF;
        ct_ = 8;
      }
    }
  }

  std::vector<uint8_t> state_, mps_;
  uint32_t a_ = 0x8000, c_ = 0, b_ = 0;
  int ct_ = 12;
  bool first_ = true;
  bool droppedFinalFF_ = false;
  int exchanges_ = 0, ties_ = 0, renormalisations_ = 0, carries_ = 0;
  Bytes out_;
};

// The decoder written out step by step: one decision at a time through the state table's
// columns, one renormalisation shift at a time. The oracle for the decoder's fast paths.
class ModelDecoder {
 public:
  ModelDecoder(const Bytes& seg, unsigned contexts) : seg_(seg), state_(contexts, 0), mps_(contexts, 0) {
    b_ = at(0);
    c_ = (b_ ^ 0xFF) << 16;
    byteIn();
    c_ <<= 7;
    ct_ -= 7;
    a_ = 0x8000;
  }

  unsigned decode(unsigned cx) {
    const MqState& st = kMqStates[state_[cx]];
    a_ -= st.qe;
    unsigned d;
    if ((c_ >> 16) < a_) {
      if (a_ & 0x8000) {
        if (a_ == 0x8000) ++edges_;
        return mps_[cx];
      }
      d = a_ < st.qe ? lps(cx) : mpsExchange(cx);
    } else {
      c_ -= a_ << 16;
      d = a_ < st.qe ? mpsExchange(cx) : lps(cx);
      a_ = st.qe;
    }
    ++renormalisations_;
    do {
      if (ct_ == 0) byteIn();
      a_ <<= 1;
      c_ <<= 1;
      --ct_;
    } while ((a_ & 0x8000) == 0);
    return d;
  }

  // MPS decisions that left A at exactly 0x8000, the last one before a renormalisation.
  int edges() const { return edges_; }
  // Decisions that renormalised.
  int renormalisations() const { return renormalisations_; }

 private:
  unsigned mpsExchange(unsigned cx) {
    state_[cx] = kMqStates[state_[cx]].nmps;
    return mps_[cx];
  }
  unsigned lps(unsigned cx) {
    const MqState& st = kMqStates[state_[cx]];
    const unsigned d = mps_[cx] ^ 1u;
    if (st.switchMps) mps_[cx] ^= 1;
    state_[cx] = st.nlps;
    return d;
  }
  uint32_t at(size_t i) const { return i < seg_.size() ? seg_[i] : 0xFFu; }
  void byteIn() {
    if (b_ == 0xFF) {
      if (at(pos_ + 1) > 0x8F) {
        ct_ = 8;
      } else {
        b_ = at(++pos_);
        c_ += 0xFE00 - (b_ << 9);
        ct_ = 7;
      }
    } else {
      b_ = at(++pos_);
      c_ += 0xFF00 - (b_ << 8);
      ct_ = 8;
    }
  }

  Bytes seg_;
  std::vector<uint8_t> state_, mps_;
  uint32_t a_ = 0, c_ = 0, b_ = 0, ct_ = 0;
  size_t pos_ = 0;
  int edges_ = 0;
  int renormalisations_ = 0;
};

struct Decision {
  unsigned bit, cx;
};

Bytes encodeAll(MqEncoder& enc, const std::vector<Decision>& ds) {
  enc.resetCoder();
  for (const Decision& d : ds) enc.encodeDecision(d.bit, d.cx);
  enc.flushCoder();
  return Bytes(enc.data(), enc.data() + enc.emittedBytes());
}

// Ends the encoder's segment and the model's, which must be the same bytes, and adds the
// segment's 0xFF bytes and the model's carries to the counts.
void expectTheModelsSegment(MqEncoder& enc, ModelCoder& model, int trial, size_t& ffBytes, int& carries) {
  enc.flushCoder();
  model.flush();
  const Bytes out(enc.data(), enc.data() + enc.emittedBytes());
  ASSERT_EQ(out, model.bytes()) << "trial " << trial;
  ffBytes += static_cast<size_t>(std::count(out.begin(), out.end(), 0xFF));
  carries += model.carries();
}

Bytes withFillers(Bytes b) {
  b.push_back(0xFF);
  b.push_back(0xFF);
  return b;
}

std::vector<unsigned> decodeAll(const Bytes& segment, const std::vector<Decision>& ds, unsigned contexts) {
  MqDecoder dec(contexts);
  dec.start(segment);
  std::vector<unsigned> bits;
  for (const Decision& d : ds) bits.push_back(dec.decode(d.cx));
  return bits;
}

std::vector<unsigned> bitsOf(const std::vector<Decision>& ds) {
  std::vector<unsigned> b;
  for (const Decision& d : ds) b.push_back(d.bit);
  return b;
}

// Decisions whose code begins with the given bytes: the decoder's reading of those bytes,
// each decision in a fresh context so that every one carries about a bit.
std::vector<Decision> decisionsFor(const Bytes& code, size_t count) {
  MqDecoder dec(512);
  dec.start(code);
  std::vector<Decision> ds;
  for (size_t i = 0; i < count; ++i) {
    const unsigned cx = static_cast<unsigned>(i % 512);
    ds.push_back({dec.decode(cx), cx});
  }
  return ds;
}

TEST(MqEncoderTest, WorkedExamples) {
  MqEncoder enc(512);
  EXPECT_EQ(encodeAll(enc, {}), (Bytes{0xFF, 0x7F}));
  EXPECT_EQ(encodeAll(enc, {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {1, 0}, {0, 0}, {0, 0}, {1, 0}}),
            (Bytes{0x53, 0xFF, 0x7F}));
  // The coder is reusable: a reset forgets the previous segment's contexts and registers.
  EXPECT_EQ(encodeAll(enc, {}), (Bytes{0xFF, 0x7F}));
}

TEST(MqEncoderTest, WrittenCountWaitsForTheByteAfter0xFF) {
  const std::vector<Decision> ds = decisionsFor({0x12, 0xFF, 0x34, 0x56, 0x78, 0x9A, 0x11, 0x22}, 48);
  MqEncoder enc(512);
  enc.resetCoder();
  EXPECT_EQ(enc.writtenCount(), 0u);
  bool sawFF = false, sawAfter = false;
  for (const Decision& d : ds) {
    enc.encodeDecision(d.bit, d.cx);
    const Bytes so(enc.data(), enc.data() + enc.emittedBytes());
    if (so == Bytes{0x12, 0xFF}) {
      EXPECT_EQ(enc.writtenCount(), 2u);
      sawFF = true;
    } else if (so == Bytes{0x12, 0xFF, 0x34}) {
      EXPECT_EQ(enc.writtenCount(), 4u);
      sawAfter = true;
    } else if (so.empty()) {
      EXPECT_EQ(enc.writtenCount(), 0u);
    }
  }
  EXPECT_TRUE(sawFF);
  EXPECT_TRUE(sawAfter);
}

TEST(MqEncoderTest, FirstByte0xFFIsEmittedAndFollowedBySevenBits) {
  const Bytes code = {0xFF, 0x5A, 0x3C, 0x11, 0x22, 0x44};
  const std::vector<Decision> ds = decisionsFor(code, 40);
  MqEncoder enc(512);
  const Bytes out = encodeAll(enc, ds);
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0x5A);
  EXPECT_EQ(out[2], 0x3C);
  EXPECT_EQ(decodeAll(withFillers(out), ds, 512), bitsOf(ds));
}

TEST(MqEncoderTest, FinalByte0xFFIsDropped) {
  std::mt19937 rng(7);
  int found = 0;
  for (int trial = 0; trial < 20000 && found < 3; ++trial) {
    std::vector<Decision> ds(1 + rng() % 60);
    for (auto& d : ds) d = {static_cast<unsigned>(rng() % 4 == 0), static_cast<unsigned>(rng() % 3)};
    ModelCoder model(3);
    for (const Decision& d : ds) model.encode(d.bit, d.cx);
    model.flush();
    if (!model.droppedFinalFF()) continue;
    ++found;
    MqEncoder enc(3);
    const Bytes out = encodeAll(enc, ds);
    EXPECT_EQ(out, model.bytes());
    ASSERT_FALSE(out.empty());
    EXPECT_NE(out.back(), 0xFF);
    // Reads past the end yield 0xFF, so the fillers change nothing.
    EXPECT_EQ(decodeAll(out, ds, 3), bitsOf(ds));
    EXPECT_EQ(decodeAll(withFillers(out), ds, 3), bitsOf(ds));
  }
  EXPECT_EQ(found, 3);
}

// Random decisions over several contexts with different skews: the encoder matches the model
// byte for byte and count for count, and the decoder gets every decision back. The streams
// reach the exchange of the sub-intervals for MPS and LPS decisions, and its edge, where A − Qe
// equals Qe.
TEST(MqCoderTest, RoundTripsRandomDecisionsOverSeveralContexts) {
  std::mt19937 rng(2024);
  MqEncoder enc(16);
  int exchanges = 0, ties = 0;
  for (int trial = 0; trial < 200; ++trial) {
    const size_t n = trial < 20 ? trial : 1 + rng() % 20000;
    std::vector<Decision> ds(n);
    for (auto& d : ds) {
      const unsigned cx = rng() % 16;
      // Context cx gives a 1 with probability (cx + 1) / 34, flipped for odd contexts.
      const bool one = rng() % 34 <= cx;
      d = {static_cast<unsigned>(one ^ (cx & 1)), cx};
    }
    ModelCoder model(16);
    enc.resetCoder();
    for (const Decision& d : ds) {
      enc.encodeDecision(d.bit, d.cx);
      model.encode(d.bit, d.cx);
      ASSERT_EQ(enc.writtenCount(), model.written()) << "trial " << trial;
    }
    enc.flushCoder();
    model.flush();
    const Bytes out(enc.data(), enc.data() + enc.emittedBytes());
    ASSERT_EQ(out, model.bytes()) << "trial " << trial;
    if (!out.empty()) {
      EXPECT_NE(out.back(), 0xFF);
    }
    EXPECT_EQ(decodeAll(withFillers(out), ds, 16), bitsOf(ds)) << "trial " << trial;
    exchanges += model.exchanges();
    ties += model.ties();
  }
  EXPECT_GT(exchanges, 1000);
  EXPECT_GT(ties, 100);
}

// Zero runs taken at once (also on through renormalisations up to the first 1) and the
// branch-free decisions, in batches, one at a time, and in chains over changing contexts with
// the row carried from one decision to the next, agree with the step-by-step decoder, in any mix
// with plain decisions: on skewed streams whose context 0 runs end at renormalisations (A left
// at exactly 0x8000), at LPS decisions and in the middle, on code bytes full of 0xFF (stuffed
// bits, markers) and on segments that run out.
TEST(MqDecoderTest, FastPathsMatchTheStepByStepDecoder) {
  std::mt19937 rng(99);
  int edges = 0, taken = 0, throughRenormalisation = 0, chained = 0;
  for (int trial = 0; trial < 300; ++trial) {
    Bytes seg;
    const int kind = trial % 3;
    if (kind == 0) {
      // Encoded from long zero runs in context 0 with rare ones and a few other contexts.
      MqEncoder enc(4);
      enc.resetCoder();
      const size_t n = 1 + rng() % 30000;
      for (size_t i = 0; i < n; ++i) {
        const unsigned cx = rng() % 8 == 0 ? 1 + rng() % 3 : 0;
        enc.encodeDecision(cx == 0 ? rng() % 400 == 0 : rng() % 3 == 0, cx);
      }
      enc.flushCoder();
      seg = withFillers(Bytes(enc.data(), enc.data() + enc.emittedBytes()));
    } else {
      // Arbitrary bytes, many of them 0xFF, possibly cut short.
      seg.resize(rng() % 64);
      for (auto& b : seg) b = static_cast<uint8_t>(rng() % 4 == 0 ? 0xFF : rng() % 4 == 0 ? 0x8F + rng() % 3 : rng());
    }
    ModelDecoder model(seg, 4);
    MqDecoder dec(4);
    dec.start(seg);
    MqDecoder::Run run(dec);
    for (int i = 0; i < 20000;) {
      const unsigned cx = rng() % 6 == 0 ? 1 + rng() % 3 : 0;
      if (cx == 0 && rng() % 3 == 0) {
        // Zeros up to the first 1; a zero that renormalised with more of the run after it is
        // one the run went on through.
        const uint32_t want = 1 + rng() % 64;
        const uint32_t got = run.decodeZerosToOne(0, want);
        ASSERT_LE(got, want);
        for (uint32_t k = 0; k < got; ++k) {
          const int before = model.renormalisations();
          ASSERT_EQ(model.decode(0), 0u) << "trial " << trial << " at " << i + static_cast<int>(k);
          throughRenormalisation += k + 1 < want && model.renormalisations() != before;
        }
        i += static_cast<int>(got);
        if (got < want) {
          ASSERT_EQ(model.decode(0), 1u) << "trial " << trial << " at " << i;
          ++i;
        }
        continue;
      }
      if (cx == 0 && rng() % 2 == 0) {
        const uint32_t want = 1 + rng() % 64;
        const uint32_t got = run.decodeZeros(0, want);
        ASSERT_LE(got, want);
        for (uint32_t k = 0; k < got; ++k) ASSERT_EQ(model.decode(0), 0u) << "trial " << trial << " at " << i;
        taken += got != 0;
        i += static_cast<int>(got) + 1;
        if (got < want) {
          ASSERT_EQ(run.decode(0), model.decode(0)) << "trial " << trial << " at " << i;
        }
        continue;
      }
      if (rng() % 5 == 0) {
        // A chain as the tile decoder takes one: the row read for the first decision, then
        // the next context chosen and its row read after the decision but before the
        // decision's own row goes back, so that the row read is stale when the context stays,
        // and the decision's row is carried on instead.
        const unsigned n = 1 + rng() % 40;
        unsigned c = cx;
        uint64_t row = run.row(c);
        for (unsigned k = 0; k < n; ++k) {
          const unsigned next = rng() % 3 == 0 ? rng() % 4 : c;
          const unsigned got = run.decodeBranchlessHeld(row);
          const uint64_t nextRow = run.row(next);
          run.keep(c, row);
          ASSERT_EQ(got, model.decode(c)) << "trial " << trial << " at " << i;
          ++i;
          if (next != c) row = nextRow;
          c = next;
        }
        chained += n;
        continue;
      }
      if (rng() % 4 == 0) {
        // A batch in one context, the first decision in its highest bit; or as many
        // branch-free decisions one at a time, the state kept in the context between them, or
        // its row held by the caller and stored back after the last (as the signs take them).
        const unsigned n = 1 + rng() % 64;
        uint64_t bits = 0;
        const unsigned how = rng() % 3;
        if (how == 0) {
          bits = run.decodeBits(cx, n);
        } else if (how == 1) {
          for (unsigned k = 0; k < n; ++k) bits = (bits << 1) | run.decodeEven(cx);
        } else {
          uint64_t row = run.row(cx);
          for (unsigned k = 0; k < n; ++k) bits = (bits << 1) | run.decodeBranchlessHeld(row);
          run.keep(cx, row);
        }
        for (unsigned k = 0; k < n; ++k) {
          ASSERT_EQ((bits >> (n - 1 - k)) & 1, model.decode(cx)) << "trial " << trial << " at " << i;
          ++i;
        }
        if (n < 64) {
          ASSERT_EQ(bits >> n, 0u);
        }
        continue;
      }
      ASSERT_EQ(run.decode(cx), model.decode(cx)) << "trial " << trial << " at " << i;
      ++i;
    }
    edges += model.edges();
  }
  EXPECT_GT(edges, 100);
  EXPECT_GT(taken, 10000);
  EXPECT_GT(throughRenormalisation, 10000);
  EXPECT_GT(chained, 100000);
}

// Zero runs coded at once give the model's bytes and written counts: long and short runs in a
// skewed context 0 among other contexts, so that runs end exactly at a renormalisation, go on
// through several, end at the segment's end, and the output has 0xFF bytes and carries.
TEST(MqEncoderTest, ZeroRunsMatchTheStepByStepCoder) {
  std::mt19937 rng(31);
  MqEncoder enc(4);
  size_t ffBytes = 0, renormalisingRuns = 0, endAtRenormalisation = 0, throughRenormalisation = 0;
  int carries = 0;
  for (int trial = 0; trial < 100; ++trial) {
    std::vector<Decision> ds(1 + rng() % 40000);
    const unsigned oneIn = 2 + rng() % 500;
    for (auto& d : ds) {
      const unsigned cx = rng() % 8 == 0 ? 1 + rng() % 3 : 0;
      d = {static_cast<unsigned>(rng() % (cx == 0 ? oneIn : 3) == 0), cx};
    }
    ModelCoder model(4);
    enc.resetCoder();
    enc.reserve(ds.size());
    for (size_t i = 0; i < ds.size();) {
      uint32_t zeros = 0;
      while (zeros < 64 && i + zeros < ds.size() && ds[i + zeros].cx == 0 && ds[i + zeros].bit == 0) ++zeros;
      {
        MqEncoder::Run run(enc);
        if (zeros != 0) {
          run.encodeZeros(0, zeros);
        } else {
          run.encode(ds[i].bit, ds[i].cx);
        }
      }
      const int before = model.renormalisations();
      for (uint32_t k = 0; k < std::max(zeros, 1u); ++k) {
        const int at = model.renormalisations();
        model.encode(ds[i + k].bit, ds[i + k].cx);
        throughRenormalisation += zeros != 0 && k + 1 < zeros && model.renormalisations() != at;
        endAtRenormalisation += zeros != 0 && k + 1 == zeros && model.renormalisations() != at;
      }
      renormalisingRuns += zeros != 0 && model.renormalisations() != before;
      ASSERT_EQ(enc.writtenCount(), model.written()) << "trial " << trial << " at " << i;
      i += std::max(zeros, 1u);
    }
    ASSERT_NO_FATAL_FAILURE(expectTheModelsSegment(enc, model, trial, ffBytes, carries));
  }
  EXPECT_GT(ffBytes, 20u);
  EXPECT_GT(carries, 100);
  EXPECT_GT(renormalisingRuns, 10000u);
  EXPECT_GT(endAtRenormalisation, 1000u);
  EXPECT_GT(throughRenormalisation, 1000u);
}

// Batches of decisions in one context, its record held in a local, give the model's bytes and
// written counts: near-even and highly skewed decisions, batches of 0 to 64 among decisions in
// other contexts (which the batch must not disturb), so that the output has 0xFF bytes, carries
// and a segment end inside or right after a batch.
TEST(MqEncoderTest, OneContextBatchesMatchTheStepByStepCoder) {
  std::mt19937_64 rng(77);
  MqEncoder enc(3);
  size_t ffBytes = 0, batches = 0;
  int carries = 0;
  for (int trial = 0; trial < 150; ++trial) {
    const unsigned oneIn = trial % 3 == 0 ? 2 : trial % 3 == 1 ? 9 : 300;
    ModelCoder model(3);
    enc.resetCoder();
    const int steps = 1 + static_cast<int>(rng() % 600);
    for (int s = 0; s < steps; ++s) {
      if (rng() % 3 == 0) {
        const unsigned cx = 1 + static_cast<unsigned>(rng() % 2);
        const unsigned bit = rng() % 4 == 0;
        enc.encodeDecision(bit, cx);
        model.encode(bit, cx);
        continue;
      }
      uint64_t positions = rng() & rng();
      if (rng() % 4 == 0) positions = rng() % 2 == 0 ? ~uint64_t{0} : 0;
      uint64_t bits = 0;
      for (int i = 0; i < 64; ++i) bits |= uint64_t{rng() % oneIn == 0} << i;
      enc.reserve(64);
      {
        MqEncoder::Run run(enc);
        run.encodeEach(0, positions, [bits](unsigned i) { return static_cast<unsigned>(bits >> i) & 1u; });
      }
      for (uint64_t p = positions; p != 0; p &= p - 1) model.encode((bits >> std::countr_zero(p)) & 1u, 0);
      ++batches;
      ASSERT_EQ(enc.writtenCount(), model.written()) << "trial " << trial << " step " << s;
    }
    ASSERT_NO_FATAL_FAILURE(expectTheModelsSegment(enc, model, trial, ffBytes, carries));
  }
  EXPECT_GT(batches, 10000u);
  EXPECT_GT(ffBytes, 100u);
  EXPECT_GT(carries, 1000);
}

// Chains of branch-free decisions over changing contexts, coded as the tile encoder's
// significance pass codes them (each decision's row held in a register, the next context's row
// read before the decision's own goes back, stale when the context repeats and then replaced),
// among plain decisions, give the model's bytes and written counts: near-even and skewed
// contexts of either MPS, so that decisions exchange the sub-intervals and meet the exchange's
// edge (A − Qe = Qe), and the output has 0xFF bytes and carries.
TEST(MqEncoderTest, HeldRowChainsMatchTheStepByStepCoder) {
  std::mt19937_64 rng(5);
  MqEncoder enc(16);
  size_t ffBytes = 0, repeats = 0;
  int carries = 0, exchanges = 0, ties = 0, renormalisations = 0;
  for (int trial = 0; trial < 150; ++trial) {
    ModelCoder model(16);
    enc.resetCoder();
    const unsigned contexts = 1 + static_cast<unsigned>(rng() % 16);
    const int steps = 1 + static_cast<int>(rng() % 300);
    for (int s = 0; s < steps; ++s) {
      std::vector<Decision> chain(rng() % 63);
      for (size_t k = 0; k < chain.size(); ++k) {
        // A context repeats about half the time, as neighbouring positions' contexts do.
        const unsigned cx = k != 0 && rng() % 2 == 0 ? chain[k - 1].cx : static_cast<unsigned>(rng() % contexts);
        // Context cx gives a 1 with probability (cx + 1) / 34, flipped for odd contexts.
        chain[k] = {static_cast<unsigned>((rng() % 34 <= cx) ^ (cx & 1)), cx};
        repeats += k != 0 && cx == chain[k - 1].cx;
      }
      enc.reserve(chain.size());
      if (!chain.empty()) {
        MqEncoder::Run run(enc);
        uint64_t row = run.row(chain[0].cx);
        for (size_t k = 0; k < chain.size(); ++k) {
          const unsigned nextCx = k + 1 < chain.size() ? chain[k + 1].cx : 0;
          const uint64_t nextRow = run.row(nextCx);
          run.encodeHeld(chain[k].bit, row);
          run.keep(chain[k].cx, row);
          row = nextCx == chain[k].cx ? row : nextRow;
        }
      }
      const int before = model.renormalisations();
      for (const Decision& d : chain) model.encode(d.bit, d.cx);
      renormalisations += model.renormalisations() - before;
      ASSERT_EQ(enc.writtenCount(), model.written()) << "trial " << trial << " step " << s;
      const unsigned cx = static_cast<unsigned>(rng() % contexts);
      const unsigned bit = rng() % 3 == 0;
      enc.encodeDecision(bit, cx);
      model.encode(bit, cx);
    }
    exchanges += model.exchanges();
    ties += model.ties();
    ASSERT_NO_FATAL_FAILURE(expectTheModelsSegment(enc, model, trial, ffBytes, carries));
  }
  EXPECT_GT(repeats, 100000u);
  EXPECT_GT(renormalisations, 100000);
  EXPECT_GT(exchanges, 5000);
  EXPECT_GT(ties, 500);
  EXPECT_GT(ffBytes, 100u);
  EXPECT_GT(carries, 500);
}

// A zero run's count of decisions before a renormalisation comes from a multiplication by the
// reciprocal of Qe: the quotient of every dividend the run can meet (A − 0x8000 < 0x8000) by
// every Qe of the table.
TEST(MqEncoderTest, ReciprocalsGiveTheQuotientForEveryRoom) {
  for (unsigned v = 0; v < kMqFolded.size(); ++v) {
    const uint32_t qe = kMqFolded[v].qe;
    for (uint32_t room = 0; room < 0x8000; ++room) {
      ASSERT_EQ(static_cast<uint32_t>((room * kMqReciprocals[v]) >> 32), room / qe) << "Qe " << qe << " room " << room;
    }
  }
}

// The decoder reads code bytes several at a time; each case puts a byte pattern at every
// position of segments of every length up to a few words, so that it falls on and across the
// boundaries of those reads and on the segment's end: a stuffed byte after 0xFF (with and
// without the carry bit), a marker (0xFF above 0x8F), a 0xFF that ends the segment, runs of
// 0xFF. Plain and branch-free decisions (batched, single, and with the row carried) in near-even
// contexts consume a bit or so each, so every byte is reached; the segment is exactly sized so
// that an overread is caught.
TEST(MqDecoderTest, ReadsCodeBytesAsTheStepByStepDecoderDoes) {
  const std::vector<Bytes> patterns = {
      {0xFF, 0x00}, {0xFF, 0x7F}, {0xFF, 0x80}, {0xFF, 0x8F}, {0xFF, 0x90},
      {0xFF, 0xFF}, {0xFF, 0x8F, 0xFF, 0x8F}, {0xFF}, {0x00}, {0xFE, 0xFF, 0x01},
  };
  std::mt19937 rng(12);
  for (size_t p = 0; p < patterns.size(); ++p) {
    for (size_t len = 1; len <= 26; ++len) {
      for (size_t at = 0; at < len; ++at) {
        Bytes seg(len);
        for (auto& b : seg) b = static_cast<uint8_t>(rng() % 0xFF);  // no 0xFF but the pattern's
        for (size_t k = 0; k < patterns[p].size() && at + k < len; ++k) seg[at + k] = patterns[p][k];
        ModelDecoder model(seg, 16);
        MqDecoder dec(16);
        dec.start(seg);
        MqDecoder::Run run(dec);
        for (int i = 0; i < 8 * static_cast<int>(len) + 64; ++i) {
          const unsigned cx = 1 + static_cast<unsigned>(i % 15);
          uint64_t row = run.row(cx);
          const unsigned got = i % 4 == 0   ? run.decode(cx)
                               : i % 4 == 1 ? static_cast<unsigned>(run.decodeBits(cx, 1))
                               : i % 4 == 2 ? run.decodeEven(cx)
                                            : run.decodeBranchless(cx, row);
          ASSERT_EQ(got, model.decode(cx)) << "pattern " << p << " length " << len << " at " << at << " decision " << i;
        }
      }
    }
  }
}

TEST(MqDecoderTest, NeverReadsPastItsSegment) {
  // Whatever the bytes, decoding stays inside the span (the sanitizers watch) and a segment
  // that runs out answers as if 0xFF bytes followed.
  std::mt19937 rng(5);
  for (int trial = 0; trial < 200; ++trial) {
    Bytes seg(rng() % 8);
    for (auto& b : seg) b = static_cast<uint8_t>(rng() % 3 == 0 ? 0xFF : rng());
    const Bytes heap(seg);  // exactly sized, so an overread is caught
    MqDecoder a(4), b(4);
    a.start(heap);
    Bytes padded(seg);
    padded.resize(seg.size() + 64, 0xFF);
    b.start(padded);
    for (int i = 0; i < 500; ++i) ASSERT_EQ(a.decode(i % 4), b.decode(i % 4)) << "trial " << trial;
  }
}

}  // namespace
}  // namespace vexlor
