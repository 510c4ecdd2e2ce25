"""The side by side: check_quorvel beside check_ifstatus, check_snmp_int.pl, snmpbulkwalk and a minimal walker.

Over tables of 25 to 20,000 interfaces, on snmpsim and on Debian's snmpd, on loopback and at a
10 ms round trip: time, CPU, max RSS and requests on the wire of each, and checks per second at
parallelism 8 and 32. `bench/run --side-by-side` runs it (the full mode too; `--short` a tiny
one) and writes side-by-side.md, side-by-side.csv and side-by-side-baseline.json into its output
folder. Each table size is measured by this file run again as

    unshare --net python3 side_by_side.py inside --size N --build DIR --result FILE [--short]

in a network namespace of its own: its loopback and the veth pairs made for snmpd are all that
anything in it can reach. Without root there is no namespace: snmpsim alone, on 127.0.0.1.

    python3 side_by_side.py render DIR

writes the tables and docs/performance.md's sections again from the figures a run left in DIR.
"""
import csv
import json
import math
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
IF = "1.3.6.1.2.1.2.2.1"
IF_INDEX, IF_OPER_STATUS = IF + ".1", IF + ".8"
# The columns of check_quorvel's quiet check (ifOperStatus, ifAdminStatus, ifLastChange), which
# also asks sysUpTime once.
QUIET_COLUMNS = [IF + ".8", IF + ".7", IF + ".9"]
PLUGINS = "/usr/lib/nagios/plugins"
SNMPD = "/usr/sbin/snmpd"
SNMPD_PORT = 16100  # the namespace's own loopback: nothing else listens there
SIZES = [25, 52, 200, 2000, 20000]
SHORT_SIZES = [25]
# Timed repetitions (loopback, 10 ms) per table size; each repetition runs every peer once, in turns.
REPEATS = {25: (21, 7), 52: (11, 5), 200: (7, 5), 2000: (5, 3), 20000: (3, 1)}
RELAY_HOLD_MS = 5  # each way: a 10 ms round trip
PARALLEL = (8, 32)
PARALLEL_IDS = 200
PARALLEL_REPEAT = 3
PARALLEL_WAVES = 25  # checks per figure: this many times the checks in flight
TOOL_ENV = {"MIBS": "", "SNMPCONFPATH": "/nonexistent"}
BASELINE = os.path.join(ROOT, "bench", "side-by-side-baseline.json")

PEERS = ["check_quorvel", "check_ifstatus", "check_snmp_int", "bulkwalk1", "bulkwalk2", "walker"]
LABEL = {
    "check_quorvel": "check_quorvel",
    "check_ifstatus": "check_ifstatus",
    "check_snmp_int": "check_snmp_int.pl",
    "bulkwalk1": "snmpbulkwalk ifOperStatus",
    "bulkwalk2": "snmpbulkwalk ×2",
    "walker": "minimal walker",
}
OK_CODES = {"check_quorvel": "0", "check_ifstatus": "0,1,2", "check_snmp_int": "0,1,2", "bulkwalk1": "0",
            "bulkwalk2": "0", "walker": "0"}

started = []  # pids of agents, relays and inner runners, stopped at exit


def log(*parts):
    print("bench:", *parts, flush=True)


def fail(message):
    raise SystemExit(f"bench/side_by_side: {message}")


def stop(pid):
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    for _ in range(100):
        try:
            if os.waitpid(pid, os.WNOHANG)[0] == pid:
                return
        except ChildProcessError:
            # Not our child (run-snmpsim starts snmpsim): wait until it is gone.
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                return
        time.sleep(0.1)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def stop_all():
    while started:
        stop(started.pop())


class Paths:
    def __init__(self, build):
        self.build = build
        self.plugin = os.path.join(build, "src/host/check_quorvel")
        self.host = os.path.join(build, "src/host/quorvel-host")
        self.library = os.path.join(build, "src/plugin/libquorvel.so")
        self.relay = os.path.join(build, "bench/quorvel-udp-relay")
        self.peak_rss = os.path.join(build, "bench/quorvel-bench-peak-rss")
        self.parallel = os.path.join(build, "bench/quorvel-bench-parallel")
        self.walker = os.path.join(build, "bench/quorvel-bench-walker")

    def programs(self):
        return [self.plugin, self.host, self.library, self.relay, self.peak_rss, self.parallel, self.walker,
                f"{PLUGINS}/check_ifstatus", f"{PLUGINS}/check_snmp_int.pl", "/usr/bin/snmpbulkwalk",
                "/usr/bin/snmpget"]


# --- Agents, relays, interfaces -------------------------------------------------------------------

