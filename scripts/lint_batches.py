#!/usr/bin/env python3
# lint_batches.py <root> <tree> <lint-folder> <path-regex> <tidy> <store>: the batches scripts/lint
# hands to clang-tidy. Reads the test tree's compile database and its default build's commands (in
# <lint-folder>/default-build), and writes into <lint-folder> the compile database clang-tidy
# reads, the batch files (the sources of one target, sixteen at a time, included into one file),
# the key of every unit (below), the list of units to lint (largest batches first), the units whose
# key the store holds (`known`) and the number of sources.
#
# A unit's key is the SHA-256 of everything clang-tidy's verdict on it depends on: the clang-tidy
# binary's version, the root .clang-tidy, the unit's compile options and its preprocessed text with
# comments kept (so a NOLINT counts) and line markers kept (so the header filter and the lines of
# each finding count), the repository's and the tree's paths written as placeholders so that
# another clone gets the same keys. The store (scripts/lint.clean) lists the keys of units that
# were linted clean; a unit whose key it holds would be linted to the same clean verdict again, so
# it is not linted.
import collections, concurrent.futures, hashlib, json, os, re, shlex, shutil, subprocess, sys
root, tree, lint, only, tidy, store = sys.argv[1:]
batch_size = 16

# The tree compiles its targets in unity batches: an entry of the database may be CMake's batch
# file, which includes the sources themselves; each of those sources is linted with its command.
def sources_of(entry):
    if not re.search(r"/Unity/unity_\d+_cxx\.cxx$", entry["file"]):
        return [entry]
    included = re.findall(r'^#include "(.+)"$', open(entry["file"]).read(), re.M)
    return [dict(entry, file=f, command=re.sub(r" -c \S+$", f" -c {f}", entry["command"]))
            for f in included]

# In the order of the tree's own batches (the database lists them in no particular order), so
# that a lint batch joins sources the tree compiles together.
def batch_order(entry):
    return [int(part) if part.isdigit() else part for part in re.split(r"(\d+)", entry["file"])]

built = set(re.findall(r" -o (\S+)", open(lint + "/default-build").read()))
targets = collections.defaultdict(list)
database = sorted(json.load(open(tree + "/compile_commands.json")), key=batch_order)
for e in (s for entry in database for s in sources_of(entry)):
    f = e["file"]
    rel = os.path.relpath(f, root)
    if rel.startswith(("../", "build/")) or os.path.commonpath([f, tree]) == tree:
        continue
    if only and not re.search(only, f):
        continue
    # Only what the tree builds: a probe that is compiled on demand, and may be meant to fail,
    # is not part of the tree's default build.
    output = re.search(r" -o (\S+)", e["command"])
    if output and output.group(1) not in built:
        continue
    command = re.sub(r" -Xclang -include-pch -Xclang \S+ -Xclang -include -Xclang \S+", "",
                     e["command"])
    # Sources of one target (the same command, objects in the same CMakeFiles/<target>.dir)
    # may share a batch.
    shared = re.sub(r" -o \S+ -c \S+$", "", command)
    target = re.search(r" -o (\S*CMakeFiles/[^/ ]+\.dir)/", command)
    key = (e["directory"], shared, target and target.group(1))
    targets[key].append(dict(e, command=command))

# The batches: each source of a target included into one file, a batch_size at a time, so the
# headers they share are parsed and walked once (as the release tree's unity build compiles
# them). Every source keeps its own entry too, for a batch whose sources clash.
shutil.rmtree(lint + "/batch", ignore_errors=True)
os.makedirs(lint + "/batch")
entries, units = [], []
for (directory, shared, _), sources in targets.items():
    entries += sources
    for i in range(0, len(sources), batch_size):
        part = sources[i:i + batch_size]
        if len(part) == 1:
            units.append((1, part[0]["file"]))
            continue
        unit = f"{lint}/batch/{len(units):03}.cpp"
        with open(unit, "w") as out:
            out.write("".join(f'#include "{s["file"]}"\n' for s in part))
        entries.append({"directory": directory, "file": unit,
                        "command": f"{shared} -o /dev/null -c {unit}"})
        units.append((len(part), unit))
json.dump(entries, open(lint + "/compile_commands.json", "w"), indent=1)

# The keys, computed in parallel: preprocessing is a small part of what linting a unit costs.
commands = {e["file"]: e["command"] for e in entries}
tidy_version = subprocess.run([tidy, "--version"], capture_output=True, text=True,
                              check=True).stdout
config = open(root + "/.clang-tidy", "rb").read()
def placeholders(text):
    return text.replace(tree, "@tree@").replace(root, "@root@")
def key_of(unit):
    argv = shlex.split(commands[unit])
    out = argv.index("-o")
    argv[out:out + 2] = []
    argv[argv.index("-c")] = "-E"
    pre = subprocess.run(argv + ["-C", "-o", "-"], capture_output=True, cwd=tree)
    # The debug-information options change no verdict: a tree built with more or less of it, or
    # with it compressed, keeps the store.
    options = [a for a in argv if not a.startswith("-g")]
    digest = hashlib.sha256()
    for part in (tidy_version.encode(), config, placeholders(" ".join(options)).encode()):
        digest.update(len(part).to_bytes(8, "little") + part)
    if pre.returncode != 0:
        return None  # clang-tidy will say why; such a unit is never taken as known
    digest.update(placeholders(pre.stdout.decode("utf-8", "surrogateescape")).encode(
        "utf-8", "surrogateescape"))
    return digest.hexdigest()
with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:
    keys = dict(zip((u for _, u in units), pool.map(key_of, (u for _, u in units))))
stored = set()
if os.path.exists(store):
    stored = {line.split()[0] for line in open(store) if re.match(r"^[0-9a-f]{64}\b", line)}
known = [u for _, u in units if keys[u] in stored]
units = [(n, u) for n, u in units if keys[u] not in stored]
open(lint + "/keys", "w").write("".join(f"{u}\t{k or '-'}\n" for u, k in keys.items()))
open(lint + "/known", "w").write("".join(u + "\n" for u in known))
open(lint + "/known-keys", "w").write("".join(keys[u] + "\n" for u in known))
# The largest batches first, so that the run does not end on one of them alone.
units.sort(key=lambda u: -u[0])
open(lint + "/units", "w").write("".join(u + "\n" for _, u in units))
open(lint + "/sources", "w").write(str(sum(len(v) for v in targets.values())))
