"""The layering check on small source trees: every spelling of an include
counts, resolved as the compiler resolves it."""
import pathlib

import pytest

from check_includes import modules, problems_of

SPEC = "ruzezivadev2/request/spec"
UPWARD = "ruzezivadev2/format/csv/reader includes ruzezivadev2/request/spec: " \
         "ruzezivadev2/format/csv/ may not include ruzezivadev2/request/"


def tree(root: pathlib.Path, files):
    src = root / "server" / "libraries" / "lib" / "src"
    for name, text in {f"{SPEC}.h": "#pragma once\n", **files}.items():
        (src / name).parent.mkdir(parents=True, exist_ok=True)
        (src / name).write_text(text)
    return root


@pytest.mark.parametrize("files, expected", [
    # an upward include however it is written
    ({"ruzezivadev2/format/csv/reader.h": '#include "ruzezivadev2/request/spec.h"\n'}, [UPWARD]),
    ({"ruzezivadev2/format/csv/reader.h": "#include <ruzezivadev2/request/spec.h>\n"}, [UPWARD]),
    ({"ruzezivadev2/format/csv/reader.h": '#  include  "../../request/spec.h"\n'}, [UPWARD]),
    ({"ruzezivadev2/format/csv/reader.h": '#include "./../../request/../request/spec.h"\n'}, [UPWARD]),
    ({"transporter/staging.cpp": '#include "../ruzezivadev2/request/spec.h"\n'},
     [f"transporter/staging includes {SPEC}: transporter/ may not include ruzezivadev2/request/"]),
    # a cycle through a file's own folder, spelled without it
    ({"ruzezivadev2/request/a.h": '#include "b.h"\n',
      "ruzezivadev2/request/b.h": "#include <ruzezivadev2/request/a.h>\n"},
     ["module cycle among: ruzezivadev2/request/a, ruzezivadev2/request/b"]),
    # what is not a module of the library counts for nothing
    ({"ruzezivadev2/format/csv/reader.h":
      '#include <string>\n#include "fmt/format.h"\n#include "../../../../x/spec.h"\n'}, []),
    # a quoted name beside the including file is that file, not one of the root's
    ({"ruzezivadev2/format/csv/reader.h": '#include "ruzezivadev2/request/spec.h"\n',
      "ruzezivadev2/format/csv/ruzezivadev2/request/spec.h": ""}, []),
    # an include downwards is fine in any spelling
    ({"ruzezivadev2/commands/copy.cpp": '#include "../request/spec.h"\n#include <ruzezivadev2/request/spec.h>\n'},
     []),
])
def test_includes_of_every_spelling(tmp_path, files, expected):
    assert problems_of(modules(tree(tmp_path, files))) == expected
