#!/usr/bin/python3
"""What one check process costs: this build beside an earlier one, in one run.

    python3 bench/process_cost.py --before DIR [--build DIR] [--repeat N] [--out DIR]

The quiet check of 25 interfaces on loopback, SNMPv2c and SNMPv3 (SHA, AES-128, authPriv),
against snmpd and snmpsim: check_quorvel, and quorvel-host check (the library through the
registry and its exports, QUORVEL_TRACE=/dev/null), of both builds, and as the floor the minimal
walker (bench/walker.c, SNMPv2c) of ifIndex and ifOperStatus at 25 a request, the columns the
check read when these figures were first taken (the side by side has the walker of today's). Each repetition
runs every program once, in turns, through quorvel-bench-peak-rss (wall time, user and system
CPU, max RSS); medians. The system calls of each program (threads included) come from one more
run under `strace -f -c`, which is not timed. Writes process-cost.md and process-cost.json into
the output folder (default build/bench-results) and prints the table.

As root the runner starts itself again in a network namespace of its own (unshare --net), whose
loopback and 12 veth pairs make snmpd's 25 interfaces; without root, snmpsim alone on 127.0.0.1.
Every agent is stopped by its process id when the runner ends; no timing is judged.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

import side_by_side as alongside

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIZE = 25
AUTH, PRIV = "quorvel-auth-pass", "quorvel-priv-pass"
V3_USER = "shaaes"  # snmpsim's user of SHA and AES; snmpd gets the same one
COMMUNITY = "public"
PARAMETERS = {
    "v2c": "#PTYPE=ALL#ITNP=F#SVER=v2#RPS=F#COMS=public#IRG=ALL#USR=#PWD=#AUP=2#PRP=#ENP=2#DBG=F#SWPCV=1",
    "v3": "#PTYPE=ALL#ITNP=F#SVER=v3#RPS=F#COMS=#IRG=ALL#USR=shaaes#PWD=cXVvcnZlbC1hdXRoLXBhc3M=#AUP=2"
          "#PRP=cXVvcnZlbC1wcml2LXBhc3M=#ENP=2#DBG=F#SWPCV=1",
}
log = alongside.log
fail = alongside.fail


def start_snmpd(work):
    """snmpd of the namespace's 25 interfaces, SNMPv2c and the SNMPv3 user, in the foreground."""
    alongside.start_snmpd(work, SIZE, f"createUser {V3_USER} SHA {AUTH} AES {PRIV}\nrouser {V3_USER} priv\n")
    return alongside.SNMPD_PORT


def start_snmpsim(data, work):
    """snmpsim of the same table, with its SNMPv3 users."""
    return alongside.start_snmpsim(data, work, v3=True)[1]


class Program:
    """One program of one build for one agent and version: its argv and environment."""

    def __init__(self, label, build, argv, env, expect):
        self.label, self.build, self.argv, self.env, self.expect = label, build, argv, env, expect
        self.runs = []
        self.syscalls = None


def programs(builds, port, version, work):
    """check_quorvel and quorvel-host check of every build, and the walker for SNMPv2c."""
    out = []
    for name, build in builds:
        sub = tempfile.mkdtemp(prefix=f"{name}-{version}-{port}-", dir=work)
        paths = alongside.Paths(build)
        env = dict(os.environ, QUORVEL_AUTHPASSWD=AUTH, QUORVEL_PRIVPASSWD=PRIV)
        for key in ("QUORVEL_SNMP_MAX_REPETITIONS", "QUORVEL_TRACE", "QUORVEL_SNMP_REQUEST_REPORT",
                    "QUORVEL_SNMP_PORT", "QUORVEL_REGISTRY"):
            env.pop(key, None)
        access = ["-C", COMMUNITY] if version == "v2c" else ["-P", "3", "-U", V3_USER, "-a", "SHA", "-x", "AES"]
        out.append(Program("check_quorvel", name, [paths.plugin, "-H", "127.0.0.1", "-p", str(port), "-t", "60"] +
                           access + ["--state-dir", sub], env, "PORTS OK - 25 interfaces"))
        registry = os.path.join(sub, "registry")
        reg = subprocess.run([paths.host, "register", "--registry", registry, paths.library], capture_output=True,
                             text=True)
        if reg.returncode != 0:
            fail(f"quorvel-host register failed: {reg.stdout}{reg.stderr}")
        state = os.path.join(sub, "state")
        with open(state, "w") as f:
            f.write(PARAMETERS[version])
        host_env = dict(env, QUORVEL_SNMP_PORT=str(port), QUORVEL_TRACE="/dev/null")
        out.append(Program("quorvel-host check", name, [paths.host, "check", "--registry", registry, "--state", state,
                                                         "127.0.0.1"], host_env, "25 interfaces"))
    if version == "v2c":
        walker = alongside.Paths(builds[-1][1]).walker
        out.append(Program("minimal walker", "", [walker, "-p", str(port), "-c", COMMUNITY, "-r", "25", "-t", "60",
                                                  "127.0.0.1", alongside.IF_INDEX, alongside.IF_OPER_STATUS],
                           dict(os.environ), f"rows {SIZE} {SIZE} requests"))
    return out


