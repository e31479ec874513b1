"""The console scripts that pyproject.toml declares: each one starts and answers
--help, and quorin-server names the interpreter and the Debian packages when a
web module is missing, instead of a traceback."""

import os
import sys
import tomllib
import unittest

import support


def console_scripts():
    with open(os.path.join(support.PACKAGE, "pyproject.toml"), "rb") as handle:
        return sorted(tomllib.load(handle)["project"]["scripts"])


class Commands(support.TempDirTest):
    def test_every_console_script_answers_help(self):
        names = console_scripts()
        self.assertIn("quorin-predict", names)
        for name in names:
            with self.subTest(name):
                status, stdout, stderr = support.run(support.tool(name) + ["--help"])
                self.assertEqual(status, 0, stderr)
                self.assertTrue(stdout.startswith("usage: %s " % name), stdout[:200])

    def test_the_build_trees_package_finds_its_workflow_and_weights(self):
        # The build's commands import the package through a link to python/quorin:
        # what a module finds beside itself must be found through the link too.
        tree = os.path.join(support.BUILD, "python-package", "tree")
        if not os.path.isdir(tree):
            self.skipTest("no package tree in %s" % support.BUILD)
        env = dict(os.environ, PYTHONPATH=tree)
        check = ("import os, quorin.dataset.command as d, quorin.pipeline as p; "
                 "print(os.path.isfile(d.WORKFLOW), os.path.isfile(p.bundled_weights('quorin3')))")
        status, stdout, stderr = support.run([sys.executable, "-c", check], env=env)
        self.assertEqual((status, stdout.split()), (0, ["True", "True"]), stderr)

    def test_a_missing_web_module_is_named_with_its_interpreter_and_package(self):
        # A fastapi that cannot be imported, first on the module path.
        os.mkdir(self.path("fastapi"))
        support.write(self.path("fastapi", "__init__.py"), "raise ImportError('broken', name='fastapi')\n")
        env = dict(os.environ, PYTHONPATH=os.pathsep.join([self.work, os.environ["PYTHONPATH"]]))
        status, _, stderr = support.run(support.tool("quorin-server") + ["--db", self.path("db")], env=env)
        self.assertEqual(status, 1, stderr)
        self.assertNotIn("Traceback", stderr)
        self.assertTrue(stderr.startswith("quorin-server: the Python module fastapi is missing from %s; "
                                          % sys.executable), stderr)
        self.assertIn("apt-get install python3-fastapi python3-uvicorn python3-itsdangerous", stderr)


if __name__ == "__main__":
    unittest.main()
