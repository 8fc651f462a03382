"""What editors and help() see: the stubs name everything public, and
everything public says what it does."""

import ast
import inspect
from pathlib import Path

import varnock


def test_the_stubs_name_every_public_name():
    stub = ast.parse((Path(varnock.__file__).parent / "__init__.pyi").read_text())
    named = {node.name for node in stub.body if isinstance(node, (ast.ClassDef, ast.FunctionDef))}
    assert set(varnock.__all__) - named == set()
    assert (Path(varnock.__file__).parent / "py.typed").exists()


def test_every_public_name_has_a_docstring():
    assert "varnock.open" in varnock.__doc__
    for name in varnock.__all__:
        item = getattr(varnock, name)
        assert inspect.getdoc(item), name
        if inspect.isclass(item) and not issubclass(item, varnock.Error):
            for member, value in vars(item).items():
                if not member.startswith("_") and (callable(value) or isinstance(value, property)):
                    assert inspect.getdoc(value), f"{name}.{member}"
