"""The program carries every data object's projection registrar: nothing refers
to them, so only a link that keeps every data-object module keeps them."""
import subprocess

from conftest import BINARY

# data objects by module; those of the modules in UNSCOPED read rows of every project
OBJECTS = {
    "collection": ["ActiveCollectionDB", "ResolvedCollectionDB", "ActiveCollectionDBWithNames", "CollectionDB"],
    "connection": ["ConnectionDB"],
    "dependency": ["DependencyDB", "DependencyDBWithNames"],
    "permission": ["PermissionDB", "PermissionDBWithNames"],
    "transaction": ["TransactionDBWithNames", "TransactionDB"],
    "metrics_facts": ["MetricsFactDB"],
    "service_token": ["ServiceTokenDB", "ServiceTokenDBWithNames"],
    "physical_function_run": ["PhysicalFunctionRunDB", "PhysicalFunctionRunDBWithNames"],
    "physical_table_data_version": [
        "PhysicalTableDataVersionDB",
        "PhysicalTableDataVersionDBWithNames",
        "PhysicalTableDataVersionDBWithFunction",
    ],
    "auth": ["SessionDB", "SessionDBWithNames"],
    "role": ["RoleDB", "RoleDBWithNames"],
    "user": ["UserDB", "UserDBWithNames"],
    "group": ["GroupDBWithNames", "GroupDB"],
    "table": ["TableDB", "TableDBWithNames"],
    "bundle": ["BundleDB"],
    "worker": ["WorkerDBWithNames", "WorkerDB"],
    "logical": [
        "LogicalFunctionRunDB",
        "FunctionRunDBWithNames",
        "LogicalTableDataVersionDB",
        "ActiveLogicalTableDataVersionDB",
        "TableDataVersionDBWithNames",
        "LogicalFunctionRunInputDB",
    ],
    "project": ["ActiveProjectDB", "ProjectDB", "ActiveProjectDBWithNames"],
    "trigger": ["TriggerDB", "TriggerDBWithNames"],
    "function": [
        "FunctionDB",
        "FunctionPatchDB",
        "FunctionPatchDBWithNames",
        "FunctionDBWithNames",
        "FunctionVersionDBWithNames",
    ],
    "execution": ["ExecutionDB", "ExecutionDBWithNames"],
    "user_role": ["UserRoleDB", "UserRoleDBWithNames"],
}
UNSCOPED = {"auth", "permission", "project", "role", "service_token", "user", "user_role"}


def symbols(*options):
    return subprocess.run(["nm", *options, str(BINARY)], capture_output=True, text=True, check=True).stdout


def test_every_projection_registrar_is_linked_into_the_program():
    assert sum(len(types) for types in OBJECTS.values()) == 52

    # Each registrar holds its object's projection function, whose only
    # reference is the registrar: the function is in the program exactly when
    # the registrar is, with the scope the registrar chose.
    functions = {line.split(" qn_objects::dao_registry::", 2)[-1]
                 for line in symbols("-C").splitlines() if "dao_projection<qv_objects::dxo::" in line}
    expected = set()
    for module, types in OBJECTS.items():
        kind = "dao_projection" if module in UNSCOPED else "scoped_dao_projection"
        expected |= {f"{kind}<qv_objects::dxo::{module}::{name}>()" for name in types}
    assert functions == expected

    # and the static initialiser of every module, which submits them
    initialisers = {line.split()[-1] for line in symbols().splitlines()}
    missing = [module for module in OBJECTS if f"_GLOBAL__sub_I_{module}.cpp" not in initialisers]
    assert not missing