def fixture(rows, path):
    """A switch of `rows` interfaces with the columns every peer reads, then ifName, so that a walk
    of the last column ends on the next one's first object, as on a real agent."""
    lines = []
    for k in range(1, rows + 1):
        lines.append((1, k, f"{IF}.1.{k}|2|{k}"))
        lines.append((2, k, f"{IF}.2.{k}|4|Ethernet{(k - 1) // 48 + 1}/{(k - 1) % 48 + 1}"))
        lines.append((3, k, f"{IF}.3.{k}|2|6"))
        lines.append((7, k, f"{IF}.7.{k}|2|1"))
        lines.append((8, k, f"{IF}.8.{k}|2|{2 if k % 5 == 0 else 1}"))
    lines.sort()
    with open(path, "w") as f:
        f.write(f"1.3.6.1.2.1.1.1.0|4|Quorvel side-by-side switch, {rows} interfaces\n")
        f.write("1.3.6.1.2.1.1.3.0|67|12345678\n")
        f.write(f"1.3.6.1.2.1.2.1.0|2|{rows}\n")
        f.write("\n".join(line for _, _, line in lines) + "\n")
        f.write("\n".join(f"1.3.6.1.2.1.31.1.1.1.1.{k}|4|Et{(k - 1) // 48 + 1}/{(k - 1) % 48 + 1}"
                          for k in range(1, rows + 1)) + "\n")


def start_snmpsim(data, work):
    pid_file = os.path.join(work, "snmpsim.pid")
    out = subprocess.run([os.path.join(ROOT, "tests/support/run-snmpsim"), "--no-v3", data, pid_file],
                         capture_output=True, text=True)
    if out.returncode != 0:
        fail(f"snmpsim did not start: {out.stderr.strip()}")
    with open(pid_file) as f:
        pid = int(f.read().strip())
    started.append(pid)
    return pid, int(out.stdout.strip())


def start_relay(paths, target, hold_ms, count_file):
    process = subprocess.Popen([paths.relay, "--target-port", str(target), "--delay-ms", str(hold_ms),
                                "--count-file", count_file], stdout=subprocess.PIPE, text=True)
    started.append(process.pid)
    line = process.stdout.readline().split()
    if len(line) != 2 or line[0] != "port":
        fail("the relay did not start")
    return process.pid, int(line[1])


def read_counts(count_file):
    with open(count_file) as f:
        fields = f.read().split()
    return int(fields[1]), int(fields[3])


def snmpget(port, oid, timeout="1"):
    return subprocess.run(["/usr/bin/snmpget", "-v2c", "-c", "public", "-t", timeout, "-r", "0", "-On", "-Oqv",
                           f"127.0.0.1:{port}", oid], capture_output=True, text=True, env=dict(os.environ, **TOOL_ENV))


def make_interfaces(total, work):
    """The namespace's loopback and total - 1 more: veth pairs (this kernel has no dummy links),
    both ends up, and one tap device (down: no carrier) when the count is odd. IPv6 is off in the
    namespace first: with a link-local address on each of 20,000 interfaces snmpd did not answer
    within 90 s of its start."""
    for conf in ("all", "default"):
        with open(f"/proc/sys/net/ipv6/conf/{conf}/disable_ipv6", "w") as f:
            f.write("1\n")
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    extra = total - 1
    pairs = extra // 2
    lines = [f"link add sbA{k} type veth peer name sbB{k}" for k in range(1, pairs + 1)]
    if extra % 2:
        lines.append("tuntap add sbT mode tap")
    for k in range(1, pairs + 1):
        lines += [f"link set dev sbA{k} up", f"link set dev sbB{k} up"]
    batch = os.path.join(work, "links.batch")
    with open(batch, "w") as f:
        f.write("\n".join(lines) + "\n")
    begin = time.monotonic()
    subprocess.run(["ip", "-batch", batch], check=True)
    took = time.monotonic() - begin
    have = len(subprocess.run(["ip", "-o", "link"], capture_output=True, text=True, check=True).stdout.splitlines())
    if have != total:
        fail(f"the namespace has {have} interfaces, not {total}")
    return took


def start_snmpd(work, size):
    conf = os.path.join(work, "snmpd.conf")
    with open(conf, "w") as f:
        f.write("# snmpd of the side by side: SNMPv2c, read-only, this namespace's loopback only\n"
                f"sysDescr Quorvel side-by-side snmpd, {size} interfaces\n"
                "rocommunity public 127.0.0.1\n"
                "dontLogTCPWrappersConnects yes\n")
    persist = os.path.join(work, "snmpd-persist")
    os.makedirs(persist, exist_ok=True)
    log_file = open(os.path.join(work, "snmpd.log"), "w")
    process = subprocess.Popen([SNMPD, "-f", "-Lo", "-C", "-c", conf, "-I", "-smux", f"udp:127.0.0.1:{SNMPD_PORT}"],
                               stdout=log_file, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                               env=dict(os.environ, SNMP_PERSISTENT_DIR=persist))
    log_file.close()
    started.append(process.pid)
    begin = time.monotonic()
    while time.monotonic() - begin < 180:
        if process.poll() is not None:
            break
        probe = snmpget(SNMPD_PORT, "1.3.6.1.2.1.2.1.0")
        if probe.returncode == 0 and probe.stdout.strip() == str(size):
            return process.pid, time.monotonic() - begin
        time.sleep(0.2)
    with open(os.path.join(work, "snmpd.log")) as f:
        fail(f"snmpd did not answer with {size} interfaces: {f.read()[-500:]}")


