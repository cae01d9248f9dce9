"""Prints the parts of an end-to-end script that ctest runs as tests of their own, one per line, as
unittest names them: each test class (its tests its own or a mixin's of the same script), or each test of
a class that sets `split_tests = True` (a class
whose tests each make their own wine prefix, so they gain from running side by side). Reads the
script's text only; nothing in it runs."""
import ast
import sys


def shards(path):
    with open(path) as f:
        tree = ast.parse(f.read(), path)
    classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}

    def base_names(node):
        return [b.attr if isinstance(b, ast.Attribute) else getattr(b, "id", "") for b in node.bases]

    def is_test_case(node):
        return any(b.endswith("TestCase") or (b in classes and is_test_case(classes[b])) for b in base_names(node))

    def tests_of(node):
        # Its own tests and those of the script's classes it is made from (a mixin of shared tests).
        own = [f.name for f in node.body if isinstance(f, ast.FunctionDef) and f.name.startswith("test")]
        for b in base_names(node):
            if b in classes:
                own += [t for t in tests_of(classes[b]) if t not in own]
        return own

    out = []
    for node in tree.body:
        if not isinstance(node, ast.ClassDef) or not is_test_case(node):
            continue
        tests = tests_of(node)
        split = any(isinstance(s, ast.Assign) and any(getattr(t, "id", "") == "split_tests" for t in s.targets)
                    and isinstance(s.value, ast.Constant) and s.value.value is True for s in node.body)
        if tests:
            out += ["%s.%s" % (node.name, t) for t in tests] if split else [node.name]
    return out


if __name__ == "__main__":
    print("\n".join(shards(sys.argv[1])))
