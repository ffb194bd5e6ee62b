"""The program carries the catalogue's schema component: nothing refers to its
registrar, so only a link that keeps the whole catalogue library keeps it."""
import subprocess

from conftest import BINARY


def test_the_component_registrar_is_linked_into_the_program():
    def symbols(*options):
        return subprocess.run(["nm", *options, str(BINARY)], capture_output=True, text=True, check=True).stdout

    # the component's code, and the static initialiser of its file (g++ names
    # it after the file's first function, clang after the file), which
    # registers the component and installs the administrator's password hash provider
    assert "vtable for qv_database::components::ApiserverComponent" in symbols("-C")
    initialisers = [line for line in symbols().splitlines() if "_GLOBAL__sub_I_" in line]
    assert any("qv_database10components" in line or line.endswith("_GLOBAL__sub_I_apiserver.cpp")
               for line in initialisers), initialisers