# --- The peers --------------------------------------------------------------------------------------

def bulkwalk(port, oid):
    # As the check's manager loads no MIB files, the tool loads none (MIBS empty).
    return ["/usr/bin/snmpbulkwalk", "-v2c", "-c", "public", "-Cr25", "-t", "60", "-r", "0", "-On",
            f"127.0.0.1:{port}", oid]


def commands(paths, peer, port, state_dir, state_id="side", timeout="600"):
    """The programs one run of a peer is, each as an argv, run one after the other."""
    if peer == "check_quorvel":
        argv = [paths.plugin, "-H", "127.0.0.1", "-p", str(port), "-C", "public"]
        if timeout:
            argv += ["-t", timeout]
        return [argv + ["--state-dir", state_dir, "--state-id", state_id]]
    if peer == "check_ifstatus":
        # SNMPv2c: Net::SNMP's get_table, GetBulk with max-repetitions 25 at its 1472-byte message size.
        return [[f"{PLUGINS}/check_ifstatus", "-H", "127.0.0.1", "-p", str(port), "-C", "public", "-v", "2",
                 "-t", "3600"]]
    if peer == "check_snmp_int":
        # "." matches every ifDescr: the status of every interface, as the check's "ALL".
        return [[f"{PLUGINS}/check_snmp_int.pl", "-H", "127.0.0.1", "-p", str(port), "-C", "public", "-2",
                 "-n", ".", "-t", "60"]]
    if peer == "bulkwalk1":
        return [bulkwalk(port, IF_OPER_STATUS)]
    if peer == "bulkwalk2":
        return [bulkwalk(port, IF_INDEX), bulkwalk(port, IF_OPER_STATUS)]
    if peer == "walker":
        return [[paths.walker, "-p", str(port), "-c", "public", "-r", "25", "-t", "60", "127.0.0.1", IF_INDEX,
                 IF_OPER_STATUS]]
    raise ValueError(peer)


def env_for(peer, registry):
    env = dict(os.environ, QUORVEL_REGISTRY=registry)
    for key in ("QUORVEL_SNMP_MAX_REPETITIONS", "QUORVEL_TRACE", "QUORVEL_SNMP_REQUEST_REPORT", "QUORVEL_SNMP_PORT"):
        env.pop(key, None)
    if peer.startswith("bulkwalk"):
        env.update(TOOL_ENV)
    return env


def judge(peer, size, code, text):
    """Why a run of a peer did not do its work, or None."""
    if str(code) not in OK_CODES[peer].split(","):
        return f"exited {code}"
    if peer == "check_quorvel" and not text.startswith(f"PORTS OK - {size} interfaces"):
        return "no quiet OK of every interface"
    if peer == "check_ifstatus" and "interfaces up:" not in text:
        return "no interface count"
    if peer == "check_snmp_int" and text.count(":") < size:
        return "fewer interfaces than the table has"
    if peer == "walker" and not text.startswith(f"rows {size} {size} requests"):
        return "not every row of both columns"
    return None


class Measure:
    def __init__(self, paths, work, registry):
        self.p = paths
        self.work = work
        self.registry = registry
        self.report = os.path.join(work, "rusage")
        self.output = os.path.join(work, "output")

    def once(self, peer, port, size, state_dir, timeout="600", request_report=None, check=True):
        """One run of a peer through quorvel-bench-peak-rss: wall, CPU, max RSS (the largest of its
        programs), its first output's text and exit code."""
        total = dict(wall_s=0.0, user_s=0.0, system_s=0.0, maxrss_kib=0)
        text, code = "", 0
        env = env_for(peer, self.registry)
        if request_report:
            env["QUORVEL_SNMP_REQUEST_REPORT"] = request_report
        for argv in commands(self.p, peer, port, state_dir, timeout=timeout):
            with open(self.output, "w") as out:
                code = subprocess.run([self.p.peak_rss, self.report] + argv, stdout=out, stderr=subprocess.STDOUT,
                                      stdin=subprocess.DEVNULL, env=env).returncode
            with open(self.output, errors="replace") as f:
                text = text or f.read()
            with open(self.report) as f:
                fields = dict(line.split() for line in f if line.strip())
            total["wall_s"] += float(fields["wall_s"])
            total["user_s"] += float(fields["user_s"])
            total["system_s"] += float(fields["system_s"])
            total["maxrss_kib"] = max(total["maxrss_kib"], int(fields["maxrss_kib"]))
            if code != 0:
                break
        why = judge(peer, size, code, text)
        if why and check:
            fail(f"{LABEL[peer]} on {size} interfaces, port {port}: {why}: {text.strip()[:300]}")
        total["code"], total["text"] = code, text
        return total