def once(program, peak_rss, report, output):
    with open(output, "w") as out:
        code = subprocess.run([peak_rss, report] + program.argv, stdout=out, stderr=subprocess.STDOUT,
                              stdin=subprocess.DEVNULL, env=program.env).returncode
    with open(output, errors="replace") as f:
        text = f.read()
    if code != 0 or not text.startswith(program.expect):
        fail(f"{program.label} {program.build}: exit {code}: {text.strip()[:300]}")
    with open(report) as f:
        return {k: float(v) for k, v in (line.split() for line in f if line.strip())}


def syscalls(program, work):
    """System calls of one run, every thread's, by strace's count; None without strace."""
    if not shutil.which("strace"):
        return None
    counts = os.path.join(work, "strace.counts")
    subprocess.run(["strace", "-f", "-c", "-o", counts, "--"] + program.argv, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, env=program.env)
    with open(counts) as f:
        total = [line.split() for line in f if line.rstrip().endswith("total")]
    return int(total[-1][3]) if total else None


def measure(builds, agent, port, version, repeat, work):
    peak_rss = alongside.Paths(builds[-1][1]).peak_rss  # the after build's tools
    report, output = os.path.join(work, "rusage"), os.path.join(work, "output")
    progs = programs(builds, port, version, work)
    for p in progs:  # the first check of each takes its baseline; the timed ones are quiet
        once(p, peak_rss, report, output)
    for _ in range(repeat):
        for p in progs:
            p.runs.append(once(p, peak_rss, report, output))
    rows = []
    for p in progs:
        p.syscalls = syscalls(p, work)
        med = lambda key: statistics.median(r[key] for r in p.runs)
        rows.append(dict(agent=agent, version=version, program=p.label, build=p.build, runs=len(p.runs),
                         wall_ms=med("wall_s") * 1000, cpu_ms=statistics.median(r["user_s"] + r["system_s"]
                                                                                 for r in p.runs) * 1000,
                         user_ms=med("user_s") * 1000, system_ms=med("system_s") * 1000,
                         maxrss_mib=med("maxrss_kib") / 1024, syscalls=p.syscalls))
        log(f"{agent:7} {version} {p.label:18} {p.build:6}: {rows[-1]['wall_ms']:.1f} ms, CPU "
            f"{rows[-1]['cpu_ms']:.1f} ms, {rows[-1]['maxrss_mib']:.1f} MiB, {p.syscalls} system calls")
    return rows


def inside(builds, repeat, result, snmpd):
    work = tempfile.mkdtemp(prefix="quorvel-process-cost-")
    os.chmod(work, 0o755)  # snmpsim runs as nobody when started by root
    rows = []
    try:
        data = os.path.join(work, f"side{SIZE}.snmprec")
        alongside.fixture(SIZE, data)
        agents = []
        if snmpd:
            alongside.make_interfaces(SIZE, work)
            agents.append(("snmpd", start_snmpd(work)))
        agents.append(("snmpsim", start_snmpsim(data, work)))
        for agent, port in agents:
            for version in ("v2c", "v3"):
                rows += measure(builds, agent, port, version, repeat, work)
        with open(result, "w") as f:
            json.dump(rows, f)
    finally:
        alongside.stop_all()
        shutil.rmtree(work, ignore_errors=True)


