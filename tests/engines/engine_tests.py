#!/usr/bin/python3
"""check_quorvel under Debian's real Icinga 2 and Nagios 4, with the shipped definitions.

Builds quorvel with the system registry inside a temporary, world-readable root, installs it
there with DESTDIR, registers it with `quorvel-host register --system`, starts a simulated
switch (snmpsim) and then each engine in the foreground with a configuration of its own. The
checks run as the engine's user (nagios when the suite runs as root) without HOME, are forced
through the engine itself (Icinga's REST API, Nagios' external command file), and every result
is read back from the engine. Every daemon is stopped by its pid.

Usage: engine_tests.py SOURCE_DIR BUILD_DIR [unittest options]
"""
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

SOURCE = os.path.abspath(sys.argv[1]) if len(sys.argv) > 2 else ""
BUILD = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else ""
IN_CI = os.environ.get("CI") == "true"
ICINGA2 = "/usr/sbin/icinga2"
NAGIOS4 = "/usr/sbin/nagios4"
SNMPSET = "/usr/bin/snmpset"
CLEAN_ENV = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8"}  # no HOME, as daemons run

world = {}  # what setUpModule made: the root, the switch, the engine's user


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


def set_port_status(status):
    """Port 5 of the simulated switch (snmpsim's write cache)."""
    run([SNMPSET, "-v2c", "-c", "public", "-t", "2", "-r", "1", f"127.0.0.1:{world['switch_port']}",
         "1.3.6.1.2.1.2.2.1.8.5", "i", str(status)], env=dict(CLEAN_ENV, MIBS="", SNMPCONFPATH="/nonexistent"))


def setUpModule():
    if not SOURCE:
        sys.exit(__doc__)
    gone = missing(ICINGA2, NAGIOS4, SNMPSET, "/usr/bin/snmpsimd", "/usr/bin/openssl")
    if gone:
        skip_or_fail("not installed (scripts/setup installs them): " + ", ".join(gone))
    started = time.monotonic()
    top = tempfile.mkdtemp(prefix="quorvel-engines-")
    os.chmod(top, 0o755)  # the engine's user runs the installed plugin from here
    world["top"] = top
    root = os.path.join(top, "root")
    world["root"] = root
    registry = os.path.join(root, "etc/quorvel/registry")
    # The system registry is a build setting: a build of its own that points it into the root.
    inner = os.path.join(BUILD, "engines-build")
    jobs = str(max(1, min(4, os.cpu_count() or 1)))
    run(["cmake", "-S", SOURCE, "-B", inner, "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DCMAKE_INSTALL_PREFIX=/usr",
         "-DBUILD_TESTING=OFF", "-DQUORVEL_BENCH=OFF", f"-DQUORVEL_SYSTEM_REGISTRY={registry}"])
    run(["cmake", "--build", inner, "-j", jobs])
    run(["cmake", "--install", inner, "--prefix", "/usr"], env=dict(os.environ, DESTDIR=root))
    world["plugin_dir"] = os.path.join(root, "usr/lib/nagios/plugins")
    libraries = [os.path.join(d, f) for d, _, files in os.walk(os.path.join(root, "usr/lib")) for f in files
                 if f == "libquorvel.so"]
    if len(libraries) != 1:
        raise RuntimeError(f"expected one installed libquorvel.so, found {libraries}")
    print(run([os.path.join(root, "usr/bin/quorvel-host"), "register", "--system", libraries[0]], env=CLEAN_ENV),
          end="", file=sys.stderr)
    world["user"] = engine_user()
    pid_file = os.path.join(top, "snmpsim.pid")
    world["switch_port"] = int(run([os.path.join(SOURCE, "tests/support/run-snmpsim"),
                                    os.path.join(SOURCE, "tests/fixtures/snmpsim/switch24.snmprec"), pid_file]))
    with open(pid_file) as f:
        world["switch_pid"] = int(f.read())
    world["dead_port"] = free_port(socket.SOCK_DGRAM)  # nothing answers there
    print(f"engine suite set up in {time.monotonic() - started:.1f} s: {top}, switch on {world['switch_port']}, "
          f"checks as {world['user'][0]}", file=sys.stderr)


