// The libFuzzer entry points of one fuzz program: the target is chosen when
// the program is built (QV_FUZZ_SELECTED names it).
#include <cstdlib>

#include "target.h"

namespace {
qv_fuzz::Entry selected = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Arrow's buffers from malloc, where the sanitizers see them.
  setenv("ARROW_DEFAULT_MEMORY_POOL", "system", 1);
  selected = qv_fuzz::find_target(QV_FUZZ_SELECTED);
  if (!selected) {
    std::fprintf(stderr, "no fuzz target named %s\n", QV_FUZZ_SELECTED);
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  selected(data, size);
  return 0;
}
