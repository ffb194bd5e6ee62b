#pragma once
#include <cstddef>
#include <memory>

#include "qv_zederud/error.h"
#include "qv_zederud/codecs.h"

// The streaming decoder of each algorithm, behind one small interface that the
// decompressing reader (transporter/compression) drives.
namespace qv_zederud {

class Decoder {
 public:
  virtual ~Decoder() = default;
  // Sets up the library's stream; runs before the first step.
  virtual Status init() = 0;
  // Decodes from [in, in + in_left) into [out, out + out_left), advancing both.
  // `input_ends` says that no input follows what `in` holds. A stream that ends
  // with more input behind it is followed by the next one; input that cannot
  // start one is an InvalidData error.
  virtual Status step(const char*& in, std::size_t& in_left, char*& out, std::size_t& out_left, bool input_ends) = 0;
  // True when everything given so far ends exactly with a complete stream.
  virtual bool at_end() const = 0;
};

// A decoder for one of the real algorithms, from its codec row.
Result<std::unique_ptr<Decoder>> make_decoder(Codec algorithm);

}  // namespace qv_zederud