def tearDownModule():
    if "switch_pid" in world:
        try:
            os.kill(world["switch_pid"], signal.SIGTERM)
        except ProcessLookupError:
            pass
    if "top" in world and not os.environ.get("QUORVEL_KEEP_ENGINE_DIRS"):
        shutil.rmtree(world["top"], ignore_errors=True)


class EngineScenarios:
    """The same story for both engines: OK, a port down, back up, an unreachable switch."""

    def test_a_port_change_through_the_engine(self):
        ok = self.check("ports")
        self.assertEqual(ok["state"], 0, ok)
        self.assertTrue(ok["output"].startswith("PORTS OK - 25 interfaces"), ok)
        self.assertIn("interfaces=25;;;0", ok["perfdata"])
        self.assertIn("changed=0;;;0", ok["perfdata"])
        self.assertIn("up=12;;;0", ok["perfdata"])
        self.assertNotIn("|", ok["output"], "the engine split the performance data off")

        set_port_status(2)
        try:
            attempts = []
            for _ in range(self.MAX_ATTEMPTS):
                attempts.append(self.check("ports"))
            down = attempts[-1]
            self.assertEqual([a["state"] for a in attempts], [2] * self.MAX_ATTEMPTS, attempts)
            self.assertEqual([a["hard"] for a in attempts], [False] * (self.MAX_ATTEMPTS - 1) + [True],
                             f"SOFT, then HARD after {self.MAX_ATTEMPTS} attempts: {attempts}")
            self.assertTrue(down["output"].startswith("PORTS CRITICAL - 1 change: Port 5 changed from up to down"), down)
            self.assertIn("Port 5 changed from up to down", down["long"])
            self.assertNotIn("\r", down["output"] + down["long"])
            self.assertIn("changed=1;;;0", down["perfdata"])

            # Reset on, a volatile service: the change is HARD at once, and reported once.
            reset_down = self.check("ports-reset", previous_state=True)
            self.assertEqual(reset_down["state"], 0, "its first check takes the baseline")
        finally:
            set_port_status(1)
        back = self.check("ports")
        self.assertEqual(back["state"], 0, back)
        self.assertTrue(back["output"].startswith("PORTS OK - 25 interfaces"), back)
        # Under --ok-on-up the port coming back is shown, and is OK.
        up = self.check("ports-reset")
        self.assertEqual(up["state"], 0, up)
        self.assertTrue(up["output"].startswith("PORTS OK - 1 change: Port 5 changed from down to up"), up)
        self.assertIn("changed=1;;;0", up["perfdata"])

    def test_a_change_under_reset_is_hard_at_once(self):
        self.check("reset-critical")
        set_port_status(2)
        try:
            down = self.check("reset-critical")
            self.assertEqual(down["state"], 2, down)
            self.assertTrue(down["hard"], f"{self.RESET_SETTING} makes it HARD at once: {down}")
            again = self.check("reset-critical")
            self.assertEqual(again["state"], 0, f"reported once: {again}")
        finally:
            set_port_status(1)
        self.check("reset-critical")

    def test_an_unreachable_switch_is_unknown_with_quorvels_own_text(self):
        started = time.monotonic()
        dead = self.check("unreachable")
        self.assertEqual(dead["state"], 3, dead)
        self.assertTrue(dead["output"].startswith("PORTS UNKNOWN - ERR  1001 (Timeout: no response from the agent"),
                        dead)
        self.assertLess(time.monotonic() - started, self.ENGINE_TIMEOUT, "before the engine's own time-out")

    def test_snmpv3_with_the_engines_own_variables(self):
        v3 = self.check("v3")
        self.assertEqual(v3["state"], 0, v3)
        self.assertTrue(v3["output"].startswith("PORTS OK - 25 interfaces"), v3)
        if v3["command"] is not None:  # Icinga shows the command it ran; its secrets went by env
            self.assertIn("check_quorvel", v3["command"])
            self.assertNotIn(AUTH_KEY, v3["command"], "secrets stay off the plugin's command line")
            self.assertNotIn(PRIV_KEY, v3["command"])

    def test_the_check_runs_as_the_engines_user_without_home(self):
        verbose = self.check("verbose")
        self.assertEqual(verbose["state"], 0, verbose)
        user = world["user"]
        self.assertIn(f"check_quorvel: running as {user[0]} (uid {user[1]}), HOME unset", verbose["long"])
        self.assertIn("\nSWITCH START\n", verbose["long"], "the trace, after the change lines")
        self.assertIn("check_quorvel: library: the library registered in " +
                      os.path.join(world["root"], "etc/quorvel/registry"), verbose["long"])
        states = os.listdir(self.state_dir)
        self.assertTrue(states, "the state folder holds the services' states")
        for name in states:
            self.assertEqual(os.stat(os.path.join(self.state_dir, name)).st_uid, user[1], name)


