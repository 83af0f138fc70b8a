// CCITT Modified Huffman (ITU-T T.4 one-dimensional) decoding of byte-aligned bilevel rows,
// as TIFF compression 2 stores them.
#pragma once

#include <cstdint>
#include <cstring>

namespace vexlor::ccitt {

// A binary code tree: a node either has two children or carries a run length.
struct CodeNode {
  int16_t child[2];
  int16_t run;  // -1 for an inner node
};

const CodeNode* whiteTree();
const CodeNode* blackTree();

// Decodes one row of `width` pixels into (width + 7) / 8 bytes, most significant bit first,
// white runs as 0 bits and black runs as 1 bits (bits past the width are 0). `next()` yields the
// next input byte or -1 at the end of the data. Returns false on an invalid code word, a run
// that passes the row end, or input that ends inside the row. The rest of the last input byte
// of the row is skipped, so the next row starts on a byte boundary.
template <typename ByteSource>
bool decodeRow(ByteSource& src, uint32_t width, uint8_t* row) {
  std::memset(row, 0, (static_cast<size_t>(width) + 7) / 8);
  uint32_t cur = 0;
  int bitsLeft = 0;
  uint32_t x = 0;
  bool black = false;
  while (x < width) {
    const CodeNode* tree = black ? blackTree() : whiteTree();
    uint32_t run = 0;
    for (;;) {
      int node = 0;
      while (tree[node].run < 0) {
        if (bitsLeft == 0) {
          const int b = src.next();
          if (b < 0) return false;
          cur = static_cast<uint32_t>(b);
          bitsLeft = 8;
        }
        --bitsLeft;
        node = tree[node].child[(cur >> bitsLeft) & 1];
        if (node <= 0) return false;  // no code word starts this way
      }
      run += static_cast<uint32_t>(tree[node].run);
      if (run > width - x) return false;
      if (tree[node].run < 64) break;  // a terminating code ends the run
    }
    if (black) {
      for (uint32_t i = x; i < x + run; ++i) row[i >> 3] |= static_cast<uint8_t>(0x80u >> (i & 7));
    }
    x += run;
    black = !black;
  }
  return true;
}

}  // namespace vexlor::ccitt