def manager_requests(report):
    total = 0
    if os.path.exists(report):
        with open(report) as f:
            for line in f:
                total += int(line.split()[2])
        os.remove(report)
    return total


def median(values):
    return statistics.median(values) if values else ""


def measure_agent(paths, agent, port, size, repeats, work, registry):
    """Every peer over the agent, on loopback and through the 10 ms relay, in turns; the requests of
    each run through the relay, by its counter (and check_quorvel's by its manager's too)."""
    sub = tempfile.mkdtemp(prefix=f"{agent}-", dir=work)
    os.chmod(sub, 0o755)
    counts = os.path.join(sub, "relay.counts")
    relay_pid, relay = start_relay(paths, port, RELAY_HOLD_MS, counts)
    state_dir = os.path.join(sub, "state")
    os.makedirs(state_dir)
    m = Measure(paths, sub, registry)
    # The first check takes the baseline; the measured ones are quiet checks, as an engine's are.
    for p in (port, relay):
        first = m.once("check_quorvel", p, size, state_dir, check=False)
        if first["code"] != 0:
            fail(f"check_quorvel's first check on {agent} {size}: {first['text'].strip()[:300]}")
    cells = []
    report = os.path.join(sub, "requests.log")
    for rtt, p, n in (("loopback", port, repeats[0]), ("10 ms", relay, repeats[1])):
        runs = {peer: [] for peer in PEERS}
        wire = {peer: [] for peer in PEERS}
        manager = ""
        for rep in range(n):
            for peer in PEERS:
                before = read_counts(counts)[0]
                counted = rtt == "10 ms" and rep == 0 and peer == "check_quorvel"
                runs[peer].append(m.once(peer, p, size, state_dir, request_report=report if counted else None))
                wire[peer].append(read_counts(counts)[0] - before)
                if counted:
                    manager = manager_requests(report)
        for peer in PEERS:
            r = runs[peer]
            w = sorted(set(wire[peer])) if rtt == "10 ms" else []
            cells.append(dict(agent=agent, size=size, rtt=rtt, peer=peer, runs=len(r),
                              wall_s=median([x["wall_s"] for x in r]),
                              user_s=median([x["user_s"] for x in r]),
                              system_s=median([x["system_s"] for x in r]),
                              cpu_s=median([x["user_s"] + x["system_s"] for x in r]),
                              maxrss_kib=median([x["maxrss_kib"] for x in r]),
                              requests=w[-1] if w else "", requests_varied=len(w) > 1,
                              manager_requests=manager if peer == "check_quorvel" and rtt == "10 ms" else ""))
        q = next(c for c in cells if c["rtt"] == rtt and c["peer"] == "check_quorvel")
        log(f"{agent:7} {size:6} {rtt:8}: " + ", ".join(
            f"{LABEL[c['peer']]} {c['wall_s']:.3f} s" for c in cells if c["rtt"] == rtt) +
            (f"; requests " + ", ".join(f"{c['requests']}" for c in cells if c["rtt"] == rtt) if rtt == "10 ms" else "")
            + f" (check_quorvel {q['wall_s']:.3f} s)")

    # The check as shipped, with the default -t 10, over the 10 ms round trip.
    default = m.once("check_quorvel", relay, size, state_dir, timeout=None, check=False)
    extra = dict(agent=agent, size=size, default_t_code=default["code"], default_t_wall_s=default["wall_s"],
                 default_t_text=default["text"].splitlines()[0][:120] if default["text"] else "")
    # The most bindings the agent puts in one answer to the quiet check's columns, and the
    # bindings that check needs: each column's objects and the one after them, and sysUpTime.
    probe = subprocess.run([paths.walker, "-p", str(port), "-r", "1000", "127.0.0.1"] + QUIET_COLUMNS,
                           capture_output=True, text=True)
    if probe.returncode != 0:
        fail(f"the walker's probe of {agent}: {probe.stderr.strip()}")
    fields = probe.stdout.split()
    extra["most_bindings"] = int(fields[-1])
    extra["check_bindings"] = sum(int(rows) + 1 for rows in fields[1:1 + len(QUIET_COLUMNS)]) + 1
    stop(relay_pid)
    started.remove(relay_pid)
    return cells, extra


