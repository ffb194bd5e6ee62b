#pragma once
#include <memory>

#include <arrow/type_fwd.h>

#include "ruzezivadev2/error.h"

namespace qv_zederud::ruzezivadev2 {

// Record batches of one source, produced on demand by one reader.
class BatchIterator {
 public:
  virtual ~BatchIterator() = default;
  // The next batch; a null batch means the source has ended.
  virtual Result<std::shared_ptr<arrow::RecordBatch>> next() = 0;
};

struct BatchStream {
  std::shared_ptr<arrow::Schema> schema;
  std::unique_ptr<BatchIterator> batches;
};

}  // namespace qv_zederud::ruzezivadev2
