#!/usr/bin/python3
"""What the engine suites share: quorvel installed into a world-readable temporary root, a
simulated switch, certificates, an Icinga 2 daemon driven through its REST API, a Nagios 4
daemon driven through its command file, the examples of docs/monitoring-engines.md, Debian's stock
engine configuration and a notification command that records what it was called for.

The installation is made once for all suites of a test run (ctest's fixture "engines" runs
`engine_support.py install SOURCE BUILD` first and `engine_support.py remove BUILD` last); a suite
run by hand makes it when there is none. Every daemon is stopped by its pid.
"""
import fcntl
import collections
import concurrent.futures
import grp
import hashlib
import http.client
import json
import os
import pwd
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

IN_CI = os.environ.get("CI") == "true"
ICINGA2 = "/usr/sbin/icinga2"
NAGIOS4 = "/usr/sbin/nagios4"
SNMPSET = "/usr/bin/snmpset"
OPENSSL = "/usr/bin/openssl"
CLEAN_ENV = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8"}  # no HOME, as daemons run
AUTH_KEY, PRIV_KEY = "quorvel-auth-pass", "quorvel-priv-pass"  # snmpsim's users (tests/support/run-snmpsim)
SHA_AES_USER = "shaaes"  # snmpsim's user of SHA and AES: the ITL's snmpv3 defaults


def missing(*programs):
    return [p for p in programs if not os.access(p, os.X_OK)]


def skip_or_fail(why):
    if IN_CI:
        raise RuntimeError(why)
    raise unittest.SkipTest(why)


def run(argv, env=None, timeout=600, **kwargs):
    result = subprocess.run(argv, env=env, timeout=timeout, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, **kwargs)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)} failed ({result.returncode}):\n{result.stdout[-4000:]}")
    return result.stdout


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def engine_user():
    """nagios, which Debian's packages make, when the suite runs as root; else ourselves."""
    if os.geteuid() == 0:
        try:
            entry = pwd.getpwnam("nagios")
            return entry.pw_name, entry.pw_uid, grp.getgrgid(entry.pw_gid).gr_name, entry.pw_gid
        except KeyError:
            pass
    entry = pwd.getpwuid(os.geteuid())
    return entry.pw_name, entry.pw_uid, grp.getgrgid(entry.pw_gid).gr_name, entry.pw_gid


def give(path, user):
    """Makes a folder (and what is in it) the engine user's."""
    if os.geteuid() != 0:
        return
    for folder, dirs, files in os.walk(path):
        os.chown(folder, user[1], user[3])
        for name in files:
            os.chown(os.path.join(folder, name), user[1], user[3])


def stop(process, group=False):
    """SIGTERM by pid, then waits for the process (and, for Icinga, its group) to be gone."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=20)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    if group:
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                os.killpg(process.pid, 0)
            except ProcessLookupError:
                return
            time.sleep(0.05)
        os.killpg(process.pid, signal.SIGKILL)


def stop_all(daemons):
    """Stops them side by side (an Icinga 2 daemon takes 1 to 2 s to end)."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, len(daemons))) as pool:
        for stopped in [pool.submit(d.stop) for d in daemons]:
            stopped.result()


def wait_until(ready, daemon, log, name, limit=60):
    """Until ready() holds; a daemon that ends or does not get there fails with its log."""
    deadline = time.monotonic() + limit
    while not ready():
        if daemon.poll() is not None or time.monotonic() > deadline:
            with open(log) as f:
                raise RuntimeError(f"{name} did not come up:\n" + f.read()[-4000:])
        time.sleep(0.05)


# The installation: a build of its own whose system registry lies inside the root, installed there
# with DESTDIR and registered with `quorvel-host register --system`.

def _path_file(build):
    return os.path.join(build, "engines-root.path")