def services(switch_port, dead_port):
    """The services both engines run: (name, SNMP port, quorvel options)."""
    return [
        ("ports", switch_port, {}),
        ("ports-reset", switch_port, {"reset": True, "ok_on_up": True}),
        ("reset-critical", switch_port, {"reset": True}),
        ("unreachable", dead_port, {"timeout": 5}),
        ("verbose", switch_port, {"verbose": True}),
        ("v3", switch_port, {"v3": True}),
    ]


AUTH_KEY, PRIV_KEY = "quorvel-auth-pass", "quorvel-priv-pass"  # snmpsim's users (tests/support/run-snmpsim)


class Icinga2(EngineScenarios, unittest.TestCase):
    MAX_ATTEMPTS = 3  # Icinga's default
    RESET_SETTING = "volatile = true"
    ENGINE_TIMEOUT = 20

    @classmethod
    def setUpClass(cls):
        cls.base = os.path.join(world["top"], "icinga2")
        for sub in ("etc/zones.d", "data/certs", "log", "cache", "spool", "run"):
            os.makedirs(os.path.join(cls.base, sub))
        cls.state_dir = os.path.join(cls.base, "state")
        os.makedirs(cls.state_dir, mode=0o700)
        cls.api_port = free_port()
        user = world["user"]
        b = cls.base
        cls.constants = [f"-DRunAsUser={user[0]}", f"-DRunAsGroup={user[2]}", f"-DConfigDir={b}/etc",
                         f"-DZonesDir={b}/etc/zones.d", f"-DDataDir={b}/data", f"-DLogDir={b}/log",
                         f"-DCacheDir={b}/cache", f"-DSpoolDir={b}/spool", f"-DInitRunDir={b}/run"]
        cls.make_certificates()
        cls.write_config()
        give(cls.base, user)
        with open(os.path.join(b, "log/stdout.log"), "w") as log:
            cls.daemon = subprocess.Popen([ICINGA2, "daemon", "-c", f"{b}/etc/icinga2.conf"] + cls.constants,
                                          env=CLEAN_ENV, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                          start_new_session=True)
        context = ssl.create_default_context(cafile=f"{b}/data/certs/ca.crt")
        context.check_hostname = False  # the chain is checked; the certificate names "single"
        cls.context = context
        def answers():
            try:
                cls.api("GET", "/v1/status/IcingaApplication")
                return True
            except (OSError, http.client.HTTPException):
                return False
        wait_until(answers, cls.daemon, os.path.join(b, "log/stdout.log"), "Icinga 2")

    @classmethod
    def tearDownClass(cls):
        stop(cls.daemon, group=True)

    @classmethod
    def make_certificates(cls):
        certs = os.path.join(cls.base, "data/certs")
        ssl_run = lambda *args: run(["/usr/bin/openssl"] + list(args), env=CLEAN_ENV)
        ssl_run("ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", f"{certs}/ca.key")
        ssl_run("req", "-x509", "-new", "-key", f"{certs}/ca.key", "-sha256", "-days", "2", "-subj", "/CN=quorvel test CA",
                "-addext", "basicConstraints=critical,CA:TRUE", "-out", f"{certs}/ca.crt")
        ssl_run("ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", f"{certs}/single.key")
        ssl_run("req", "-new", "-key", f"{certs}/single.key", "-subj", "/CN=single", "-out", f"{certs}/single.csr")
        ssl_run("x509", "-req", "-in", f"{certs}/single.csr", "-CA", f"{certs}/ca.crt", "-CAkey", f"{certs}/ca.key",
                "-CAcreateserial", "-days", "2", "-sha256", "-out", f"{certs}/single.crt")

    @classmethod
    def write_config(cls):
        root = world["root"]
        lines = [
            f'const PluginDir = "{world["plugin_dir"]}"',
            "include <itl>",
            "include <plugins>",
            # The shipped CheckCommand, unchanged, where the installation put it.
            f'include "{root}/usr/share/icinga2/include/plugins-contrib.d/quorvel.conf"',
            'const NodeName = "single"',
            'const ZoneName = "single"',
            "object Endpoint NodeName {}",
            "object Zone ZoneName { endpoints = [ NodeName ] }",
            f'object ApiListener "api" {{ bind_host = "127.0.0.1"; bind_port = {cls.api_port} }}',
            'object CheckerComponent "checker" {}',
            'object ApiUser "test" { password = "secret"; permissions = [ "*" ] }',
        ]
        for name, port, options in services(world["switch_port"], world["dead_port"]):
            snmp = [f"vars.snmp_port = {port}", 'vars.snmp_community = "public"']
            if options.get("v3"):
                # The ITL's snmpv3 variables, as administrators set them on their hosts.
                snmp += ['vars.snmp_version = "3"', 'vars.snmpv3_user = "shaaes"', 'vars.snmpv3_seclevel = "authPriv"',
                         'vars.snmpv3_auth_alg = "SHA"', f'vars.snmpv3_auth_key = "{AUTH_KEY}"',
                         'vars.snmpv3_priv_alg = "AES"', f'vars.snmpv3_priv_key = "{PRIV_KEY}"']
            lines.append(f'object Host "{name}" {{ address = "127.0.0.1"; check_command = "dummy"; '
                         f'enable_active_checks = false; ' + "; ".join(snmp) + " }")
            settings = [f'host_name = "{name}"', 'check_command = "quorvel"', "enable_active_checks = false",
                        "check_interval = 1h", "retry_interval = 1h", f'vars.quorvel_state_dir = "{cls.state_dir}"']
            if options.get("reset"):
                settings.append("volatile = true")
            for key in ("reset", "ok_on_up", "verbose"):
                if options.get(key):
                    settings.append(f"vars.quorvel_{key} = true")
            if "timeout" in options:
                settings.append(f"vars.quorvel_timeout = {options['timeout']}")
                settings.append(f"check_timeout = {cls.ENGINE_TIMEOUT}")
            lines.append(f'object Service "{name}" {{ ' + "; ".join(settings) + " }")
        with open(os.path.join(cls.base, "etc/icinga2.conf"), "w") as f:
            f.write("\n".join(lines) + "\n")

    @classmethod
    def api(cls, method, path, body=None):
        connection = http.client.HTTPSConnection("127.0.0.1", cls.api_port, context=cls.context, timeout=10)
        headers = {"Accept": "application/json", "Authorization": "Basic dGVzdDpzZWNyZXQ="}  # test:secret
        connection.request(method, path, body=json.dumps(body) if body is not None else None, headers=headers)
        response = connection.getresponse()
        data = response.read()
        connection.close()
        if response.status >= 400:
            raise RuntimeError(f"{method} {path}: {response.status} {data[:500]!r}")
        return json.loads(data)

    def result(self, name):
        attrs = self.api("GET", f"/v1/objects/services/{name}!{name}?attrs=last_check_result&attrs=last_hard_state")
        return attrs["results"][0]["attrs"]

    def check(self, name, previous_state=False):
        before = self.result(name)["last_check_result"]
        ended = before["execution_end"] if before else 0
        self.api("POST", "/v1/actions/reschedule-check",
                 {"type": "Service", "service": f"{name}!{name}", "force": True})
        deadline = time.monotonic() + 60
        while True:
            attrs = self.result(name)
            result = attrs["last_check_result"]
            if result and result["execution_end"] > ended:
                break
            if time.monotonic() > deadline:
                self.fail(f"no result of {name} within 60 s")
            time.sleep(0.05)
        output = result["output"]
        first, _, rest = output.partition("\n")
        command = " ".join(result["command"]) if isinstance(result["command"], list) else str(result["command"])
        # HARD: the engine's hard state is this state (a volatile service records every change so at
        # once, though its state_type attribute stays SOFT).
        state = int(result["state"])
        return {"state": state, "hard": int(attrs["last_hard_state"]) == state, "output": output, "first": first,
                "long": rest, "perfdata": result["performance_data"] or [], "command": command}