def parallel(paths, agent, port, size, work, registry, short):
    """Checks per second with P in flight, check_quorvel over distinct state ids."""
    sub = tempfile.mkdtemp(prefix=f"{agent}-parallel-", dir=work)
    state_dir = os.path.join(sub, "state")
    os.makedirs(state_dir)
    ids = 32 if short else PARALLEL_IDS
    repeat = 1 if short else PARALLEL_REPEAT

    def drive(peer, jobs, count):
        argv = [paths.parallel, "--jobs", str(jobs), "--count", str(count), "--ids", str(ids), "--ok", OK_CODES[peer],
                "--"]
        for k, step in enumerate(commands(paths, peer, port, state_dir, state_id="p{id}")):
            argv += (["--and"] if k else []) + step
        out = subprocess.run(argv, capture_output=True, text=True, env=env_for(peer, registry))
        if out.returncode != 0:
            fail(f"{LABEL[peer]} at parallelism {jobs}: {out.stderr.strip()[:300]}")
        return {k: float(v) for k, v in (line.split() for line in out.stdout.splitlines())}

    drive("check_quorvel", 32, ids)  # every state id's first check: its baseline
    rows = []
    for jobs in PARALLEL:
        count = jobs * (1 if short else PARALLEL_WAVES)
        figures = {peer: [] for peer in PEERS}
        for _ in range(repeat):
            for peer in PEERS:
                figures[peer].append(drive(peer, jobs, count))
        for peer in PEERS:
            f = figures[peer]
            rows.append(dict(agent=agent, size=size, jobs=jobs, peer=peer, checks=count, repeat=repeat,
                             per_second=median([x["per_second"] for x in f]),
                             cpu_per_check_ms=median([(x["user_s"] + x["system_s"]) / x["checks"] * 1000 for x in f])))
        log(f"{agent:7} {size:6} parallel {jobs:2}: " + ", ".join(
            f"{LABEL[r['peer']]} {r['per_second']:.0f}/s" for r in rows if r["jobs"] == jobs))
    return rows


def cache_reload(port):
    """snmpd keeps its interface table 3 s: one Get after it expired against one right after."""
    def timed_get():
        begin = time.monotonic()
        if snmpget(port, IF_OPER_STATUS + ".1", timeout="60").returncode != 0:
            fail("snmpd did not answer the cache probe")
        return time.monotonic() - begin
    time.sleep(3.5)
    cold = timed_get()
    warm = timed_get()
    return cold, warm


def inside(paths, size, result, short, snmpd):
    """One table size, every agent: what the outer runner gathers into the tables."""
    work = tempfile.mkdtemp(prefix=f"quorvel-side-{size}-")
    os.chmod(work, 0o755)  # snmpsim runs as nobody when started by root
    out = dict(size=size, cells=[], extras=[], parallel=[], snmpd={})
    try:
        if snmpd:
            subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        registry = os.path.join(work, "registry")
        reg = subprocess.run([paths.host, "register", "--registry", registry, paths.library], capture_output=True,
                             text=True)
        if reg.returncode != 0:
            fail(f"quorvel-host register failed: {reg.stdout}{reg.stderr}")
        repeats = (1, 1) if short else REPEATS[size]

        data = os.path.join(work, f"side{size}.snmprec")
        fixture(size, data)
        pid, port = start_snmpsim(data, work)
        cells, extra = measure_agent(paths, "snmpsim", port, size, repeats, work, registry)
        out["cells"] += cells
        out["extras"].append(extra)
        if size == 25:
            out["parallel"] += parallel(paths, "snmpsim", port, size, work, registry, short)
        stop(pid)
        started.remove(pid)

        if snmpd:
            links_s = make_interfaces(size, work)
            pid, start_s = start_snmpd(work, size)
            cold, warm = cache_reload(SNMPD_PORT)
            out["snmpd"] = dict(links_s=links_s, start_s=start_s, reload_get_s=cold, warm_get_s=warm)
            log(f"snmpd   {size:6}: {size} interfaces made in {links_s:.1f} s, snmpd answering after {start_s:.1f} s; "
                f"a Get after the interface cache expired {cold * 1000:.0f} ms, right after {warm * 1000:.1f} ms")
            cells, extra = measure_agent(paths, "snmpd", SNMPD_PORT, size, repeats, work, registry)
            out["cells"] += cells
            out["extras"].append(extra)
            if size == 25:
                out["parallel"] += parallel(paths, "snmpd", SNMPD_PORT, size, work, registry, short)
        with open(result, "w") as f:
            json.dump(out, f)
    finally:
        stop_all()
        shutil.rmtree(work, ignore_errors=True)


# --- The outer runner and its tables ------------------------------------------------------------------

