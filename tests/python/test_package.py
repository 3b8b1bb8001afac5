"""Where the package finds libkuvet.so: beside its own real folder in the
prefix, or in the library folder fixed at build time, never by a bare name
or from the current directory; the install folder for each prefix; and an
install that works from there."""
import os
import re
import shutil
import subprocess
import sys

import pytest

import kuvet
from kuvet import _library
from conftest import BUILD, SOURCE

PYTHON = sys.executable


def run_python(code, cwd, pythonpath, **env):
    environment = dict(os.environ, PYTHONPATH=pythonpath, **env)
    return subprocess.run([PYTHON, "-c", code], cwd=cwd, env=environment, capture_output=True,
                          text=True)


def plant_library(folder):
    """A libkuvet.so where a careless loader would look: loading it fails loudly."""
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "libkuvet.so"), "w") as f:
        f.write("not a library\n")


def test_candidates_are_the_prefix_library_folder_then_the_configured_one():
    found = _library.candidates("/opt/p/lib/python3.11/dist-packages/kuvet", "/usr/local/lib")
    assert found == ["/opt/p/lib/libkuvet.so", "/usr/local/lib/libkuvet.so"]
    # A relative configured folder is never tried: it would name the cwd.
    assert _library.candidates("/opt/p/lib/python3/dist-packages/kuvet", "lib") == \
        ["/opt/p/lib/libkuvet.so"]


def test_the_build_tree_copy_loads_the_build_library():
    assert kuvet.library_path() == os.path.join(BUILD, "lib", "libkuvet.so")


def test_the_current_directory_and_the_loader_path_are_never_used(tmp_path):
    plant_library(tmp_path)
    result = run_python("import kuvet; print(kuvet.library_path())", tmp_path,
                        os.environ["PYTHONPATH"], LD_LIBRARY_PATH=":.:" + str(tmp_path))
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == os.path.join(BUILD, "lib", "libkuvet.so")


def test_a_linked_package_finds_the_library_of_its_real_folder(tmp_path):
    site = tmp_path / "site"
    site.mkdir()
    os.symlink(os.path.dirname(kuvet.__file__), site / "kuvet")
    plant_library(tmp_path / "lib")  # where the link's own folder would lead
    result = run_python("import kuvet; print(kuvet.library_path())", tmp_path, str(site))
    assert result.stdout.strip() == os.path.join(BUILD, "lib", "libkuvet.so"), result.stderr


def test_a_copy_outside_any_prefix_refuses_rather_than_searching(tmp_path):
    site = tmp_path / "a" / "b" / "site"
    shutil.copytree(os.path.dirname(kuvet.__file__), site / "kuvet")
    (site / "kuvet" / "_configured.py").write_text('LIBRARY_DIR = "%s"\n' % (tmp_path / "none"))
    plant_library(tmp_path)
    result = run_python("import kuvet.cfb\ntry:\n kuvet.library_path()\n"
                        "except kuvet.Error as e:\n print(e)", tmp_path, str(site),
                        LD_LIBRARY_PATH=".")
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("cannot find libkuvet.so: tried /"), result.stdout
    assert str(tmp_path / "libkuvet.so") not in result.stdout


@pytest.mark.parametrize("prefix,expected", [
    ("/usr", "lib/python3/dist-packages"),
    ("/usr/", "lib/python3/dist-packages"),
    ("/usr/local", "lib/python3.11/dist-packages"),
    ("/opt/kuvet", "lib/python3.11/dist-packages"),
])
def test_the_install_folder_of_each_prefix(prefix, expected, tmp_path):
    script = tmp_path / "dir.cmake"
    script.write_text('include("%s/python/cmake/python_dir.cmake")\n'
                      'kuvet_python_dir("%s" "3.11" dir)\nmessage("${dir}")\n' % (SOURCE, prefix))
    result = subprocess.run(["cmake", "-P", str(script)], capture_output=True, text=True)
    assert result.stderr.strip() == expected


def cache_value(name):
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        for line in f:
            match = re.match(r"%s:\w+=(.*)$" % name, line)
            if match:
                return match.group(1)
    return None


def test_an_install_imports_and_decodes_from_its_prefix(tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", BUILD, "--prefix", str(prefix)], check=True,
                   capture_output=True)
    site = prefix / cache_value("KUVET_PYTHON_INSTALL_DIR")
    assert (site / "kuvet" / "xwd.py").is_file() and (site / "kuvet" / "_configured.py").is_file()
    plant_library(tmp_path / "elsewhere")
    code = ("import kuvet, kuvet.xwd, PIL.Image\n"
            "print(kuvet.library_path())\n"
            "im = PIL.Image.open(%r); im.load(); print(im.size)\n"
            % os.path.join(SOURCE, "samples", "screen.xwd"))
    result = run_python(code, tmp_path / "elsewhere", str(site))
    assert result.returncode == 0, result.stderr
    assert result.stdout.split("\n")[:2] == [str(prefix / "lib" / "libkuvet.so"), "(320, 200)"]