def _prepare(source, build, top):
    """Builds and installs into top/root; for a root that is there already, only what changed."""
    root = os.path.join(top, "root")
    registry = os.path.join(root, "etc/quorvel/registry")
    inner = os.path.join(build, "engines-build")
    jobs = str(max(1, min(4, len(os.sched_getaffinity(0)))))  # the cores this run may use
    run(["cmake", "-S", source, "-B", inner, "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DCMAKE_INSTALL_PREFIX=/usr",
         "-DBUILD_TESTING=OFF", "-DQUORVEL_BENCH=OFF", f"-DQUORVEL_SYSTEM_REGISTRY={registry}"])
    run(["cmake", "--build", inner, "-j", jobs])
    run(["cmake", "--install", inner, "--prefix", "/usr"], env=dict(os.environ, DESTDIR=root))
    libraries = [os.path.join(d, f) for d, _, files in os.walk(os.path.join(root, "usr/lib")) for f in files
                 if f == "libquorvel.so"]
    if len(libraries) != 1:
        raise RuntimeError(f"expected one installed libquorvel.so, found {libraries}")
    print(run([os.path.join(root, "usr/bin/quorvel-host"), "register", "--system", libraries[0]], env=CLEAN_ENV),
          end="", file=sys.stderr)
    with open(_path_file(build), "w") as f:
        f.write(top)


