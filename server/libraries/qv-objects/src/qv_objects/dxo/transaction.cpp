/*
 * Registers TransactionDBWithNames before TransactionDB, both project-scoped, with the DAO
 * registry before main; the registry test expects this order.
 */
#include "qv_objects/dxo/transaction.h"

#include "qn_objects/dao_registry/registry.h"

namespace qv_objects::dxo::transaction {
namespace {

using qn_objects::dao_registry::DaoRegistrar;
using qn_objects::dao_registry::scoped_dao_projection;

const DaoRegistrar transaction_db_with_names{scoped_dao_projection<TransactionDBWithNames>};
const DaoRegistrar transaction_db{scoped_dao_projection<TransactionDB>};

}  // namespace
}  // namespace qv_objects::dxo::transaction
