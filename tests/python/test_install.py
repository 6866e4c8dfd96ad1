"""The package installs offline into a fresh virtual environment and finds the build
tree's library on its own."""

import os
import subprocess
import sys
import tempfile

from conftest import BUILD, CORE_NAME, SOURCE, on


def test_installs_into_a_fresh_environment_and_finds_the_library():
    with tempfile.TemporaryDirectory(prefix="capstan-py-venv-") as root:
        venv = os.path.join(root, "env")
        subprocess.run([sys.executable, "-m", "venv", venv], check=True, timeout=300)
        python = os.path.join(venv, "bin", "python")
        # Nothing of the suite's but the run time it runs on.
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("CAPSTAN_", "PYTHON")) or k == "CAPSTAN_RUNTIME"}
        env["CAPSTAN_BUILD_DIR"] = BUILD
        r = subprocess.run([python, "-m", "pip", "install", "-q", "--no-index", "--no-build-isolation",
                            os.path.join(SOURCE, "python")], env=env, capture_output=True, text=True, timeout=300)
        assert r.returncode == 0, r.stdout + r.stderr
        del env["CAPSTAN_BUILD_DIR"]
        one_line = 'import capstan; print(capstan.static("mscorlib", "System.Math").Max(3, 4))'
        r = subprocess.run([python, "-c", one_line], env=env, cwd=root, capture_output=True, text=True, timeout=120)
        assert (r.returncode, r.stdout, r.stderr) == (0, "4\n", "")
        # .NET calling the installed package back.
        sort = ('import capstan; n = capstan.new("mscorlib", "System.Collections.Generic.List`1[System.Int32]"); '
                'n.AddRange([1, 3, 2]); '
                'n.Sort(capstan.delegate("System.Comparison`1[System.Int32]", lambda a, b: b - a)); print(n.ToArray())')
        r = subprocess.run([python, "-c", sort], env=env, cwd=root, capture_output=True, text=True, timeout=120)
        assert (r.returncode, r.stdout, r.stderr) == (0, "[3, 2, 1]\n", "")
        r = subprocess.run([python, "-m", "capstan", "namespaces", CORE_NAME], env=env, cwd=root,
                           capture_output=True, text=True, timeout=120)
        assert r.returncode == 0, r.stderr
        lines = r.stdout.splitlines()
        assert lines[0] == on("Microsoft.Win32", "Internal")
        assert sorted(line.split() for line in lines if line.split()[0] in ("ArrayList", "Math")) == [
            ["ArrayList", "constructible"], ["Math"]]
        r = subprocess.run([python, "-m", "capstan", "namespaces", "No.Such.Assembly"], env=env, cwd=root,
                           capture_output=True, text=True, timeout=120)
        assert r.returncode == 1 and "status 3" in r.stderr
