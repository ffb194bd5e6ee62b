/*
 * Opens local files and in-memory buffers as Arrow random-access inputs, and implements three
 * stream wrappers. ByteFilter fills each read by calling read_some until the request is met or the
 * input ends. CheckedStream hands the bytes of each read to inspect and keeps the first failure,
 * so every later read fails with it. RecordBlocks returns buffers that end on a record boundary
 * found by its ends_ callback, joining a record cut by one block with the input that follows it.
 * SourceStart::line turns a byte offset into a 1-based line number.
 */
#include "ruzezivadev2/format/streams.h"

#include <algorithm>
#include <cstring>

#include <arrow/buffer.h>
#include <arrow/io/memory.h>

#include "ruzezivadev2/format/arrow_streams.h"
#include "ruzezivadev2/format/format.h"

namespace qv_zederud::ruzezivadev2::format {

// Counts the '\n' bytes before `byte`, clamped to the source size; for "a\nb\nc" and byte 4 it
// finds two and returns 3.
std::uint64_t SourceStart::line() const {
  std::uint64_t line = 1;
  if (!source) return line;
  const auto* p = reinterpret_cast<const char*>(source->data());
  const auto* end = p + std::min<std::uint64_t>(byte, static_cast<std::uint64_t>(source->size()));
  while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr) {
    ++line;
    ++p;
  }
  return line;
}

Result<transporter::OpenedFile> open_regular_file(const std::string& path, transporter::Pipes pipes) {
  auto opened = transporter::open_local_file(path, pipes);
  if (opened.ok()) return std::move(opened).value();
  // An error code of 0 means the open failed for a reason other than errno, which is reported as
  // the path not being a regular file.
  if (opened.error().error != 0) return TransporterError::Io{IoError::from_errno(opened.error().error, path)};
  return TransporterError::Io{IoError{IoKind::InvalidInput, path + ": not a regular file"}};
}

Result<std::shared_ptr<arrow::io::RandomAccessFile>> open_file(const std::string& path) {
  QV_TRY(transporter::OpenedFile opened, open_regular_file(path));
  return std::shared_ptr<arrow::io::RandomAccessFile>(
      std::make_shared<ArrowInput>(std::make_unique<transporter::LocalFileReader>(std::move(opened), path)));
}

std::shared_ptr<arrow::io::RandomAccessFile> buffer_stream(std::shared_ptr<arrow::Buffer> bytes) {
  // A null buffer becomes an empty one, so the reader always has a buffer to read from.
  if (!bytes) bytes = std::make_shared<arrow::Buffer>(nullptr, 0);
  return std::make_shared<arrow::io::BufferReader>(std::move(bytes));
}

arrow::Result<int64_t> ByteFilter::Read(int64_t nbytes, void* out) {
  if (closed_) return arrow::Status::Invalid("read from a closed stream");
  auto* bytes = static_cast<std::uint8_t*>(out);
  int64_t total = 0;
  // read_some may return fewer bytes than asked, so it is called again; a return of 0 means the
  // input ended, and a short total is returned.
  while (total < nbytes) {
    ARROW_ASSIGN_OR_RAISE(const int64_t got, read_some(nbytes - total, bytes + total));
    if (got == 0) break;
    total += got;
  }
  position_ += total;
  return total;
}

arrow::Result<std::shared_ptr<arrow::Buffer>> ByteFilter::Read(int64_t nbytes) {
  ARROW_ASSIGN_OR_RAISE(auto buffer, arrow::AllocateResizableBuffer(nbytes));
  ARROW_ASSIGN_OR_RAISE(const int64_t got, Read(nbytes, buffer->mutable_data()));
  // The capacity is only released when less than half was read: asking for 100 and getting 40
  // shrinks, getting 60 does not.
  ARROW_RETURN_NOT_OK(buffer->Resize(got, /*shrink_to_fit=*/got < nbytes / 2));
  return std::shared_ptr<arrow::Buffer>(std::move(buffer));
}

arrow::Status ByteFilter::Close() {
  // Closing twice closes the inner stream only once.
  if (closed_) return arrow::Status::OK();
  closed_ = true;
  return inner_->Close();
}

arrow::Result<int64_t> CheckedStream::Read(int64_t nbytes, void* out) {
  ARROW_RETURN_NOT_OK(failure_);
  auto got = inner_->Read(nbytes, out);
  if (!got.ok()) {
    failure_ = got.status();
  } else if (nbytes > 0) {
    failure_ = inspect(static_cast<const std::uint8_t*>(out), *got);
  }
  ARROW_RETURN_NOT_OK(failure_);
  return got;
}

