#!/usr/bin/python3
"""check_quorvel under Debian's real Icinga 2 and Nagios 4, with the shipped definitions.

Runs quorvel as engine_support.py installs it (into a temporary, world-readable root whose system
registry holds the library), starts a simulated switch (snmpsim) and then each engine in the
foreground with a configuration of its own. The
checks run as the engine's user (nagios when the suite runs as root) without HOME, are forced
through the engine itself (Icinga's REST API, Nagios' external command file), and every result
is read back from the engine. Every daemon is stopped by its pid.

Usage: engine_tests.py SOURCE_DIR BUILD_DIR [unittest options]
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import engine_support as support
from engine_support import AUTH_KEY, PRIV_KEY, CLEAN_ENV, NAGIOS4, give, run, stop, wait_until

SOURCE = os.path.abspath(sys.argv[1]) if len(sys.argv) > 2 else ""
BUILD = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else ""

world = {}  # what setUpModule made: the installation, the switch, the engine's user


def set_port_status(status):
    """Port 5 of the simulated switch (snmpsim's write cache)."""
    world["switch"].set_port_status(status)


def setUpModule():
    if not SOURCE:
        sys.exit(__doc__)
    gone = support.missing(support.ICINGA2, NAGIOS4, support.SNMPSET, "/usr/bin/snmpsimd", support.OPENSSL)
    if gone:
        support.skip_or_fail("not installed (scripts/setup installs them): " + ", ".join(gone))
    started = time.monotonic()
    world.update(support.installation(SOURCE, BUILD))
    world["suite"] = tempfile.mkdtemp(prefix="quorvel-engine-suite-")
    os.chmod(world["suite"], 0o755)
    world["user"] = support.engine_user()
    world["switch"] = support.Switch(SOURCE, world["suite"])
    world["switch_port"] = world["switch"].port
    world["chassis"] = support.Switch(SOURCE, world["suite"], "chassis2000.snmprec")
    world["dead_port"] = support.free_port(socket.SOCK_DGRAM)  # nothing answers there
    print(f"engine suite set up in {time.monotonic() - started:.1f} s: {world['suite']}, switch on "
          f"{world['switch_port']}, checks as {world['user'][0]}", file=sys.stderr)


def tearDownModule():
    for switch in ("switch", "chassis"):
        if switch in world:
            world[switch].stop()
    if not os.environ.get("QUORVEL_KEEP_ENGINE_DIRS"):
        if "suite" in world:
            shutil.rmtree(world["suite"], ignore_errors=True)
        if world.get("made"):
            support.remove_installation(BUILD)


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
        self.assertTrue(dead["output"].startswith("PORTS UNKNOWN - no answer from 127.0.0.1:"),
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

    def test_the_memory_travels_in_the_result(self):
        first = self.check("memory")
        self.assertEqual(first["state"], 0, first)
        self.assertIn("\nnothing was remembered (no previous result): this status is the new baseline\n",
                      first["output"], "the first check has no previous result to read")
        memory = last_line(first["output"])
        self.assertTrue(memory.startswith("quorvel-memory=1:"), first)
        again = self.check("memory")
        self.assertEqual(lines(again), ["PORTS OK - 25 interfaces", memory], "the memory came back")
        set_port_status(2)
        try:
            for _ in range(2):  # --no-reset: the change stays until the port returns
                down = self.check("memory")
                self.assertEqual(down["state"], 2, down)
                self.assertEqual(lines(down), ["PORTS CRITICAL - 1 change: Port 5 changed from up to down",
                                               "Port 5 changed from up to down", memory])
        finally:
            set_port_status(1)
        self.assertEqual(lines(self.check("memory")), ["PORTS OK - 25 interfaces", memory])

    def test_a_chassis_keeps_its_memory_within_what_the_engine_keeps(self):
        chassis = world["chassis"]
        with open(chassis.data_file) as f:
            data = f.read()
        first = self.check("chassis")
        self.assertEqual(first["state"], 0, first)
        memory = last_line(first["output"])
        # 1,600 of the 2,000 interfaces go down: far more change lines than the output can hold.
        chassis.replace_data("".join(line.replace("|2|1", "|2|2") if line.startswith("1.3.6.1.2.1.2.2.1.8.") else line
                                     for line in data.splitlines(True)))
        try:
            down = self.check("chassis")
            self.assertEqual(down["state"], 2, down["first"])
            self.assertTrue(down["first"].startswith("PORTS CRITICAL - 1600 changes: "), down["first"])
            self.assertIn("\n(and ", down["output"])
            self.assertEqual(last_line(down["output"]), memory, "the memory is never cut")
            written = down["first"] + " | " + " ".join(down["perfdata"]) + "\n" + down["long"] + "\n"
            self.assertLessEqual(len(written.encode()), 8192, "what Nagios keeps for certain")
            again = self.check("chassis")
            self.assertEqual(again["output"], down["output"], "read back whole from the engine")
        finally:
            chassis.replace_data(data)

    def test_the_check_runs_as_the_engines_user_without_home(self):
        verbose = self.check("verbose")
        self.assertEqual(verbose["state"], 0, verbose)
        user = world["user"]
        self.assertIn(f"check_quorvel: running as {user[0]} (uid {user[1]}), HOME unset", verbose["long"])
        self.assertIn("\ncheck_quorvel: read ifIndex, ifOperStatus in one stream: 25 interfaces", verbose["long"],
                      "the trace, after the change lines")
        self.assertNotIn("library", verbose["long"], "check_quorvel links the check: no library, no registry")
        states = os.listdir(self.state_dir)
        self.assertTrue(states, "the state folder holds the services' states")
        for name in states:
            self.assertEqual(os.stat(os.path.join(self.state_dir, name)).st_uid, user[1], name)


def last_line(output):
    return output.rstrip("\n").rpartition("\n")[2]


def lines(result):
    """A result's output line by line (Icinga keeps the blank before the performance data)."""
    return [line.rstrip() for line in result["output"].rstrip("\n").split("\n")]


def services(switch_port, dead_port):
    """The services both engines run: (name, SNMP port, quorvel options)."""
    return [
        ("ports", switch_port, {}),
        ("ports-reset", switch_port, {"reset": True, "ok_on_up": True}),
        ("reset-critical", switch_port, {"reset": True}),
        ("unreachable", dead_port, {"timeout": 5}),
        ("verbose", switch_port, {"verbose": True}),
        ("v3", switch_port, {"v3": True}),
        ("memory", switch_port, {"memory": "result"}),
        ("chassis", world["chassis"].port, {"memory": "result"}),
    ]


class Icinga2(EngineScenarios, unittest.TestCase):
    MAX_ATTEMPTS = 3  # Icinga's default
    RESET_SETTING = "volatile = true"
    ENGINE_TIMEOUT = 20

    @classmethod
    def setUpClass(cls):
        cls.base = os.path.join(world["suite"], "icinga2")
        cls.node = support.IcingaNode(cls.base, "single", world["user"])
        cls.state_dir = os.path.join(cls.base, "state")
        os.makedirs(cls.state_dir, mode=0o700)
        ca = os.path.join(cls.base, "ca")
        os.makedirs(ca)
        support.make_ca(ca)
        support.make_certificate(ca, os.path.join(cls.base, "data/certs"), "single")
        cls.node.write_config(cls.config())
        cls.node.start()

    @classmethod
    def tearDownClass(cls):
        cls.node.stop()

    @classmethod
    def config(cls):
        lines = [
            f'const PluginDir = "{world["plugin_dir"]}"',
            "include <itl>",
            "include <plugins>",
            # The shipped CheckCommand, unchanged, where the installation put it.
            f'include "{world["icinga_command"]}"',
            'const NodeName = "single"',
            'const ZoneName = "single"',
            "object Endpoint NodeName {}",
            "object Zone ZoneName { endpoints = [ NodeName ] }",
            f'object ApiListener "api" {{ bind_host = "127.0.0.1"; bind_port = {cls.node.api_port} }}',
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
                        "check_interval = 1h", "retry_interval = 1h"]
            if options.get("memory") == "result":
                settings.append('vars.quorvel_memory = "result"')
            else:
                settings.append(f'vars.quorvel_state_dir = "{cls.state_dir}"')
            if options.get("reset"):
                settings.append("volatile = true")
            for key in ("reset", "ok_on_up", "verbose"):
                if options.get(key):
                    settings.append(f"vars.quorvel_{key} = true")
            if "timeout" in options:
                settings.append(f"vars.quorvel_timeout = {options['timeout']}")
                settings.append(f"check_timeout = {cls.ENGINE_TIMEOUT}")
            lines.append(f'object Service "{name}" {{ ' + "; ".join(settings) + " }")
        return lines

    def check(self, name, previous_state=False):
        return self.node.check(f"{name}!{name}")


class Nagios4(EngineScenarios, unittest.TestCase):
    MAX_ATTEMPTS = 3
    RESET_SETTING = "max_check_attempts 1 (template quorvel-reset)"
    ENGINE_TIMEOUT = 20

    @classmethod
    def setUpClass(cls):
        cls.base = os.path.join(world["suite"], "nagios4")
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
        b, user = cls.base, world["user"]
        with open(f"{b}/etc/nagios.cfg", "w") as f:
            f.write("\n".join([
                f"log_file={b}/var/nagios.log",
                f"cfg_file={b}/etc/objects.cfg",
                # The shipped definitions, unchanged, where the installation put them.
                f"cfg_file={world['nagios_commands']}",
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
            command = "check_quorvel_result" if options.get("memory") == "result" else "check_quorvel"
            if options.get("memory") == "result":
                args.remove(f"--state-dir {cls.state_dir}")
            service = [f" service_description {name}", " host_name switch", f" check_command {command}!" +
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