def run(build, out, short, write_docs, machine_line):
    """Every table size, each in its own namespace (as root); the tables; docs/performance.md's
    side-by-side sections unless short or told not to. Returns the markdown sections."""
    paths = Paths(build)
    for p in paths.programs():
        if not os.path.exists(p):
            fail(f"missing {p} (scripts/setup installs the packages; bench/run builds the rest)")
    root = os.geteuid() == 0 and os.path.exists(SNMPD) and shutil.which("unshare") and shutil.which("ip")
    if not root:
        log("side by side: snmpd needs root and a network namespace; snmpsim alone, on 127.0.0.1")
    sizes = SHORT_SIZES if short else SIZES
    results = []
    begin = time.monotonic()
    for size in sizes:
        result = os.path.join(out, f"side-by-side-{size}.json")
        argv = [sys.executable, os.path.abspath(__file__), "inside", "--size", str(size), "--build", build,
                "--result", result] + (["--short"] if short else []) + ([] if root else ["--no-snmpd"])
        if root:
            argv = ["unshare", "--net"] + argv
        process = subprocess.Popen(argv)
        started.append(process.pid)
        code = process.wait()
        started.remove(process.pid)
        if code != 0:
            fail(f"the side by side of {size} interfaces failed (exit {code})")
        with open(result) as f:
            results.append(json.load(f))
    minutes = (time.monotonic() - begin) / 60
    log(f"side by side: {minutes:.1f} minutes")
    with open(os.path.join(out, "side-by-side-run.json"), "w") as f:
        json.dump(dict(sizes=sizes, machine=machine_line, minutes=minutes, short=short,
                       load=open("/proc/loadavg").read().split()[:3]), f)
    return render(out, write_docs)


def render(out, write_docs):
    """The tables from the figures a run left in `out`; with write_docs, into docs/performance.md."""
    with open(os.path.join(out, "side-by-side-run.json")) as f:
        info = json.load(f)
    results = []
    for size in info["sizes"]:
        with open(os.path.join(out, f"side-by-side-{size}.json")) as f:
            results.append(json.load(f))
    sections = write(results, out, info)
    if write_docs:
        shutil.copy(os.path.join(out, "side-by-side.csv"), os.path.join(ROOT, "docs/performance-side-by-side.csv"))
        update_sections(os.path.join(ROOT, "docs/performance.md"), sections)
    return sections


def fmt_s(x):
    return f"{x:.3f} s" if x < 10 else f"{x:.1f} s"


def fmt_ratio(x):
    return f"{x:.2f}" if x < 10 else f"{x:.1f}"