arrow::Result<std::shared_ptr<arrow::Buffer>> CheckedStream::Read(int64_t nbytes) {
  ARROW_RETURN_NOT_OK(failure_);
  auto got = inner_->Read(nbytes);
  if (!got.ok()) {
    failure_ = got.status();
  } else if (nbytes > 0) {
    failure_ = inspect((*got)->data(), (*got)->size());
  }
  ARROW_RETURN_NOT_OK(failure_);
  return got;
}

arrow::Status RecordBlocks::Close() {
  // Once Read has seen the input end, it has already closed and released inner_.
  if (!inner_) {
    closed_ = true;
    return arrow::Status::OK();
  }
  return inner_->Close();
}

RecordEnds line_ends(std::size_t max_line_bytes) {
  // Returns how many leading bytes are whole lines. For "ab\ncd" it returns 3, keeping "cd" for
  // the next block; at the end of input everything counts.
  return [max_line_bytes](const std::uint8_t* p, std::size_t n, bool at_end) -> arrow::Result<std::size_t> {
    if (at_end) return n;
    const void* lf = memrchr(p, '\n', n);
    if (lf == nullptr && n > max_line_bytes) return arrow::Status::CapacityError("a line is too long");
    return lf == nullptr ? 0 : static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - p) + 1;
  };
}

arrow::Result<std::shared_ptr<arrow::Buffer>> RecordBlocks::Read(int64_t nbytes) {
  if (stopped_) {
    pending_.reset();
    ARROW_RETURN_NOT_OK(Close());
    return arrow::Status::Cancelled("the reading was stopped");
  }
  // A request of 0 or fewer bytes still looks for at least one byte.
  std::size_t want = static_cast<std::size_t>(std::max<int64_t>(nbytes, 1));
  for (;;) {
    // Read until `want` bytes are at hand or the input ends.
    while (!at_end_ && (!pending_ || static_cast<std::size_t>(pending_->size()) < want)) {
      const int64_t have = pending_ ? pending_->size() : 0;
      if (have == 0) {
        ARROW_ASSIGN_OR_RAISE(pending_, inner_->Read(static_cast<int64_t>(want)));
        at_end_ = pending_->size() == 0;
        continue;
      }
      // The rest of a record cut by the last block, then the input read
      // straight behind it: the block is copied once, not read and then joined.
      ARROW_ASSIGN_OR_RAISE(auto joined, arrow::AllocateResizableBuffer(static_cast<int64_t>(want)));
      std::memcpy(joined->mutable_data(), pending_->data(), static_cast<std::size_t>(have));
      ARROW_ASSIGN_OR_RAISE(const int64_t got,
                            inner_->Read(static_cast<int64_t>(want) - have, joined->mutable_data() + have));
      at_end_ = got == 0;
      ARROW_RETURN_NOT_OK(joined->Resize(have + got, /*shrink_to_fit=*/false));
      pending_ = std::move(joined);
    }
    // The inner stream is closed as soon as its end is seen, not when this stream is closed.
    if (at_end_ && inner_) {
      ARROW_RETURN_NOT_OK(inner_->Close());
      inner_.reset();
    }
    const std::size_t have = pending_ ? static_cast<std::size_t>(pending_->size()) : 0;
    const std::size_t region = std::min(have, want);
    // Only the final block, holding all remaining input, is handed out whole whatever ends_ says.
    const bool last = at_end_ && region == have;
    if (region == 0) return std::make_shared<arrow::Buffer>(nullptr, 0);
    ARROW_ASSIGN_OR_RAISE(std::size_t whole, ends_(pending_->data(), region, last));
    if (last) whole = region;
    if (whole > 0) {
      auto block = arrow::SliceBuffer(pending_, 0, static_cast<int64_t>(whole));
      // The rest stays a slice of the same buffer, so it is not copied until more input must be
      // joined to it.
      pending_ = whole == have ? nullptr : arrow::SliceBuffer(pending_, static_cast<int64_t>(whole));
      position_ += static_cast<int64_t>(whole);
      return block;
    }
    if (region > max_record_bytes_) return arrow::Status::IOError(too_long_);
    // No whole record fits in `want`: it doubles, capped at max_record_bytes_ + 1 so a longer
    // record is caught above. With a cap of 100, 64 becomes 101, then fails.
    want = std::min(region * 2, max_record_bytes_ + 1);
  }
}

// Raw reads would bypass the record boundaries, so only buffer reads are offered.
arrow::Result<int64_t> RecordBlocks::Read(int64_t, void*) {
  return arrow::Status::NotImplemented("record blocks are read as buffers");
}

}  // namespace qv_zederud::ruzezivadev2::format
