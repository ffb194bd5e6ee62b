#pragma once
// Draining a batch stream as the writers would: every batch must be a valid
// Arrow record batch of the stream's schema.
#include <memory>
#include <string>
#include <string_view>

#include <arrow/buffer.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>

#include "ruzezivadev2/format/format.h"
#include "target.h"

namespace qv_fuzz {

// A copy of the bytes that the stream may keep, and threads of its reader use,
// after the call.
inline std::shared_ptr<arrow::Buffer> owned_buffer(std::string_view bytes) {
  return arrow::Buffer::FromString(std::string(bytes));
}

// Reads every batch until the end or the first error; `max_batches` bounds a
// stream that would go on for long.
inline void drain(qv_zederud::ruzezivadev2::format::BatchStream& stream, std::size_t max_batches = 1000) {
  QV_FUZZ_CHECK(stream.schema != nullptr, "a stream without a schema");
  for (std::size_t i = 0; i < max_batches; ++i) {
    auto batch = stream.batches->next();
    if (!batch.ok() || *batch == nullptr) return;
    const arrow::Status valid = (*batch)->ValidateFull();
    QV_FUZZ_CHECK(valid.ok(), "an invalid batch: " + valid.ToString());
    QV_FUZZ_CHECK((*batch)->schema()->Equals(*stream.schema), "a batch of another schema: " +
                                                                   (*batch)->schema()->ToString() + " vs " +
                                                                   stream.schema->ToString());
  }
}

}  // namespace qv_fuzz
