"""kuvet from Python: XWD pictures in Pillow (kuvet.xwd) and compound
documents read like olefile reads them (kuvet.cfb, with property sets in
kuvet.properties), both through the installed libkuvet.so."""

from kuvet.errors import Error

try:
    from kuvet._configured import VERSION as __version__
except ImportError:  # a copy of the sources that was never built
    __version__ = "unknown"

__all__ = ["Error", "library_path"]


def library_path():
    """The absolute path of the libkuvet.so this package uses (loading it)."""
    from kuvet._library import library
    return library().path