class Nagios4(EngineScenarios, unittest.TestCase):
    MAX_ATTEMPTS = 3
    RESET_SETTING = "max_check_attempts 1 (template quorvel-reset)"
    ENGINE_TIMEOUT = 20

    @classmethod
    def setUpClass(cls):
        cls.base = os.path.join(world["top"], "nagios4")
        for sub in ("etc", "var/rw", "var/tmp", "var/spool/checkresults", "var/archives"):
            os.makedirs(os.path.join(cls.base, sub))
        cls.state_dir = os.path.join(cls.base, "state")
        os.makedirs(cls.state_dir, mode=0o700)
        cls.write_config()
        give(cls.base, world["user"])
        b = cls.base
        run([NAGIOS4, "-v", f"{b}/etc/nagios.cfg"], env=CLEAN_ENV)
        with open(os.path.join(b, "var/stdout.log"), "w") as log:
            cls.daemon = subprocess.Popen([NAGIOS4, f"{b}/etc/nagios.cfg"], env=CLEAN_ENV, stdin=subprocess.DEVNULL,
                                          stdout=log, stderr=log, start_new_session=True)
        wait_until(lambda: os.path.exists(f"{b}/var/rw/nagios.cmd") and os.path.exists(f"{b}/var/status.dat"),
                   cls.daemon, os.path.join(b, "var/nagios.log"), "Nagios")

    @classmethod
    def tearDownClass(cls):
        stop(cls.daemon)

    @classmethod
    def write_config(cls):
        b, root, user = cls.base, world["root"], world["user"]
        with open(f"{b}/etc/nagios.cfg", "w") as f:
            f.write("\n".join([
                f"log_file={b}/var/nagios.log",
                f"cfg_file={b}/etc/objects.cfg",
                # The shipped definitions, unchanged, where the installation put them.
                f"cfg_file={root}/etc/nagios-plugins/config/quorvel.cfg",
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
                "check_for_updates=0",
                "bare_update_check=0",
                "check_workers=1",
                "interval_length=1",
                "enable_notifications=0",
                f"service_check_timeout={cls.ENGINE_TIMEOUT}",
                "illegal_macro_output_chars=`~$&|'\"<>",
            ]) + "\n")
        with open(f"{b}/etc/resource.cfg", "w") as f:
            f.write(f"$USER1$={world['plugin_dir']}\n$USER3$=public\n$USER4$={AUTH_KEY}\n$USER5$={PRIV_KEY}\n")
        objects = [
            "define timeperiod {\n timeperiod_name always\n alias always\n monday 00:00-24:00\n tuesday 00:00-24:00\n"
            " wednesday 00:00-24:00\n thursday 00:00-24:00\n friday 00:00-24:00\n saturday 00:00-24:00\n"
            " sunday 00:00-24:00\n}",
            "define command {\n command_name nothing\n command_line /bin/true\n}",
            "define contact {\n contact_name nobody\n host_notifications_enabled 0\n service_notifications_enabled 0\n"
            " host_notification_period always\n service_notification_period always\n host_notification_options n\n"
            " service_notification_options n\n host_notification_commands nothing\n"
            " service_notification_commands nothing\n}",
            "define host {\n host_name switch\n address 127.0.0.1\n check_command nothing\n max_check_attempts 1\n"
            " check_period always\n contacts nobody\n active_checks_enabled 0\n}",
        ]
        for name, port, options in services(world["switch_port"], world["dead_port"]):
            args = [f"-p {port}", "-C $USER3$", f"--state-dir {cls.state_dir}"]
            if options.get("v3"):
                # Nagios passes everything on the command line; the keys stay in resource.cfg.
                args = [f"-p {port}", "-P 3 -U shaaes -L authPriv -a SHA -A $USER4$ -x AES -X $USER5$",
                        f"--state-dir {cls.state_dir}"]
            if options.get("reset"):
                args.append("--reset")
            if options.get("ok_on_up"):
                args.append("--ok-on-up")
            if options.get("verbose"):
                args.append("-v")
            if "timeout" in options:
                args.append(f"-t {options['timeout']}")
            service = [f" service_description {name}", " host_name switch", " check_command check_quorvel!" +
                       " ".join(args), " check_period always", " contacts nobody", " active_checks_enabled 0",
                       " check_interval 3600", " retry_interval 3600", " notification_period always"]
            if options.get("reset"):
                service.insert(0, " use quorvel-reset")
            else:
                service.append(f" max_check_attempts {cls.MAX_ATTEMPTS}")
            objects.append("define service {\n" + "\n".join(service) + "\n}")
        with open(f"{b}/etc/objects.cfg", "w") as f:
            f.write("\n\n".join(objects) + "\n")

    def status(self, name):
        """The service's block of status.dat (opened in binary: a raw CR would show)."""
        with open(f"{self.base}/var/status.dat", "rb") as f:
            text = f.read().decode("utf-8", "replace")
        for block in text.split("servicestatus {")[1:]:
            fields = {}
            for line in block.split("\n"):
                key, sep, value = line.strip().partition("=")
                if sep:
                    fields[key] = value
            if fields.get("service_description") == name:
                return fields
        self.fail(f"{name} is not in status.dat")

    def check(self, name, previous_state=False):
        before = int(self.status(name)["last_check"])
        while int(time.time()) <= before:  # last_check counts whole seconds
            time.sleep(0.05)
        now = int(time.time())
        with open(f"{self.base}/var/rw/nagios.cmd", "w") as f:
            f.write(f"[{now}] SCHEDULE_FORCED_SVC_CHECK;switch;{name};{now}\n")
        deadline = time.monotonic() + 60
        while True:
            fields = self.status(name)
            if int(fields["last_check"]) > before and fields.get("has_been_checked") == "1":
                break
            if time.monotonic() > deadline:
                self.fail(f"no result of {name} within 60 s")
            time.sleep(0.05)
        long = fields.get("long_plugin_output", "").replace("\\n", "\n")
        output = fields["plugin_output"]
        return {"state": int(fields["current_state"]), "hard": fields["state_type"] == "1",
                "output": output + ("\n" + long if long else ""), "first": output, "long": long,
                "perfdata": fields.get("performance_data", "").split(), "command": None}


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
