"""The side by side: check_quorvel beside quorvel-host, check_ifstatus, check_snmp_int.pl, snmpbulkwalk and a minimal walker.

Over tables of 25 to 20,000 interfaces, on snmpsim and on Debian's snmpd, on loopback and at a
10 ms round trip: time, CPU, max RSS and requests on the wire of each, and checks per second at
parallelism 8 and 32. check_quorvel and quorvel-host are timed from the second check of each
state on (check_quorvel's memory holds the request size it learnt); their first checks are
reported apart. `bench/run --side-by-side` runs it (the full mode too; `--short` a tiny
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
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
IF = "1.3.6.1.2.1.2.2.1"
IF_INDEX, IF_ADMIN_STATUS, IF_OPER_STATUS, IF_LAST_CHANGE = IF + ".1", IF + ".7", IF + ".8", IF + ".9"
# The columns of check_quorvel's quiet check, in its order, and the scalar its first request
# carries as a non-repeater (answered by sysUpTime.0).
QUIET_COLUMNS = [IF_OPER_STATUS, IF_ADMIN_STATUS, IF_LAST_CHANGE]
SYS_UPTIME = "1.3.6.1.2.1.1.3"
# quorvel-host's: the library's one stream of ifIndex and ifOperStatus, max-repetitions 25.
HOST_COLUMNS = [IF_INDEX, IF_OPER_STATUS]
HOST_PARAMETER = "#PTYPE=ALL#ITNP=F#SVER=v2#RPS=F#COMS=public#IRG=ALL#USR=#PWD=#AUP=2#PRP=#ENP=2#DBG=F#SWPCV=1"
FIXED_SIZE = 25  # the library's max-repetitions, the tools' -Cr25, check_quorvel's first request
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

PEERS = ["check_quorvel", "quorvel_host", "check_ifstatus", "check_snmp_int", "bulkwalk1", "bulkwalk2", "bulkwalk3",
         "walker"]
LABEL = {
    "check_quorvel": "check_quorvel",
    "quorvel_host": "quorvel-host check",
    "check_ifstatus": "check_ifstatus",
    "check_snmp_int": "check_snmp_int.pl",
    "bulkwalk1": "snmpbulkwalk ifOperStatus",
    "bulkwalk2": "snmpbulkwalk ×2",
    "bulkwalk3": "snmpbulkwalk ×3",
    "walker": "minimal walker",
}
OK_CODES = {"check_quorvel": "0", "quorvel_host": "0", "check_ifstatus": "0,1,2", "check_snmp_int": "0,1,2",
            "bulkwalk1": "0", "bulkwalk2": "0", "bulkwalk3": "0", "walker": "0"}
# The peers that keep a memory: their first check of a state is not timed.
REMEMBERS = ("check_quorvel", "quorvel_host")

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
    """A switch of `rows` interfaces with the columns every peer reads (ifLastChange before sysUpTime,
    so no port bounced), then ifName, so that a walk of the last column ends on the next one's
    first object, as on a real agent."""
    lines = []
    for k in range(1, rows + 1):
        lines.append((1, k, f"{IF}.1.{k}|2|{k}"))
        lines.append((2, k, f"{IF}.2.{k}|4|Ethernet{(k - 1) // 48 + 1}/{(k - 1) % 48 + 1}"))
        lines.append((3, k, f"{IF}.3.{k}|2|6"))
        lines.append((7, k, f"{IF}.7.{k}|2|1"))
        lines.append((8, k, f"{IF}.8.{k}|2|{2 if k % 5 == 0 else 1}"))
        lines.append((9, k, f"{IF}.9.{k}|67|{1000 + k}"))
    lines.sort()
    with open(path, "w") as f:
        f.write(f"1.3.6.1.2.1.1.1.0|4|Quorvel side-by-side switch, {rows} interfaces\n")
        f.write("1.3.6.1.2.1.1.3.0|67|12345678\n")
        f.write(f"1.3.6.1.2.1.2.1.0|2|{rows}\n")
        f.write("\n".join(line for _, _, line in lines) + "\n")
        f.write("\n".join(f"1.3.6.1.2.1.31.1.1.1.1.{k}|4|Et{(k - 1) // 48 + 1}/{(k - 1) % 48 + 1}"
                          for k in range(1, rows + 1)) + "\n")


def start_snmpsim(data, work, v3=False):
    """snmpsim of the table in `data` (SNMPv2c; with `v3`, its SNMPv3 users too): its pid and port."""
    pid_file = os.path.join(work, "snmpsim.pid")
    out = subprocess.run([os.path.join(ROOT, "tests/support/run-snmpsim")] + ([] if v3 else ["--no-v3"]) +
                         [data, pid_file], capture_output=True, text=True)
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


def start_snmpd(work, size, more_conf=""):
    """Debian's snmpd of the namespace's `size` interfaces, in the foreground, read-only over
    SNMPv2c (and whatever `more_conf` adds): its pid and how long it took to answer."""
    conf = os.path.join(work, "snmpd.conf")
    with open(conf, "w") as f:
        f.write("# snmpd of the side by side: read-only, this namespace's loopback only\n"
                f"sysDescr Quorvel side-by-side snmpd, {size} interfaces\n"
                "rocommunity public 127.0.0.1\n" + more_conf +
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


def host_state(state_dir, state_id):
    """quorvel-host's state file of a state id, in a folder of its own beside check_quorvel's."""
    return os.path.join(state_dir, "host", f"{state_id}.state")


def new_host_state(path):
    os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
    with open(path, "w") as f:
        f.write(HOST_PARAMETER)
    os.chmod(path, 0o600)


def commands(paths, peer, port, state_dir, state_id="side", timeout="600", size=FIXED_SIZE):
    """The programs one run of a peer is, each as an argv, run one after the other. `size`: the
    request size check_quorvel's memory holds, which the walker then asks for too."""
    if peer == "check_quorvel":
        argv = [paths.plugin, "-H", "127.0.0.1", "-p", str(port), "-C", "public"]
        if timeout:
            argv += ["-t", timeout]
        return [argv + ["--state-dir", state_dir, "--state-id", state_id]]
    if peer == "quorvel_host":
        # No --timeout: the library's own SNMP time-out (60 s a walk) bounds it, as the tools' -t 60.
        return [[paths.host, "check", "--state", host_state(state_dir, state_id), "--port", str(port), "127.0.0.1"]]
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
        return [bulkwalk(port, oid) for oid in HOST_COLUMNS]
    if peer == "bulkwalk3":
        return [bulkwalk(port, oid) for oid in QUIET_COLUMNS]
    if peer == "walker":
        return [walker(paths, port, size)]
    raise ValueError(peer)


