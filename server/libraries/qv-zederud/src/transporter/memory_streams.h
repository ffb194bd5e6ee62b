#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "transporter/streams.h"

// Byte streams over memory.
namespace qv_zederud::transporter {

// Reads a byte range in memory. `owner`, when given, keeps the range alive (for
// example the shared buffer it lies in).
class MemoryReader final : public RandomAccessReader {
 public:
  explicit MemoryReader(std::string_view data, std::shared_ptr<const void> owner = nullptr)
      : data_(data), owner_(std::move(owner)) {}

  Result<std::size_t> read(char* buffer, std::size_t size) override;
  std::uint64_t size() const override { return data_.size(); }
  Result<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t size) override;

  // What has not been read yet; taking it lets a consumer skip a copy.
  std::string_view remaining() const { return data_.substr(position_); }
  void consume(std::size_t n) { position_ += n < data_.size() - position_ ? n : data_.size() - position_; }

 private:
  std::string_view data_;
  std::shared_ptr<const void> owner_;
  std::size_t position_ = 0;
};

// Collects everything written into one growing string, which take() hands over
// after a successful shutdown. An aborted writer holds nothing.
class MemoryWriter final : public ByteWriter {
 public:
  MemoryWriter() = default;

  Status write(const char* data, std::size_t size) override;
  Status flush() override;
  Status shutdown() override;
  void abort() override;

  // What has been written so far, shut down or not.
  std::string_view view() const { return data_; }
  bool finished() const { return state_ == State::Finished; }
  // The finished content; empty unless shutdown() succeeded.
  std::string take();

 private:
  enum class State { Open, Finished, Aborted };

  std::string data_;
  State state_ = State::Open;
};

}  // namespace qv_zederud::transporter
