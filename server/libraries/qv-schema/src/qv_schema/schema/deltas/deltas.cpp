/*
 * Maps a target schema version to the migration step that reaches it. Most steps expose a free
 * delta() function. The steps into 6 and 10 are Migration objects, which of turns into a Delta
 * from their up() and retired() statement lists.
 */
#include "qv_schema/schema/deltas/deltas.h"

#include <fmt/format.h>

#include "qv_schema/schema/deltas/v10_to_v11.h"
#include "qv_schema/schema/deltas/v11_to_v12.h"
#include "qv_schema/schema/deltas/v12_to_v13.h"
#include "qv_schema/schema/deltas/v1_to_v2.h"
#include "qv_schema/schema/deltas/v2_to_v3.h"
#include "qv_schema/schema/deltas/v3_to_v4.h"
#include "qv_schema/schema/deltas/v4_to_v5.h"
#include "qv_schema/schema/deltas/v5_to_v6.h"
#include "qv_schema/schema/deltas/v6_to_v7.h"
#include "qv_schema/schema/deltas/v7_to_v8.h"
#include "qv_schema/schema/deltas/v8_to_v9.h"
#include "qv_schema/schema/deltas/v9_to_v10.h"

namespace qv_schema::schema::deltas {
namespace {

Delta of(const SchemaDelta& migration) { return Delta{migration.up(), migration.retired()}; }

}  // namespace

// Each case is the step that ends at that version. Versions 0, 1 and anything above 13 reach the
// default; for example, get(14) returns the error "No delta migration for version 14" through
// Result's error side.
qv_common::Result<Delta, std::string> get(std::uint64_t version) {
  switch (version) {
    case 2: return v1_to_v2::delta();
    case 3: return v2_to_v3::delta();
    case 4: return v3_to_v4::delta();
    case 5: return v4_to_v5::delta();
    case 6: return of(v5_to_v6::Migration());
    case 7: return v6_to_v7::delta();
    case 8: return v7_to_v8::delta();
    case 9: return v8_to_v9::delta();
    case 10: return of(v9_to_v10::Migration());
    case 11: return v10_to_v11::delta();
    case 12: return v11_to_v12::delta();
    case 13: return v12_to_v13::delta();
    default: return fmt::format("No delta migration for version {0}", version);
  }
}

}  // namespace qv_schema::schema::deltas