def cell(rows, agent, version, program, build, key, fmt):
    for r in rows:
        if (r["agent"], r["version"], r["program"], r["build"]) == (agent, version, program, build):
            return fmt.format(r[key]) if r[key] is not None else "–"
    return "–"


def table(rows):
    lines = ["| agent | version | program | wall time before → after | CPU (user + system) before → after "
             "| system calls before → after | max RSS before → after |", "|---|---|---|---|---|---|---|"]
    seen = []
    for r in rows:
        key = (r["agent"], r["version"], r["program"])
        if key in seen:
            continue
        seen.append(key)
        a, v, p = key
        if p == "minimal walker":
            lines.append(f"| {a} | {v} | {p} (floor) | {cell(rows, a, v, p, '', 'wall_ms', '{:.1f} ms')} "
                         f"| {cell(rows, a, v, p, '', 'cpu_ms', '{:.1f} ms')} | {cell(rows, a, v, p, '', 'syscalls', '{}')} "
                         f"| {cell(rows, a, v, p, '', 'maxrss_mib', '{:.1f} MiB')} |")
            continue
        both = lambda k, f: f"{cell(rows, a, v, p, 'before', k, f)} → {cell(rows, a, v, p, 'after', k, f)}"
        lines.append(f"| {a} | {v} | {p} | {both('wall_ms', '{:.1f} ms')} | {both('cpu_ms', '{:.1f} ms')} "
                     f"| {both('syscalls', '{}')} | {both('maxrss_mib', '{:.1f} MiB')} |")
    return "\n".join(lines) + "\n"


def main():
    args = sys.argv[1:]
    if args and args[0] == "inside":
        opts = dict(zip(args[1::2], args[2::2]))
        builds = [("before", opts["--before"]), ("after", opts["--build"])]
        inside(builds, int(opts["--repeat"]), opts["--result"], opts.get("--snmpd", "yes") == "yes")
        return
    opts = {"--build": os.path.join(ROOT, "build"), "--repeat": "21",
            "--out": os.path.join(ROOT, "build", "bench-results")}
    for i in range(0, len(args), 2):
        if args[i] not in ("--build", "--before", "--repeat", "--out") or i + 1 >= len(args):
            fail(__doc__.strip().splitlines()[2].strip())
        opts[args[i]] = args[i + 1]
    if "--before" not in opts:
        fail("--before DIR names the build to compare with")
    after, before = alongside.Paths(opts["--build"]), alongside.Paths(opts["--before"])
    for path in (after.plugin, after.host, after.library, after.peak_rss, after.walker, before.plugin, before.host,
                 before.library):
        if not os.path.exists(path):
            fail(f"missing {path}")
    os.makedirs(opts["--out"], exist_ok=True)
    result = os.path.join(opts["--out"], "process-cost.json")
    root = os.geteuid() == 0 and os.path.exists(alongside.SNMPD) and shutil.which("unshare") and shutil.which("ip")
    if not root:
        log("process cost: snmpd needs root and a network namespace; snmpsim alone, on 127.0.0.1")
    argv = [sys.executable, os.path.abspath(__file__), "inside", "--build", os.path.abspath(opts["--build"]),
            "--before", os.path.abspath(opts["--before"]), "--repeat", opts["--repeat"], "--result", result,
            "--snmpd", "yes" if root else "no"]
    if root:
        argv = ["unshare", "--net"] + argv
    if subprocess.run(argv).returncode != 0:
        fail("the measurement failed")
    with open(result) as f:
        rows = json.load(f)
    text = (f"One check process of {SIZE} interfaces on loopback, medians of {opts['--repeat']} runs in turns; "
            f"before: {opts['--before']}, after: {opts['--build']}.\n\n" + table(rows))
    with open(os.path.join(opts["--out"], "process-cost.md"), "w") as f:
        f.write(text)
    print(text, end="")


if __name__ == "__main__":
    try:
        main()
    finally:
        alongside.stop_all()
