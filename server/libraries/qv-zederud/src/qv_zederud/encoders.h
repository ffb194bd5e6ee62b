#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "qv_zederud/error.h"
#include "qv_zederud/codecs.h"

// The streaming encoder of each algorithm, behind one small interface that the
// compressing writer (transporter/compression) drives.
namespace qv_zederud {

enum class EncodeOp : std::uint8_t {
  Process,  // compress input; output may stay buffered inside the encoder
  Flush,    // emit everything so far as a decodable flush point
  Finish,   // end the stream with its trailer
};

class Encoder {
 public:
  virtual ~Encoder() = default;
  // Sets up the library's stream; runs before the first step.
  virtual Status init() = 0;
  // Compresses from [in, in + in_left) into [out, out + out_left), advancing both.
  // Returns true when `op` is complete: for Process once all input is taken, for
  // Flush and Finish once everything has been written out. Callers keep calling
  // with fresh output space until it returns true.
  virtual Result<bool> step(EncodeOp op, const char*& in, std::size_t& in_left, char*& out, std::size_t& out_left) = 0;
  // The output space a step needs to make progress.
  virtual std::size_t min_output() const { return 1; }
};

// An encoder for one of the real algorithms, from its codec row, with the project's settings.
Result<std::unique_ptr<Encoder>> make_encoder(Codec algorithm);

}  // namespace qv_zederud
