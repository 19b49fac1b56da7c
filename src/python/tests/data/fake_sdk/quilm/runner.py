"""A stand-in for the runner of the quilm SDK, written for the tests of the server.

`python -m quilm.runner <model file>` reads the project context (JSON) on standard input, runs the
model file with a `model` decorator that collects functions, and prints a JSON array with one
{"name", "sql"} object per decorated function, in definition order: the name is the decorator's
`name` argument or else the function's name, the SQL is what the function returns (it receives the
context when it takes one parameter). An exception in the model file ends the run with its
traceback on standard error and status 1.

When QUILM_FAKE_RUNNER_LOG names a file, every run appends the model file's path (QUILM_MODEL_FILE,
else the argument) to it, so a test can count the runs.
"""

import json
import os
import sys


def main():
    # The server hands the model's text as a file of its own (the argument) and names the model
    # file it is in QUILM_MODEL_FILE.
    source_path = sys.argv[1]
    path = os.environ.get("QUILM_MODEL_FILE", source_path)
    context = json.loads(sys.stdin.read())
    log = os.environ.get("QUILM_FAKE_RUNNER_LOG")
    if log:
        with open(log, "a", encoding="utf-8") as out:
            out.write(path + "\n")

    collected = []

    def model(function=None, name=None):
        def register(f):
            collected.append((name or f.__name__, f))
            return f

        return register(function) if function is not None else register

    with open(source_path, encoding="utf-8") as source:
        code = compile(source.read(), path, "exec")
    exec(code, {"__name__": "quilm_model", "__file__": path, "model": model})

    models = []
    for name, function in collected:
        sql = function(context) if function.__code__.co_argcount == 1 else function()
        models.append({"name": name, "sql": sql})
    json.dump(models, sys.stdout)


main()
