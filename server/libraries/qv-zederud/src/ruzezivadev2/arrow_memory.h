#pragma once

// Where Arrow's memory comes from in this program.
namespace qv_zederud::ruzezivadev2::arrow_memory {

// Makes the jemalloc built into Arrow its default allocator, unless the
// environment (ARROW_DEFAULT_MEMORY_POOL) names another one. Arrow's own
// default, mimalloc, asks for transparent huge pages, and their faults stall
// for memory compaction on a busy machine: conversions took up to twice as
// long, with more memory. Call before anything allocates through Arrow.
void choose_allocator();

}  // namespace qv_zederud::ruzezivadev2::arrow_memory