def installation(source, build):
    """The installation of this test run, made when there is none and brought up to date when
    there is: a dict with "top" (remove it with remove_installation when "made" is true), "root",
    "plugin_dir", "registry" and the installed engine definitions."""
    made = False
    with open(os.path.join(build, "engines-build.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)  # suites started together build it once
        top = None
        if os.path.exists(_path_file(build)):
            with open(_path_file(build)) as f:
                top = f.read().strip()
        if not top or not os.path.isdir(top):
            top = tempfile.mkdtemp(prefix="quorvel-engines-")
            os.chmod(top, 0o755)  # the engine's user runs the installed plugin from here
            made = True
        _prepare(source, build, top)
    root = os.path.join(top, "root")
    return {"top": top, "made": made, "root": root, "plugin_dir": os.path.join(root, "usr/lib/nagios/plugins"),
            "registry": os.path.join(root, "etc/quorvel/registry"),
            "icinga_command": os.path.join(root, "usr/share/icinga2/include/plugins-contrib.d/quorvel.conf"),
            "nagios_commands": os.path.join(root, "etc/nagios-plugins/config/quorvel.cfg")}


def remove_installation(build):
    if os.path.exists(_path_file(build)):
        with open(_path_file(build)) as f:
            top = f.read().strip()
        if top.startswith(tempfile.gettempdir() + "/quorvel-engines-"):
            shutil.rmtree(top, ignore_errors=True)
        os.remove(_path_file(build))


SYS_UPTIME = "1.3.6.1.2.1.1.3.0"
IF_ADMIN_STATUS, IF_OPER_STATUS, IF_LAST_CHANGE = ("1.3.6.1.2.1.2.2.1.7.", "1.3.6.1.2.1.2.2.1.8.",
                                                   "1.3.6.1.2.1.2.2.1.9.")
MINUTE = 6000  # TimeTicks count hundredths of a second


class Switch:
    """A simulated switch (snmpsim) on a free loopback port. switch24's port 5 can be set down
    (snmpsim's write cache); its admin status, sysUpTime and ifLastChange are moved by rewriting
    the served data file, whose sysUpTime is otherwise fixed and which has no ifLastChange."""

    def __init__(self, source, folder, data="switch24.snmprec"):
        pid_file = os.path.join(folder, data + ".pid")
        self.port = int(run([os.path.join(source, "tests/support/run-snmpsim"),
                             os.path.join(source, "tests/fixtures/snmpsim", data), pid_file]))
        with open(pid_file) as f:
            self.pid = int(f.read())
        self.data_file = pid_file + ".d/data/public.snmprec"  # snmpsim reads it again when it changes
        # SNMPv3 without a context is served from a copy of its own.
        self.copies = [path for path in (self.data_file, pid_file + ".d/data/1.3.6.1.6.1.1.0/127.0.0.1.snmprec")
                       if os.path.exists(path)]
        with open(self.data_file) as f:
            self.data = f.read()
        self.mtime = int(os.stat(self.data_file).st_mtime)
        found = re.search(rf"^{re.escape(SYS_UPTIME)}\|67\|(\d+)$", self.data, re.MULTILINE)
        self.uptime = int(found.group(1)) if found else None
        self.admin = {}  # port: the ifAdminStatus served in place of the data's own
        self.last_change = None  # port: ifLastChange, once the switch serves the column

    def replace_data(self, text):
        """What the switch serves from now on, to every SNMP version."""
        # snmpsim sees a change by the file's time in whole seconds, and rebuilds its index only
        # for a file newer than the index: a second it has not seen, and after now.
        self.mtime = max(int(time.time()) + 1, self.mtime + 1)
        for path in self.copies:
            with open(path, "w") as f:  # in place: the file stays snmpsim's user's
                f.write(text)
            os.utime(path, (self.mtime, self.mtime))

    def _served(self):
        """The data file with the uptime, the admin statuses and the ifLastChange column of now."""
        lines = self.data.splitlines(True)
        out = []
        for i, line in enumerate(lines):
            oid = line.partition("|")[0]
            if oid == SYS_UPTIME:
                line = f"{oid}|67|{self.uptime}\n"
            elif oid.startswith(IF_ADMIN_STATUS) and int(oid[len(IF_ADMIN_STATUS):]) in self.admin:
                line = f"{oid}|2|{self.admin[int(oid[len(IF_ADMIN_STATUS):])]}\n"
            out.append(line)
            last_oper = oid.startswith(IF_OPER_STATUS) and not (i + 1 < len(lines) and
                                                                lines[i + 1].startswith(IF_OPER_STATUS))
            if last_oper and self.last_change is not None:  # the column after ifOperStatus, in its order
                for row in lines:
                    if row.startswith(IF_OPER_STATUS):
                        index = int(row.partition("|")[0][len(IF_OPER_STATUS):])
                        out.append(f"{IF_LAST_CHANGE}{index}|67|{self.last_change.get(index, 0)}\n")
        return "".join(out)

    def set_port_status(self, status, port=5):
        run([SNMPSET, "-v2c", "-c", "public", "-t", "2", "-r", "1", f"127.0.0.1:{self.port}",
             f"{IF_OPER_STATUS}{port}", "i", str(status)],
            env=dict(CLEAN_ENV, MIBS="", SNMPCONFPATH="/nonexistent"))

    def set_admin_status(self, status, port=5):
        self.admin[port] = status
        self.replace_data(self._served())

    def bounce(self, port=5, minutes_ago=2, later=5):
        """sysUpTime `later` minutes on, and the port's ifLastChange `minutes_ago` before that:
        the port changed and came back since a check made before. Returns the port's line."""
        self.uptime += later * MINUTE
        self.last_change = dict(self.last_change or {})
        self.last_change[port] = self.uptime - minutes_ago * MINUTE
        self.replace_data(self._served())
        return (f"Port{port} bounced: it changed and came back since the last check "
                f"(last change {minutes_ago} min ago)")

    def stop(self):
        try:
            os.kill(self.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass


# Certificates valid for a year: Icinga 2 asks its peer to renew one that expires within 30 days,
# and the relayed request moves the peer's replay position past the results it has missed.
def make_ca(folder):
    """An EC P-256 test CA in folder (ca.key, ca.crt): fast, and accepted by Icinga 2."""
    ssl_run = lambda *args: run([OPENSSL] + list(args), env=CLEAN_ENV)
    ssl_run("ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", f"{folder}/ca.key")
    ssl_run("req", "-x509", "-new", "-key", f"{folder}/ca.key", "-sha256", "-days", "365", "-subj",
            "/CN=quorvel test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-out", f"{folder}/ca.crt")


def make_certificate(ca_folder, certs, name):
    """certs/<name>.key and .crt signed by the CA in ca_folder, and the CA's certificate beside them."""
    ssl_run = lambda *args: run([OPENSSL] + list(args), env=CLEAN_ENV)
    ssl_run("ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", f"{certs}/{name}.key")
    ssl_run("req", "-new", "-key", f"{certs}/{name}.key", "-subj", f"/CN={name}", "-out", f"{certs}/{name}.csr")
    ssl_run("x509", "-req", "-in", f"{certs}/{name}.csr", "-CA", f"{ca_folder}/ca.crt", "-CAkey",
            f"{ca_folder}/ca.key", "-CAcreateserial", "-days", "365", "-sha256", "-out", f"{certs}/{name}.crt")
    shutil.copy(f"{ca_folder}/ca.crt", f"{certs}/ca.crt")


class IcingaNode:
    """One Icinga 2 daemon in a folder of its own, in the foreground, with its API on 127.0.0.1."""

    def __init__(self, base, name, user, api_port=None):
        self.base, self.name, self.user = base, name, user
        self.api_port = api_port or free_port()
        for sub in ("etc/zones.d", "data/certs", "log", "cache", "spool", "run"):
            os.makedirs(os.path.join(base, sub), exist_ok=True)
        b = base
        self.constants = [f"-DRunAsUser={user[0]}", f"-DRunAsGroup={user[2]}", f"-DConfigDir={b}/etc",
                          f"-DZonesDir={b}/etc/zones.d", f"-DDataDir={b}/data", f"-DLogDir={b}/log",
                          f"-DCacheDir={b}/cache", f"-DSpoolDir={b}/spool", f"-DInitRunDir={b}/run"]
        self.daemon = None
        self.started = None
        self.context = None

    def write_config(self, lines):
        with open(os.path.join(self.base, "etc/icinga2.conf"), "w") as f:
            f.write("\n".join(lines) + "\n")

    def start(self):
        give(self.base, self.user)
        log_path = os.path.join(self.base, "log/stdout.log")
        with open(log_path, "a") as log:
            self.daemon = subprocess.Popen([ICINGA2, "daemon", "-c", f"{self.base}/etc/icinga2.conf"] + self.constants,
                                           env=CLEAN_ENV, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                           start_new_session=True)
        self.started = time.monotonic()
        context = ssl.create_default_context(cafile=f"{self.base}/data/certs/ca.crt")
        context.check_hostname = False  # the chain is checked; the certificate names the node
        self.context = context

        def answers():
            try:
                self.api("GET", "/v1/status/IcingaApplication")
                return True
            except (OSError, http.client.HTTPException):
                return False
        wait_until(answers, self.daemon, log_path, f"Icinga 2 ({self.name})")

    def stop(self):
        if self.daemon is not None:
            stop(self.daemon, group=True)
            self.daemon = None

    def running(self):
        return self.daemon is not None and self.daemon.poll() is None

    def uptime(self):
        return time.monotonic() - self.started if self.running() else 0

    def api(self, method, path, body=None):
        connection = http.client.HTTPSConnection("127.0.0.1", self.api_port, context=self.context, timeout=10)
        headers = {"Accept": "application/json", "Authorization": "Basic dGVzdDpzZWNyZXQ="}  # test:secret
        connection.request(method, path, body=json.dumps(body) if body is not None else None, headers=headers)
        response = connection.getresponse()
        data = response.read()
        connection.close()
        if response.status >= 400:
            raise RuntimeError(f"{self.name}: {method} {path}: {response.status} {data[:500]!r}")
        return json.loads(data)

    def service(self, name, *attrs):
        """The attributes of the service name ("host!service")."""
        query = "&".join(f"attrs={a}" for a in attrs)
        return self.api("GET", f"/v1/objects/services/{name}?{query}")["results"][0]["attrs"]

    def force_check(self, name):
        """Forces a check of the service and returns the execution_end it must pass."""
        before = self.service(name, "last_check_result")["last_check_result"]
        self.api("POST", "/v1/actions/reschedule-check", {"type": "Service", "service": name, "force": True})
        return before["execution_end"] if before else 0

    def wait_result(self, name, ended, limit=60):
        """The service's first result that ended after `ended`, read with its last hard state."""
        deadline = time.monotonic() + limit
        while True:
            attrs = self.service(name, "last_check_result", "last_hard_state")
            result = attrs["last_check_result"]
            if result and result["execution_end"] > ended:
                return described(result, attrs["last_hard_state"])
            if time.monotonic() > deadline:
                raise AssertionError(f"{self.name}: no result of {name} within {limit} s")
            time.sleep(0.05)

    def check(self, name):
        return self.wait_result(name, self.force_check(name))


class NagiosDaemon:
    """One Nagios 4 daemon in a folder of its own, in the foreground, every path of its own."""

    def __init__(self, base, user):
        self.base, self.user = base, user
        for sub in ("etc", "var/rw", "var/tmp", "var/spool/checkresults", "var/archives"):
            os.makedirs(os.path.join(base, sub), exist_ok=True)
        self.daemon = None

    def write_config(self, objects, cfg_files=(), resources=(), settings=()):
        """objects: the text of etc/objects.cfg; cfg_files: further object files read as they are;
        resources: the lines of resource.cfg; settings: nagios.cfg lines after the harness's own."""
        b, user = self.base, self.user
        lines = [f"log_file={b}/var/nagios.log", f"cfg_file={b}/etc/objects.cfg"]
        lines += [f"cfg_file={path}" for path in cfg_files]
        lines += [
            f"resource_file={b}/etc/resource.cfg",
            f"object_cache_file={b}/var/objects.cache",
            f"precached_object_file={b}/var/objects.precache",
            f"status_file={b}/var/status.dat",
            "status_update_interval=1",
            f"nagios_user={user[0]}",
            f"nagios_group={user[2]}",
            "check_external_commands=1",
            f"command_file={b}/var/rw/nagios.cmd",
            f"query_socket={b}/var/rw/nagios.qh",
            f"lock_file={b}/var/nagios.lock",
            f"temp_file={b}/var/nagios.tmp",
            f"temp_path={b}/var/tmp",
            f"check_result_path={b}/var/spool/checkresults",
            f"log_archive_path={b}/var/archives",
            f"state_retention_file={b}/var/retention.dat",
            "retain_state_information=0",
            f"debug_file={b}/var/nagios.debug",
            "debug_level=0",
            "use_syslog=0",
            "check_for_updates=0",  # its default contacts the internet
            "bare_update_check=0",
            "check_workers=1",
            "illegal_macro_output_chars=`~$&|'\"<>",
        ] + list(settings)
        with open(f"{b}/etc/nagios.cfg", "w") as f:
            f.write("\n".join(lines) + "\n")
        with open(f"{b}/etc/resource.cfg", "w") as f:
            f.write("".join(line + "\n" for line in resources))
        with open(f"{b}/etc/objects.cfg", "w") as f:
            f.write(objects)

    def start(self):
        b = self.base
        give(b, self.user)
        run([NAGIOS4, "-v", f"{b}/etc/nagios.cfg"], env=CLEAN_ENV)
        with open(os.path.join(b, "var/stdout.log"), "w") as log:
            self.daemon = subprocess.Popen([NAGIOS4, f"{b}/etc/nagios.cfg"], env=CLEAN_ENV, stdin=subprocess.DEVNULL,
                                           stdout=log, stderr=log, start_new_session=True)
        wait_until(lambda: os.path.exists(f"{b}/var/rw/nagios.cmd") and os.path.exists(f"{b}/var/status.dat"),
                   self.daemon, os.path.join(b, "var/nagios.log"), "Nagios")

    def stop(self):
        if self.daemon is not None:
            stop(self.daemon)
            self.daemon = None

    def status(self, host, name):
        """The service's block of status.dat (opened in binary: a raw CR would show)."""
        with open(f"{self.base}/var/status.dat", "rb") as f:
            text = f.read().decode("utf-8", "replace")
        for block in text.split("servicestatus {")[1:]:
            fields = {}
            for line in block.split("\n"):
                key, sep, value = line.strip().partition("=")
                if sep:
                    fields[key] = value
            if fields.get("host_name") == host and fields.get("service_description") == name:
                return fields
        raise AssertionError(f"{host}!{name} is not in {self.base}/var/status.dat")

    def force_checks(self, services):
        """Forces a check of each (host, service) at once; returns what wait_result needs."""
        before = {s: int(self.status(*s)["last_check"]) for s in services}
        while int(time.time()) <= max(before.values(), default=0):  # last_check counts whole seconds
            time.sleep(0.05)
        now = int(time.time())
        with open(f"{self.base}/var/rw/nagios.cmd", "w") as f:
            f.write("".join(f"[{now}] SCHEDULE_FORCED_SVC_CHECK;{h};{n};{now}\n" for h, n in services))
        return before

    def wait_result(self, service, before, limit=60):
        deadline = time.monotonic() + limit
        while True:
            fields = self.status(*service)
            if int(fields["last_check"]) > before and fields.get("has_been_checked") == "1":
                break
            if time.monotonic() > deadline:
                raise AssertionError(f"no result of {service} within {limit} s")
            time.sleep(0.05)
        long = fields.get("long_plugin_output", "").replace("\\n", "\n")
        output = fields["plugin_output"]
        return {"state": int(fields["current_state"]), "hard": fields["state_type"] == "1",
                "output": output + ("\n" + long if long else ""), "first": output, "long": long,
                "perfdata": fields.get("performance_data", "").split(), "command": None}

    def check(self, host, name):
        before = self.force_checks([(host, name)])
        return self.wait_result((host, name), before[(host, name)])


# The examples of docs/monitoring-engines.md, each a fenced block right after a line
# <!-- example: NAME -->, run as they are written but for what a test must have of its own.

def doc_examples(source):
    """{name: text} of every marked example in docs/monitoring-engines.md."""
    with open(os.path.join(source, "docs/monitoring-engines.md")) as f:
        lines = f.read().split("\n")
    examples = {}
    for i, line in enumerate(lines):
        found = re.fullmatch(r"<!-- example: ([a-z0-9-]+) -->", line)
        if not found:
            continue
        if i + 1 >= len(lines) or not lines[i + 1].startswith("```"):
            raise AssertionError(f"monitoring-engines.md:{i + 1}: no fenced block after the marker {line}")
        end = lines.index("```", i + 2)
        if found.group(1) in examples:
            raise AssertionError(f"monitoring-engines.md:{i + 1}: a second example {found.group(1)}")
        examples[found.group(1)] = "\n".join(lines[i + 2:end]) + "\n"
    return examples


def adapted(examples, names, changes):
    """The named examples, one after the other, with each (pattern, replacement) of changes
    applied to every line it matches: what only a test bed has (addresses, ports, folders,
    secrets). A pattern that matches no line fails, so the docs cannot drift away from what the
    suite runs."""
    text = "\n".join(examples[name] for name in names)
    for pattern, replacement in changes:
        text, count = re.subn(pattern, lambda m: m.expand(replacement), text, flags=re.MULTILINE)
        if count == 0:
            raise AssertionError(f"the examples {', '.join(names)} of docs/monitoring-engines.md have no "
                                 f"{pattern!r} any more")
    return text


def icinga_test_bed(switch_port, state_dir=None):
    """What an Icinga 2 example must have of its own in a test: the simulated switch for every
    address, snmpsim's users and secrets, a state folder of the test's."""
    state = f'; vars.quorvel_state_dir = "{state_dir}"' if state_dir else ""
    return [(r'address = "192\.0\.2\.\d+"', f'address = "127.0.0.1"; vars.snmp_port = {switch_port}{state}'),
            (r'"s3cret"', '"public"'),
            (r'vars\.snmpv3_user = "monitor"', f'vars.snmpv3_user = "{SHA_AES_USER}"'),
            (r'"auth-s3cret"', f'"{AUTH_KEY}"'),
            (r'"priv-s3cret"', f'"{PRIV_KEY}"')]


def stock_file(package, path):
    """A configuration file of a Debian package, as the package shipped it (its conffile's md5)."""
    listed = run(["dpkg-query", "-W", "-f=${Conffiles}\n", package], env=CLEAN_ENV)
    sums = dict(line.split()[:2] for line in listed.splitlines() if line.strip())
    if path not in sums or not os.path.exists(path):
        skip_or_fail(f"{path} of {package} is missing")
    with open(path, "rb") as f:
        if hashlib.md5(f.read()).hexdigest() != sums[path]:
            skip_or_fail(f"{path} is not the one {package} shipped: the suite runs Debian's stock configuration")
    return path


class NotificationLog:
    """A notification command of the test's own: each run leaves one file naming what it was
    called with (one file per call, so that concurrent calls cannot interleave)."""

    def __init__(self, folder, user):
        self.folder = os.path.join(folder, "notified")
        os.makedirs(self.folder)
        os.chmod(self.folder, 0o777)  # the engine's user writes here
        self.script = os.path.join(folder, "notify")
        with open(self.script, "w") as f:
            f.write("#!/bin/sh\n# A notification of the engine suite: one file per call.\n"
                    f'f=$(/usr/bin/mktemp "{self.folder}/n.XXXXXXXX") && printf "%s\\n" "$*" > "$f"\n')
        os.chmod(self.script, 0o755)

    def calls(self):
        """What the command was called with so far, as a multiset of lines."""
        got = collections.Counter()
        for name in os.listdir(self.folder):
            with open(os.path.join(self.folder, name)) as f:
                got[f.read().rstrip("\n")] += 1
        return got

    def wait_for(self, expected, limit=20):
        """Until the calls are `expected` (a Counter); returns what they are then."""
        deadline = time.monotonic() + limit
        while True:
            got = self.calls()
            if got == expected or time.monotonic() > deadline:
                return got
            time.sleep(0.05)


def described(result, last_hard_state):
    """A check result as the suites compare it."""
    output = result["output"]
    first, _, rest = output.partition("\n")
    command = " ".join(result["command"]) if isinstance(result["command"], list) else str(result["command"])
    # HARD: the engine's last hard state is this state.
    state = int(result["state"])
    return {"state": state, "hard": int(last_hard_state) == state, "output": output, "first": first, "long": rest,
            "perfdata": result["performance_data"] or [], "command": command,
            "source": result.get("check_source")}


def state_of(first_line):
    """The state that a first line names: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN."""
    for state, word in enumerate(("OK", "WARNING", "CRITICAL", "UNKNOWN")):
        if first_line.startswith(f"PORTS {word} - "):
            return state
    raise AssertionError(f"not a first line of check_quorvel: {first_line!r}")


# The memory line: quorvel-memory=2:ID:STATUS:ADMIN:INDEXES:UPTIME:TIME:NAMES:SEEN:REPS:CHECKSUM.
MEMORY_PREFIX = "quorvel-memory=2:"
EVERY_CHECK = (5, 6, 10)  # the switch's uptime, the time and the checksum change at every check
SEEN = 8  # the statuses seen where they differ from the remembered ones: a held change shows there


def memory(line, blank=EVERY_CHECK):
    """A memory line with the fields `blank` emptied, so that two checks' memories compare; fails
    for a line that is not a whole memory line."""
    fields = line.split(":")
    if not line.startswith(MEMORY_PREFIX) or len(fields) != 11 or not re.fullmatch(r"[0-9a-f]{16}", fields[10]):
        raise AssertionError(f"not a whole memory line: {line!r}")
    return ":".join("" if i in blank else field for i, field in enumerate(fields))


def comparable(output):
    """An output whose memory line (its last line, when it has one) is emptied as memory() does."""
    head, sep, last = output.rstrip("\n").rpartition("\n")
    return head + sep + memory(last) if last.startswith("quorvel-memory=") else output


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "install":
        remove_installation(os.path.abspath(sys.argv[3]))  # a fresh one for this run
        installation(os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]))
    elif len(sys.argv) == 3 and sys.argv[1] == "remove":
        remove_installation(os.path.abspath(sys.argv[2]))
    else:
        sys.exit("usage: engine_support.py install SOURCE BUILD | remove BUILD")