def walker(paths, port, size, columns=QUIET_COLUMNS, scalar=SYS_UPTIME, timeout="60"):
    """The minimal walker sending check_quorvel's quiet check's requests at `size`."""
    return ([paths.walker, "-p", str(port), "-c", "public", "-r", str(size), "-t", timeout] +
            (["-n", scalar] if scalar else []) + ["127.0.0.1"] + columns)


def env_for(peer, registry):
    env = dict(os.environ, QUORVEL_REGISTRY=registry)
    for key in ("QUORVEL_SNMP_MAX_REPETITIONS", "QUORVEL_TRACE", "QUORVEL_SNMP_REQUEST_REPORT", "QUORVEL_SNMP_PORT"):
        env.pop(key, None)
    if peer.startswith("bulkwalk"):
        env.update(TOOL_ENV)
    if peer == "quorvel_host":
        env["QUORVEL_TRACE"] = "/dev/null"  # its trace lines would go to syslog
    return env


def judge(peer, size, code, text):
    """Why a run of a peer did not do its work, or None."""
    if str(code) not in OK_CODES[peer].split(","):
        return f"exited {code}"
    if peer == "check_quorvel" and not text.startswith(f"PORTS OK - {size} interfaces"):
        return "no quiet OK of every interface"
    if peer == "quorvel_host" and not text.startswith(f"{size} interfaces"):
        return "no quiet result of every interface"
    if peer == "check_ifstatus" and "interfaces up:" not in text:
        return "no interface count"
    if peer == "check_snmp_int" and text.count(":") < size:
        return "fewer interfaces than the table has"
    if peer == "walker" and not text.startswith(f"rows {size} {size} {size} requests"):
        return "not every row of the three columns"
    return None


class Measure:
    def __init__(self, paths, work, registry):
        self.p = paths
        self.work = work
        self.registry = registry
        self.report = os.path.join(work, "rusage")
        self.output = os.path.join(work, "output")

    def once(self, peer, port, size, state_dir, timeout="600", request_report=None, check=True, reps=FIXED_SIZE,
             state_id="side"):
        """One run of a peer through quorvel-bench-peak-rss: wall, CPU, max RSS (the largest of its
        programs), its first output's text and exit code."""
        total = dict(wall_s=0.0, user_s=0.0, system_s=0.0, maxrss_kib=0)
        text, code = "", 0
        env = env_for(peer, self.registry)
        if request_report:
            env["QUORVEL_SNMP_REQUEST_REPORT"] = request_report
        for argv in commands(self.p, peer, port, state_dir, state_id=state_id, timeout=timeout, size=reps):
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