def write(results, out, info):
    machine_line, minutes, short = info["machine"], info["minutes"], info["short"]
    cells = [c for r in results for c in r["cells"]]
    extras = [e for r in results for e in r["extras"]]
    par = [p for r in results for p in r["parallel"]]
    snmpd = {r["size"]: r["snmpd"] for r in results if r["snmpd"]}
    with open(os.path.join(out, "side-by-side.csv"), "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=list(cells[0].keys()))
        w.writeheader()
        w.writerows(cells)
    with open(os.path.join(out, "side-by-side-parallel.csv"), "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=list(par[0].keys()))
        w.writeheader()
        w.writerows(par)
    at = {(c["agent"], c["size"], c["rtt"], c["peer"]): c for c in cells}
    agents = [a for a in ("snmpsim", "snmpd") if any(c["agent"] == a for c in cells)]
    sizes = sorted({c["size"] for c in cells})
    header = " | ".join(LABEL[p] for p in PEERS)
    rule = "|---" * (len(PEERS) + 3) + "|"

    machine = (f"{machine_line} Load average at the end {', '.join(info['load'])}. The side by side took "
               f"{minutes:.0f} minutes{' (short mode)' if short else ''}.")

    lines = [f"| agent | round trip | interfaces | {header} |", rule]
    for a in agents:
        for rtt in ("loopback", "10 ms"):
            for s in sizes:
                q = at[(a, s, rtt, "check_quorvel")]["wall_s"]
                row = [f"{fmt_s(q)} (1)"]
                for p in PEERS[1:]:
                    t = at[(a, s, rtt, p)]["wall_s"]
                    row.append(f"{fmt_s(t)} ({fmt_ratio(t / q)})")
                lines.append(f"| {a} | {rtt} | {s:,} | " + " | ".join(row) + " |")
    timing = "\n".join(lines)

    lines = [f"| agent | interfaces | {header} | agent's most bindings an answer |", "|---" * (len(PEERS) + 3) + "|"]
    for a in agents:
        for s in sizes:
            q = at[(a, s, "10 ms", "check_quorvel")]
            cellsr = [f"{q['requests']} (manager {q['manager_requests']})"]
            for p in PEERS[1:]:
                c = at[(a, s, "10 ms", p)]
                cellsr.append(f"{c['requests']}{' (varied)' if c['requests_varied'] else ''}")
            most = next(e["most_bindings"] for e in extras if e["agent"] == a and e["size"] == s)
            lines.append(f"| {a} | {s:,} | " + " | ".join(cellsr) + f" | {most} |")
    requests = "\n".join(lines)

    lines = [f"| agent | interfaces | {header} |", "|---" * (len(PEERS) + 2) + "|"]
    for a in agents:
        for s in sizes:
            q = at[(a, s, "loopback", "check_quorvel")]
            row = [f"{q['cpu_s'] * 1000:.1f} ms (1)"]
            for p in PEERS[1:]:
                c = at[(a, s, "loopback", p)]
                row.append(f"{c['cpu_s'] * 1000:.1f} ms ({fmt_ratio(c['cpu_s'] / q['cpu_s'])})")
            lines.append(f"| {a} | {s:,} | " + " | ".join(row) + " |")
    cpu = "\n".join(lines)

    lines = [f"| agent | interfaces | {header} |", "|---" * (len(PEERS) + 2) + "|"]
    for a in agents:
        for s in sizes:
            q = at[(a, s, "loopback", "check_quorvel")]
            row = [f"{q['maxrss_kib'] / 1024:.1f} MiB (1)"]
            for p in PEERS[1:]:
                c = at[(a, s, "loopback", p)]
                row.append(f"{c['maxrss_kib'] / 1024:.1f} MiB ({fmt_ratio(c['maxrss_kib'] / q['maxrss_kib'])})")
            lines.append(f"| {a} | {s:,} | " + " | ".join(row) + " |")
    memory = "\n".join(lines)

    pat = {(p["agent"], p["jobs"], p["peer"]): p for p in par}
    lines = [f"| agent | in flight | {header} |", "|---" * (len(PEERS) + 2) + "|"]
    for a in agents:
        for jobs in PARALLEL:
            if (a, jobs, "check_quorvel") not in pat:
                continue
            q = pat[(a, jobs, "check_quorvel")]
            row = [f"{q['per_second']:.0f}/s (1), {q['cpu_per_check_ms']:.1f} ms CPU"]
            for p in PEERS[1:]:
                c = pat[(a, jobs, p)]
                row.append(f"{c['per_second']:.0f}/s ({c['per_second'] / q['per_second']:.2f}), "
                           f"{c['cpu_per_check_ms']:.1f} ms CPU")
            lines.append(f"| {a} | {jobs} | " + " | ".join(row) + " |")
    waves = 1 if short else PARALLEL_WAVES
    lines += ["", f"{waves} × as many checks as are in flight per figure"
              f"{'' if short else f', median of {PARALLEL_REPEAT} runs'}, {32 if short else PARALLEL_IDS} state ids; "
              "the rate is checks per second of wall time, the ratio that rate over check_quorvel's, and the "
              "CPU that of all the check's processes, per check."]
    parallel_md = "\n".join(lines)

    lines = ["| agent | interfaces | snmpd answering after | a Get after the interface cache expired | right after | "
             "check_quorvel with the default -t 10 over 10 ms |", "|---|---|---|---|---|---|"]
    for e in extras:
        s = snmpd.get(e["size"]) if e["agent"] == "snmpd" else None
        start = fmt_s(s["start_s"]) if s else "–"
        cold = f"{s['reload_get_s'] * 1000:.0f} ms" if s else "–"
        warm = f"{s['warm_get_s'] * 1000:.1f} ms" if s else "–"
        said = e["default_t_text"].split("|")[0].strip()
        lines.append(f"| {e['agent']} | {e['size']:,} | {start} | {cold} | {warm} | exit {e['default_t_code']} after "
                     f"{fmt_s(e['default_t_wall_s'])}: {said} |")
    agents_md = "\n".join(lines)

    baseline = dict(p32={a: pat[(a, 32, "check_quorvel")]["per_second"] for a in agents
                         if (a, 32, "check_quorvel") in pat},
                    requests={f"{a} {s}": at[(a, s, "10 ms", "check_quorvel")]["requests"]
                              for a in agents for s in sizes},
                    machine=machine_line)
    with open(os.path.join(out, "side-by-side-baseline.json"), "w") as f:
        json.dump(baseline, f, indent=1)
    goals_md = goals(at, pat, extras, agents, sizes)

    sections = {"side-machine": machine, "side-goals": goals_md, "side-time": timing, "side-requests": requests,
                "side-cpu": cpu, "side-memory": memory, "side-parallel": parallel_md, "side-agents": agents_md}
    with open(os.path.join(out, "side-by-side.md"), "w") as f:
        for title, body in sections.items():
            f.write(f"## {title}\n\n{body}\n\n")
    return sections


def goals(at, pat, extras, agents, sizes):
    """Each of the issue's goals against this run, met or missed."""
    try:
        with open(BASELINE) as f:
            base = json.load(f)
    except (OSError, ValueError):
        base = None
    rows = ["| goal | measured | verdict |", "|---|---|---|"]

    def verdict(ok):
        return "met" if ok else "missed"

    small = min(sizes)
    key = ("snmpsim", small, "loopback")
    if key + ("check_quorvel",) in at:
        q, b = at[key + ("check_quorvel",)]["wall_s"], at[key + ("bulkwalk1",)]["wall_s"]
        rows.append(f"| the quiet check of {small} interfaces ≤ 1.2 × one `snmpbulkwalk -Cr25` of ifOperStatus, "
                    f"snmpsim, loopback (issue: 1.51) | {q * 1000:.1f} ms against {b * 1000:.1f} ms: {q / b:.2f} | "
                    f"{verdict(q / b <= 1.2)} |")
    for agent, bound in (("snmpd", 1.5), ("snmpsim", 1.2)):
        k = (agent, small, "loopback")
        if k + ("check_quorvel",) not in at:
            continue
        q, w = at[k + ("check_quorvel",)]["wall_s"], at[k + ("walker",)]["wall_s"]
        rows.append(f"| the check of {small} interfaces ≤ {bound} × the minimal walker, {agent}, loopback | "
                    f"{q * 1000:.1f} ms against {w * 1000:.1f} ms: {q / w:.2f} | {verdict(q / w <= bound)} |")
    for agent in agents:
        if (agent, 32, "check_quorvel") not in pat:
            continue
        now = pat[(agent, 32, "check_quorvel")]["per_second"]
        then = (base or {}).get("p32", {}).get(agent)
        if then:
            rows.append(f"| checks per second at parallelism 32 ≥ 1.3 × the baseline, {agent} | {now:.0f}/s against "
                        f"{then:.0f}/s: {now / then:.2f} × | {verdict(now >= 1.3 * then)} |")
        else:
            rows.append(f"| checks per second at parallelism 32 ≥ 1.3 × the baseline, {agent} | {now:.0f}/s; no "
                        f"baseline recorded | – |")
    big = max(sizes)
    for e in extras:
        if e["size"] != big:
            continue
        rows.append(f"| {big:,} interfaces at the 10 ms round trip within the default `-t 10`, {e['agent']} "
                    f"(from the second check on) | exit {e['default_t_code']} after {fmt_s(e['default_t_wall_s'])} | "
                    f"{verdict(e['default_t_code'] == 0)} |")
    for agent in agents:
        over, worse, checked = [], [], 0
        for s in sizes:
            q = at[(agent, s, "10 ms", "check_quorvel")]
            e = next(e for e in extras if e["agent"] == agent and e["size"] == s)
            # Runs before the probe counted the check's bindings knew only two columns.
            bound = math.ceil(e.get("check_bindings", 2 * (s + 1)) / e["most_bindings"]) + 1
            checked += 1
            if q["requests"] > bound:
                over.append(f"{s:,}: {q['requests']} > {bound}")
            then = (base or {}).get("requests", {}).get(f"{agent} {s}")
            if then is not None and q["requests"] > then:
                worse.append(f"{s:,}: {q['requests']} > {then}")
        rows.append(f"| requests of the quiet check ≤ ⌈bindings needed ÷ the most the agent answers⌉ + 1, {agent} "
                    f"| {checked - len(over)} of {checked} sizes within{'; ' + ', '.join(over) if over else ''} | "
                    f"{verdict(not over)} |")
        if base:
            rows.append(f"| requests never more than the baseline's, {agent} | "
                        f"{'; '.join(worse) if worse else f'{checked} of {checked} sizes at or below'} | "
                        f"{verdict(not worse)} |")
    return "\n".join(rows)


def update_sections(doc, sections):
    with open(doc) as f:
        text = f.read()
    for name, body in sections.items():
        begin, end = f"<!-- bench:{name} -->", f"<!-- /bench:{name} -->"
        a, b = text.find(begin), text.find(end)
        if a < 0 or b < 0:
            fail(f"{doc} has no {begin} section")
        text = text[:a + len(begin)] + "\n" + body + "\n" + text[b:]
    with open(doc, "w") as f:
        f.write(text)


def on_signal(number, _frame):
    raise SystemExit(128 + number)


def main():
    args = sys.argv[1:]
    if len(args) == 2 and args[0] == "render":
        # The tables again from a run's figures, e.g. after recording its baseline.
        render(os.path.abspath(args[1]), write_docs=True)
        return
    if not args or args[0] != "inside":
        sys.exit(__doc__)
    opts = {}
    i = 1
    while i < len(args):
        if args[i] in ("--size", "--build", "--result") and i + 1 < len(args):
            opts[args[i]] = args[i + 1]
            i += 2
        elif args[i] in ("--short", "--no-snmpd"):
            opts[args[i]] = True
            i += 1
        else:
            sys.exit(__doc__)
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    inside(Paths(opts["--build"]), int(opts["--size"]), opts["--result"], "--short" in opts, "--no-snmpd" not in opts)


if __name__ == "__main__":
    main()
