/*
 * Registers MetricsFactDB, a project-scoped projection of the 32 metrics_facts columns, with the
 * DAO registry before main.
 */
#include "qv_objects/dxo/metrics_facts.h"

#include "qn_objects/dao_registry/registry.h"

namespace qv_objects::dxo::metrics_facts {
namespace {

using qn_objects::dao_registry::DaoRegistrar;
using qn_objects::dao_registry::scoped_dao_projection;

const DaoRegistrar metrics_fact_db{scoped_dao_projection<MetricsFactDB>};

}  // namespace
}  // namespace qv_objects::dxo::metrics_facts