def learnt_size(state_dir):
    """The request size check_quorvel's memory holds ("@@PREP" of its state files in the folder),
    and whether every state there holds the same; 25 when none holds one."""
    sizes = []
    for name in sorted(os.listdir(state_dir)):
        if name.endswith(".state"):
            with open(os.path.join(state_dir, name), errors="replace") as f:
                found = re.search(r"#@@PREP=(\d+)", f.read(), re.IGNORECASE)
            if found:
                sizes.append(int(found.group(1)))
    if not sizes:
        return FIXED_SIZE, True
    return statistics.mode(sizes), len(set(sizes)) == 1


def measure_agent(paths, agent, port, size, repeats, work, registry):
    """Every peer over the agent, on loopback and through the 10 ms relay, in turns; the requests of
    each run through the relay, by its counter (and check_quorvel's by its manager's too)."""
    sub = tempfile.mkdtemp(prefix=f"{agent}-", dir=work)
    os.chmod(sub, 0o755)
    counts = os.path.join(sub, "relay.counts")
    relay_pid, relay = start_relay(paths, port, RELAY_HOLD_MS, counts)
    m = Measure(paths, sub, registry)
    report = os.path.join(sub, "requests.log")
    extra = dict(agent=agent, size=size)
    # A state folder per round trip: check_quorvel's state is the port's, and its learnt size is
    # read back from the one file there.
    state_dirs = {}
    for rtt, p in (("loopback", port), ("10 ms", relay)):
        state_dirs[rtt] = os.path.join(sub, "state-" + rtt.replace(" ", ""))
        os.makedirs(state_dirs[rtt])
        new_host_state(host_state(state_dirs[rtt], "side"))
        # Each state's first check takes the baseline (and check_quorvel's reads the names too);
        # check_quorvel's, with the default -t 10, is the one an engine would see first.
        before = read_counts(counts)[0]
        first = m.once("check_quorvel", p, size, state_dirs[rtt], timeout=None, request_report=report, check=False)
        key = "first" if rtt == "10 ms" else "first_loopback"
        extra.update({f"{key}_code": first["code"], f"{key}_wall_s": first["wall_s"],
                      f"{key}_manager_requests": manager_requests(report),
                      f"{key}_text": first["text"].splitlines()[0][:120] if first["text"] else ""})
        if rtt == "10 ms":
            extra["first_requests"] = read_counts(counts)[0] - before
        if first["code"] != 0:
            # It left no baseline: one with time enough does.
            again = m.once("check_quorvel", p, size, state_dirs[rtt], check=False)
            if again["code"] != 0:
                fail(f"check_quorvel's first check on {agent} {size}: {again['text'].strip()[:300]}")
        m.once("quorvel_host", p, size, state_dirs[rtt])
    cells = []
    for rtt, p, n in (("loopback", port, repeats[0]), ("10 ms", relay, repeats[1])):
        reps, same = learnt_size(state_dirs[rtt])
        if not same:
            fail(f"check_quorvel's states of {agent} {size} hold different request sizes")
        extra[f"reps_{'10ms' if rtt == '10 ms' else 'loopback'}"] = reps
        runs = {peer: [] for peer in PEERS}
        wire = {peer: [] for peer in PEERS}
        manager = ""
        for rep in range(n):
            for peer in PEERS:
                before = read_counts(counts)[0]
                counted = rtt == "10 ms" and rep == 0 and peer == "check_quorvel"
                runs[peer].append(m.once(peer, p, size, state_dirs[rtt], request_report=report if counted else None,
                                         reps=reps))
                wire[peer].append(read_counts(counts)[0] - before)
                if counted:
                    manager = manager_requests(report)
        after, same = learnt_size(state_dirs[rtt])
        if after != reps or not same:
            log(f"{agent} {size} {rtt}: check_quorvel's learnt size moved from {reps} to {after} while timed")
        extra[f"reps_after_{'10ms' if rtt == '10 ms' else 'loopback'}"] = after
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
            + f" (check_quorvel {q['wall_s']:.3f} s, learnt size {reps})")

    # The check as shipped, with the default -t 10, over the 10 ms round trip, from its memory: it
    # may split its stream where one would take more than half the time.
    before = read_counts(counts)[0]
    default = m.once("check_quorvel", relay, size, state_dirs["10 ms"], timeout=None, request_report=report,
                     check=False)
    extra.update(default_t_code=default["code"], default_t_wall_s=default["wall_s"],
                 default_t_requests=read_counts(counts)[0] - before, default_t_manager_requests=manager_requests(report),
                 default_t_text=default["text"].splitlines()[0][:120] if default["text"] else "")
    # The most bindings the agent puts in one answer to the quiet check's request, and the
    # bindings that check needs: each column's objects and the one after them, and sysUpTime.
    probe = subprocess.run(walker(paths, port, 1000), capture_output=True, text=True)
    if probe.returncode != 0:
        fail(f"the walker's probe of {agent}: {probe.stderr.strip()}")
    fields = probe.stdout.split()
    extra["most_bindings"] = int(fields[-1])
    extra["check_bindings"] = sum(int(rows) + 1 for rows in fields[1:1 + len(QUIET_COLUMNS)]) + 1
    # The same request at the fixed size 25: what the quiet check would make without its memory.
    fixed = subprocess.run(walker(paths, port, FIXED_SIZE), capture_output=True, text=True)
    if fixed.returncode != 0:
        fail(f"the walker at {FIXED_SIZE} on {agent}: {fixed.stderr.strip()}")
    extra["fixed_requests"] = int(fixed.stdout.split()[-3])
    stop(relay_pid)
    started.remove(relay_pid)
    return cells, extra


