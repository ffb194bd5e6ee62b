/*
 * Asks Arrow for its jemalloc pool, and only if Arrow reports one sets ARROW_DEFAULT_MEMORY_POOL,
 * never overwriting a value already set.
 */
#include "ruzezivadev2/arrow_memory.h"

#include <cstdlib>

#include <arrow/memory_pool.h>

namespace qv_zederud::ruzezivadev2::arrow_memory {

void choose_allocator() {
  arrow::MemoryPool* jemalloc = nullptr;
  if (arrow::jemalloc_memory_pool(&jemalloc).ok()) ::setenv("ARROW_DEFAULT_MEMORY_POOL", "jemalloc", /*overwrite=*/0);
}

}  // namespace qv_zederud::ruzezivadev2::arrow_memory
