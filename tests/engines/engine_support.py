#!/usr/bin/python3
"""What the engine suites share: quorvel installed into a world-readable temporary root, a
simulated switch, certificates, and an Icinga 2 daemon driven through its REST API.

The installation is made once for all suites of a test run (ctest's fixture "engines" runs
`engine_support.py install SOURCE BUILD` first and `engine_support.py remove BUILD` last); a suite
run by hand makes it when there is none. Every daemon is stopped by its pid.
"""
import fcntl
import grp
import http.client
import json
import os
import pwd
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


class Switch:
    """A simulated switch (snmpsim) on a free loopback port; switch24's port 5 can be set down."""

    def __init__(self, source, folder, data="switch24.snmprec"):
        pid_file = os.path.join(folder, data + ".pid")
        self.port = int(run([os.path.join(source, "tests/support/run-snmpsim"),
                             os.path.join(source, "tests/fixtures/snmpsim", data), pid_file]))
        with open(pid_file) as f:
            self.pid = int(f.read())
        self.data_file = pid_file + ".d/data/public.snmprec"  # snmpsim reads it again when it changes

    def replace_data(self, text):
        with open(self.data_file, "w") as f:  # in place: the file stays snmpsim's user's
            f.write(text)

    def set_port_status(self, status, port=5):
        run([SNMPSET, "-v2c", "-c", "public", "-t", "2", "-r", "1", f"127.0.0.1:{self.port}",
             f"1.3.6.1.2.1.2.2.1.8.{port}", "i", str(status)],
            env=dict(CLEAN_ENV, MIBS="", SNMPCONFPATH="/nonexistent"))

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


def described(result, last_hard_state):
    """A check result as the suites compare it."""
    output = result["output"]
    first, _, rest = output.partition("\n")
    command = " ".join(result["command"]) if isinstance(result["command"], list) else str(result["command"])
    # HARD: the engine's hard state is this state (a volatile service records every change so at
    # once, though its state_type attribute stays SOFT).
    state = int(result["state"])
    return {"state": state, "hard": int(last_hard_state) == state, "output": output, "first": first, "long": rest,
            "perfdata": result["performance_data"] or [], "command": command,
            "source": result.get("check_source")}


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "install":
        remove_installation(os.path.abspath(sys.argv[3]))  # a fresh one for this run
        installation(os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]))
    elif len(sys.argv) == 3 and sys.argv[1] == "remove":
        remove_installation(os.path.abspath(sys.argv[2]))
    else:
        sys.exit("usage: engine_support.py install SOURCE BUILD | remove BUILD")