def parallel(paths, agent, port, size, work, registry, short):
    """Checks per second with P in flight, check_quorvel and quorvel-host over distinct state ids."""
    sub = tempfile.mkdtemp(prefix=f"{agent}-parallel-", dir=work)
    state_dir = os.path.join(sub, "state")
    os.makedirs(state_dir)
    ids = 32 if short else PARALLEL_IDS
    repeat = 1 if short else PARALLEL_REPEAT
    for k in range(ids):
        new_host_state(host_state(state_dir, f"p{k}"))
    reps = FIXED_SIZE

    def drive(peer, jobs, count):
        argv = [paths.parallel, "--jobs", str(jobs), "--count", str(count), "--ids", str(ids), "--ok", OK_CODES[peer],
                "--"]
        for k, step in enumerate(commands(paths, peer, port, state_dir, state_id="p{id}", size=reps)):
            argv += (["--and"] if k else []) + step
        out = subprocess.run(argv, capture_output=True, text=True, env=env_for(peer, registry))
        if out.returncode != 0:
            fail(f"{LABEL[peer]} at parallelism {jobs}: {out.stderr.strip()[:300]}")
        return {k: float(v) for k, v in (line.split() for line in out.stdout.splitlines())}

    # Every state id's first check, untimed: its baseline, and check_quorvel's learnt size.
    for peer in REMEMBERS:
        drive(peer, 32, ids)
    reps, same = learnt_size(state_dir)
    if not same:
        fail(f"check_quorvel's {ids} states of {agent} hold different request sizes")
    rows = []
    for jobs in PARALLEL:
        count = jobs * (1 if short else PARALLEL_WAVES)
        figures = {peer: [] for peer in PEERS}
        for _ in range(repeat):
            for peer in PEERS:
                figures[peer].append(drive(peer, jobs, count))
        for peer in PEERS:
            f = figures[peer]
            rows.append(dict(agent=agent, size=size, jobs=jobs, peer=peer, checks=count, repeat=repeat, reps=reps,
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
    loads = [load_average()]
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
        loads.append(load_average())
    minutes = (time.monotonic() - begin) / 60
    log(f"side by side: {minutes:.1f} minutes")
    with open(os.path.join(out, "side-by-side-run.json"), "w") as f:
        json.dump(dict(sizes=sizes, machine=machine_line, minutes=minutes, short=short, load=loads[-1],
                       loads=loads), f)
    return render(out, write_docs)


def load_average():
    with open("/proc/loadavg") as f:
        return f.read().split()[:3]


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


def plural(n, word="request"):
    return f"{n} {word}" if n == 1 else f"{n} {word}s"


def fmt_ratio(x):
    return f"{x:.2f}" if x < 10 else f"{x:.1f}"


# quorvel-host's 200-interface check at 10 ms before the side by side had it: bench/run --stream at
# fb67261 (two snmpbulkwalk runs of its columns, 9 of each, medians).
STREAM_BEFORE = {"snmpsim": "9 requests, 212 ms against 326 ms: 0.65 (`--stream` run)",
                 "snmpd": "9 requests, 114 ms against 215 ms: 0.53 (`--stream` run)"}


def fmt_ms(x):
    return f"{x * 1000:.1f} ms" if x < 1 else fmt_s(x)


def load_baseline():
    try:
        with open(BASELINE) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def write(results, out, info):
    machine_line, minutes, short = info["machine"], info["minutes"], info["short"]
    cells = [c for r in results for c in r["cells"]]
    extras = [e for r in results for e in r["extras"]]
    par = [p for r in results for p in r["parallel"]]
    snmpd = {r["size"]: r["snmpd"] for r in results if r["snmpd"]}
    base = load_baseline()
    then = base.get("cells", {})
    with open(os.path.join(out, "side-by-side.csv"), "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=list(cells[0].keys()))
        w.writeheader()
        w.writerows(cells)
    with open(os.path.join(out, "side-by-side-parallel.csv"), "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=list(par[0].keys()))
        w.writeheader()
        w.writerows(par)
    with open(os.path.join(out, "side-by-side-extras.csv"), "w", newline="") as f:
        keys = sorted({k for e in extras for k in e})
        w = csv.DictWriter(f, fieldnames=keys)
        w.writeheader()
        w.writerows(extras)
    at = {(c["agent"], c["size"], c["rtt"], c["peer"]): c for c in cells}
    ex = {(e["agent"], e["size"]): e for e in extras}
    agents = [a for a in ("snmpsim", "snmpd") if any(c["agent"] == a for c in cells)]
    sizes = sorted({c["size"] for c in cells})
    header = " | ".join(LABEL[p] for p in PEERS)

    def before(a, s, rtt, peer="check_quorvel", key="wall_s"):
        c = then.get(f"{a} {s} {rtt} {peer}")
        return c.get(key) if c else None

    loads = info.get("loads") or [info["load"]]
    machine = (f"{machine_line} Load average (1, 5, 15 minutes) at the start {', '.join(loads[0])}, at the end "
               f"{', '.join(loads[-1])}, at most {max(float(l[0]) for l in loads):.2f} (1 minute) between table sizes. "
               f"The side by side took {minutes:.0f} minutes{' (short mode)' if short else ''}.")

    lines = [f"| agent | round trip | interfaces | check_quorvel before | {header} |", "|---" * (len(PEERS) + 4) + "|"]
    for a in agents:
        for rtt in ("loopback", "10 ms"):
            for s in sizes:
                q = at[(a, s, rtt, "check_quorvel")]["wall_s"]
                b = before(a, s, rtt)
                row = [fmt_s(b) if b else "–", f"{fmt_s(q)} (1)"]
                for p in PEERS[1:]:
                    t = at[(a, s, rtt, p)]["wall_s"]
                    row.append(f"{fmt_s(t)} ({fmt_ratio(t / q)})")
                lines.append(f"| {a} | {rtt} | {s:,} | " + " | ".join(row) + " |")
    timing = "\n".join(lines)

    lines = [f"| agent | interfaces | check_quorvel before | {header} | check_quorvel's first check | the quiet "
             "request at the fixed size 25 | bound ⌈bindings ÷ most⌉ + 1 | agent's most bindings an answer | "
             "check_quorvel's learnt size |", "|---" * (len(PEERS) + 8) + "|"]
    for a in agents:
        for s in sizes:
            q = at[(a, s, "10 ms", "check_quorvel")]
            e = ex[(a, s)]
            b = before(a, s, "10 ms", key="requests")
            cellsr = [str(b) if b is not None else "–", f"{q['requests']} (manager {q['manager_requests']})"]
            for p in PEERS[1:]:
                c = at[(a, s, "10 ms", p)]
                cellsr.append(f"{c['requests']}{' (varied)' if c['requests_varied'] else ''}")
            reps = e["reps_10ms"] if e["reps_after_10ms"] == e["reps_10ms"] else f"{e['reps_10ms']} → {e['reps_after_10ms']}"
            lines.append(f"| {a} | {s:,} | " + " | ".join(cellsr) +
                         f" | {e['first_requests']} | {e['fixed_requests']} | {bound(e)} | {e['most_bindings']} | "
                         f"{reps} |")
    requests = "\n".join(lines)

    lines = ["| agent | round trip | interfaces | requests: check_quorvel | snmpbulkwalk ×3 | minimal walker | "
             "time: check_quorvel | snmpbulkwalk ×3 | minimal walker | check_quorvel ÷ snmpbulkwalk ×3 | "
             "check_quorvel ÷ minimal walker |", "|---" * 11 + "|"]
    for a in agents:
        for rtt in ("loopback", "10 ms"):
            for s in sizes:
                q, b3, w = (at[(a, s, rtt, p)] for p in ("check_quorvel", "bulkwalk3", "walker"))
                r = [at[(a, s, "10 ms", p)]["requests"] for p in ("check_quorvel", "bulkwalk3", "walker")]
                lines.append(f"| {a} | {rtt} | {s:,} | {r[0]} | {r[1]} | {r[2]} | {fmt_ms(q['wall_s'])} | "
                             f"{fmt_ms(b3['wall_s'])} | {fmt_ms(w['wall_s'])} | {q['wall_s'] / b3['wall_s']:.2f} | "
                             f"{q['wall_s'] / w['wall_s']:.2f} |")
    quiet = "\n".join(lines)

    lines = ["| agent | round trip | interfaces | requests: quorvel-host check | snmpbulkwalk ×2 | time: quorvel-host "
             "check | snmpbulkwalk ×2 | quorvel-host ÷ snmpbulkwalk ×2 |", "|---" * 8 + "|"]
    for a in agents:
        for rtt in ("loopback", "10 ms"):
            for s in sizes:
                h, b2 = at[(a, s, rtt, "quorvel_host")], at[(a, s, rtt, "bulkwalk2")]
                r = [at[(a, s, "10 ms", p)]["requests"] for p in ("quorvel_host", "bulkwalk2")]
                lines.append(f"| {a} | {rtt} | {s:,} | {r[0]} | {r[1]} | {fmt_ms(h['wall_s'])} | {fmt_ms(b2['wall_s'])} | "
                             f"{h['wall_s'] / b2['wall_s']:.2f} |")
    host = "\n".join(lines)

    def loopback_table(key, show):
        """Each peer's `key` on loopback beside check_quorvel's, shown by `show`, with its ratio."""
        rows = [f"| agent | interfaces | check_quorvel before | {header} |", "|---" * (len(PEERS) + 3) + "|"]
        for a in agents:
            for s in sizes:
                q = at[(a, s, "loopback", "check_quorvel")]
                b = before(a, s, "loopback", key=key)
                row = [show(b) if b else "–", f"{show(q[key])} (1)"]
                for p in PEERS[1:]:
                    c = at[(a, s, "loopback", p)]
                    row.append(f"{show(c[key])} ({fmt_ratio(c[key] / q[key])})")
                rows.append(f"| {a} | {s:,} | " + " | ".join(row) + " |")
        return "\n".join(rows)

    cpu = loopback_table("cpu_s", lambda v: f"{v * 1000:.1f} ms")
    memory = loopback_table("maxrss_kib", lambda v: f"{v / 1024:.1f} MiB")

    pat = {(p["agent"], p["jobs"], p["peer"]): p for p in par}
    lines = [f"| agent | in flight | check_quorvel before | {header} |", "|---" * (len(PEERS) + 3) + "|"]
    for a in agents:
        for jobs in PARALLEL:
            if (a, jobs, "check_quorvel") not in pat:
                continue
            q = pat[(a, jobs, "check_quorvel")]
            b = base.get(f"p{jobs}", {}).get(a)
            row = [f"{b:.0f}/s" if b else "–", f"{q['per_second']:.0f}/s (1), {q['cpu_per_check_ms']:.1f} ms CPU"]
            for p in PEERS[1:]:
                c = pat[(a, jobs, p)]
                row.append(f"{c['per_second']:.0f}/s ({c['per_second'] / q['per_second']:.2f}), "
                           f"{c['cpu_per_check_ms']:.1f} ms CPU")
            lines.append(f"| {a} | {jobs} | " + " | ".join(row) + " |")
    waves = 1 if short else PARALLEL_WAVES
    lines += ["", f"{waves} × as many checks as are in flight per figure"
              f"{'' if short else f', median of {PARALLEL_REPEAT} runs'}, {32 if short else PARALLEL_IDS} state ids, "
              "each past its first check; the rate is checks per second of wall time, the ratio that rate over "
              "check_quorvel's, and the CPU that of all the check's processes, per check. The walker asks for "
              "check_quorvel's learnt size (" + ", ".join(f"{a} {pat[(a, PARALLEL[0], 'walker')]['reps']}"
                                                           for a in agents if (a, PARALLEL[0], 'walker') in pat) + ")."]
    parallel_md = "\n".join(lines)

    def outcome(code, wall, requests, text=None):
        said = f": {text.split('|')[0].strip()}" if text is not None and code != 0 else ""
        return f"exit {code} after {fmt_s(wall)}" + (f", {plural(requests)}" if requests is not None else "") + said

    lines = ["| agent | interfaces | snmpd answering after | a Get after the interface cache expired | right after | "
             "check_quorvel's first check, default -t 10, loopback | its first check, default -t 10, 10 ms | "
             "from the second check on, default -t 10, 10 ms | before, from the second check on |",
             "|---|---|---|---|---|---|---|---|---|"]
    for e in extras:
        s = snmpd.get(e["size"]) if e["agent"] == "snmpd" else None
        start = fmt_s(s["start_s"]) if s else "–"
        cold = f"{s['reload_get_s'] * 1000:.0f} ms" if s else "–"
        warm = f"{s['warm_get_s'] * 1000:.1f} ms" if s else "–"
        b = base.get("default_t", {}).get(f"{e['agent']} {e['size']}")
        lines.append(f"| {e['agent']} | {e['size']:,} | {start} | {cold} | {warm} | "
                     f"{outcome(e['first_loopback_code'], e['first_loopback_wall_s'], e['first_loopback_manager_requests'], e['first_loopback_text'])} | "
                     f"{outcome(e['first_code'], e['first_wall_s'], e['first_requests'], e['first_text'])} | "
                     f"{outcome(e['default_t_code'], e['default_t_wall_s'], e['default_t_requests'], e['default_t_text'])} | "
                     f"{outcome(b['code'], b['wall_s'], None) if b else '–'} |")
    lines += ["", "Requests of the first checks: on loopback by check_quorvel's own counter, at 10 ms on the "
              "relay's; a first check reads the names (ifName, ifDescr, ifAlias, ifType) as well."]
    agents_md = "\n".join(lines)

    record = dict(machine=machine_line,
                  p32={a: pat[(a, 32, "check_quorvel")]["per_second"] for a in agents if (a, 32, "check_quorvel") in pat},
                  p8={a: pat[(a, 8, "check_quorvel")]["per_second"] for a in agents if (a, 8, "check_quorvel") in pat},
                  requests={f"{a} {s}": at[(a, s, "10 ms", "check_quorvel")]["requests"] for a in agents for s in sizes},
                  default_t={f"{e['agent']} {e['size']}": dict(code=e["default_t_code"], wall_s=e["default_t_wall_s"])
                             for e in extras},
                  cells={f"{c['agent']} {c['size']} {c['rtt']} {c['peer']}":
                         dict(wall_s=c["wall_s"], cpu_s=c["cpu_s"], maxrss_kib=c["maxrss_kib"],
                              requests=c["requests"] if c["requests"] != "" else None) for c in cells})
    with open(os.path.join(out, "side-by-side-baseline.json"), "w") as f:
        json.dump(record, f, indent=1)
    goals_md = goals(at, pat, ex, agents, sizes, base)

    sections = {"side-machine": machine, "side-goals": goals_md, "side-time": timing, "side-requests": requests,
                "side-quiet": quiet, "side-host": host, "side-cpu": cpu, "side-memory": memory,
                "side-parallel": parallel_md, "side-agents": agents_md}
    with open(os.path.join(out, "side-by-side.md"), "w") as f:
        for title, body in sections.items():
            f.write(f"## {title}\n\n{body}\n\n")
    return sections


def bound(e):
    """The requests the quiet check needs at most: its bindings over the agent's most an answer, and one."""
    return math.ceil(e["check_bindings"] / e["most_bindings"]) + 1


def goals(at, pat, ex, agents, sizes, base):
    """Each goal against this run, beside the baseline run's figure, met or missed."""
    then = base.get("cells", {})
    rows = ["| goal | before (baseline run) | after (this run) | verdict |", "|---|---|---|---|"]

    def verdict(ok):
        return "met" if ok else "missed"

    def was(a, s, rtt, peer):
        c = then.get(f"{a} {s} {rtt} {peer}")
        return c["wall_s"] if c else None

    small = min(sizes)
    # The small switch's goals: check_quorvel's time over a peer's, the same table, on loopback.
    ratio_goals = (
        ("snmpsim", "bulkwalk1", 1.2, "the quiet check of {n} interfaces ≤ 1.2 × one `snmpbulkwalk -Cr25` of "
         "ifOperStatus, snmpsim, loopback", "the issue: 1.51"),
        ("snmpd", "walker", 1.5, "the check of {n} interfaces ≤ 1.5 × the minimal walker of its requests, snmpd, "
         "loopback", "both of two columns"),
        ("snmpsim", "walker", 1.2, "the check of {n} interfaces ≤ 1.2 × the minimal walker of its requests, snmpsim, "
         "loopback", "both of two columns"),
    )
    for agent, peer, limit, goal, then_note in ratio_goals:
        k = (agent, small, "loopback")
        if k + ("check_quorvel",) not in at:
            continue
        q, p = at[k + ("check_quorvel",)]["wall_s"], at[k + (peer,)]["wall_s"]
        q0, p0 = was(*k, "check_quorvel"), was(*k, peer)
        before = f"{q0 * 1000:.1f} ms against {p0 * 1000:.1f} ms: {q0 / p0:.2f} ({then_note})" if q0 else "–"
        rows.append(f"| {goal.format(n=small)} | {before} | "
                    f"{q * 1000:.1f} ms against {p * 1000:.1f} ms: {q / p:.2f} | {verdict(q / p <= limit)} |")
    for agent in agents:
        if (agent, 32, "check_quorvel") not in pat:
            continue
        now = pat[(agent, 32, "check_quorvel")]["per_second"]
        before = base.get("p32", {}).get(agent)
        after = f"{now:.0f}/s: {now / before:.2f} ×" if before else f"{now:.0f}/s"
        rows.append(f"| checks per second at parallelism 32 ≥ 1.3 × the baseline's, {agent} | "
                    f"{f'{before:.0f}/s' if before else '–'} | {after} | {verdict(now >= 1.3 * before) if before else '–'} |")
    big = max(sizes)
    for agent in agents:
        e = ex.get((agent, big))
        if not e:
            continue
        b = base.get("default_t", {}).get(f"{agent} {big}")
        before = f"exit {b['code']} after {fmt_s(b['wall_s'])}" if b else "–"
        rows.append(f"| {big:,} interfaces at the 10 ms round trip within the default `-t 10`, from the second check "
                    f"on, {agent} | {before} | "
                    f"exit {e['default_t_code']} after {fmt_s(e['default_t_wall_s'])}, {plural(e['default_t_requests'])} "
                    f"(the first check: exit {e['first_code']} after {fmt_s(e['first_wall_s'])}, "
                    f"{plural(e['first_requests'])}) | {verdict(e['default_t_code'] == 0)} |")
    for agent in agents:
        over, within, above_fixed, fixed_text = [], [], [], []
        for s in sizes:
            q = at[(agent, s, "10 ms", "check_quorvel")]
            e = ex[(agent, s)]
            limit = bound(e)
            (over if q["requests"] > limit else within).append(f"{s:,}: {q['requests']} of {limit}")
            fixed_text.append(f"{s:,}: {q['requests']} against {e['fixed_requests']}")
            if q["requests"] > e["fixed_requests"]:
                above_fixed.append(s)
        then_requests = base.get("requests", {})
        before = ", ".join(f"{s:,}: {then_requests[f'{agent} {s}']}" for s in sizes if f"{agent} {s}" in then_requests)
        rows.append(f"| requests of the quiet check ≤ ⌈bindings it needs ÷ the most the agent answers⌉ + 1, from the "
                    f"second check on, {agent} | {before or '–'} (two columns) | {'; '.join(over + within)} | "
                    f"{verdict(not over)} |")
        rows.append(f"| never more requests than the fixed-25 stream of the same columns (the walker at 25), {agent} | – | "
                    f"{'; '.join(fixed_text)} | {verdict(not above_fixed)} |")
    for agent in agents:
        parts = []
        for rtt in ("loopback", "10 ms"):
            ratios = [at[(agent, s, rtt, "check_quorvel")]["wall_s"] / at[(agent, s, rtt, "bulkwalk3")]["wall_s"]
                      for s in sizes]
            parts.append(f"{rtt} {min(ratios):.2f} to {max(ratios):.2f}" if len(ratios) > 1 else f"{rtt} {ratios[0]:.2f}")
        span = f"{sizes[0]:,} to {sizes[-1]:,}" if len(sizes) > 1 else f"{sizes[0]:,}"
        rows.append(f"| the quiet check (three columns and sysUpTime) beside snmpbulkwalk ×3 of the same columns, "
                    f"{agent}, {span} interfaces | – | check ÷ snmpbulkwalk ×3: "
                    f"{'; '.join(parts)} (the table below) | reported |")
    host_size = 200 if 200 in sizes else max(sizes)
    for agent in agents:
        k = (agent, host_size, "10 ms")
        h, b2 = at[k + ("quorvel_host",)], at[k + ("bulkwalk2",)]
        expect = math.ceil((host_size + 1) / FIXED_SIZE)
        ratio = h["wall_s"] / b2["wall_s"]
        rows.append(f"| quorvel-host check of {host_size:,} interfaces, 10 ms: {expect} requests, and ≤ 0.75 × two "
                    f"snmpbulkwalk runs of its columns, {agent} | {STREAM_BEFORE.get(agent, '–')} | {h['requests']} "
                    f"requests, {h['wall_s'] * 1000:.0f} ms against {b2['wall_s'] * 1000:.0f} ms ({b2['requests']} "
                    f"requests): {ratio:.2f} | {verdict(h['requests'] == expect and ratio <= 0.75)} |")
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
