/*
 * Registers TableDB and then TableDBWithNames, both project-scoped, with the DAO registry before
 * main.
 */
#include "qv_objects/dxo/table.h"

#include "qn_objects/dao_registry/registry.h"

namespace qv_objects::dxo::table {
namespace {

using qn_objects::dao_registry::DaoRegistrar;
using qn_objects::dao_registry::scoped_dao_projection;

// The registry test checks that these two register in this order.
const DaoRegistrar table_db{scoped_dao_projection<TableDB>};
const DaoRegistrar table_db_with_names{scoped_dao_projection<TableDBWithNames>};

}  // namespace
}  // namespace qv_objects::dxo::table
