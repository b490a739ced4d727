// libFuzzer target for the decoding stages of a data-map file after decryption: gzip, UTF-8,
// JSON, then the reverse tree and a search over it. Built by scripts/fuzz-datamap.
//
// The first input byte picks the stage the rest reaches: even, the rest is the plaintext as
// the decryption gives it (the gzip stage); odd, the rest is gzipped here first, so the
// UTF-8, JSON and tree stages see mutated text behind a valid stream.
#include "lib/BrevaLinkEncryptionEngine.V4.hpp"
#include "lib/ReverseTree.V13.hpp"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

std::vector<std::uint8_t> gzip(const std::uint8_t* data, std::size_t size) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::vector<std::uint8_t> out(deflateBound(&stream, size));
  stream.next_in = const_cast<std::uint8_t*>(data);
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool wrap = data[0] & 1;
  std::vector<std::uint8_t> plaintext = wrap ? gzip(data + 1, size - 1) : std::vector<std::uint8_t>(data + 1, data + size);
  auto document = brevalink::decode_datamap_plaintext(plaintext);
  if (!document) return 0;
  brevalink::ReverseTree tree;
  brevalink::load_reverse_tree(tree, *document);
  for (const char* text : {"ok tnx", "a", "(x. 5", "\tq"}) brevalink::search_reverse_tree(tree, text);
  return 0;
}
