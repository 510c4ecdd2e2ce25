#!/usr/bin/python3
"""check_quorvel under Debian's real Icinga 2 and Nagios 4, with the shipped definitions, and the
examples of docs/monitoring-engines.md as written, whose every change must notify.

Runs quorvel as engine_support.py installs it (into a temporary, world-readable root whose system
registry holds the library), starts a simulated switch (snmpsim) and then each engine in the
foreground with a configuration of its own. The
checks run as the engine's user (nagios when the suite runs as root) without HOME, are forced
through the engine itself (Icinga's REST API, Nagios' external command file), and every result
is read back from the engine. Every daemon is stopped by its pid.

Usage: engine_tests.py SOURCE_DIR BUILD_DIR [unittest options]
"""
import collections
import json
import os
import shutil
import socket
import sys
import tempfile
import time
import unittest

import engine_support as support
from engine_support import AUTH_KEY, PRIV_KEY, NAGIOS4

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
        self.assertIn("adminDown=7;;;0", ok["perfdata"])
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
            self.assertTrue(down["output"].startswith("PORTS CRITICAL - 1 change: Port5 changed from up to down"), down)
            self.assertIn("Port5 changed from up to down", down["long"])
            self.assertNotIn("\r", down["output"] + down["long"])
            self.assertIn("changed=1;;;0", down["perfdata"])

            # Reset on, the shipped template: the change is HARD at once, and reported once.
            reset_down = self.check("ports-reset", previous_state=True)
            self.assertEqual(reset_down["state"], 0, "its first check takes the baseline")
        finally:
            set_port_status(1)
        # The held change ends as the port returns: its line shows once, and is OK.
        back = self.check("ports")
        self.assertEqual(back["state"], 0, back)
        self.assertTrue(back["output"].startswith("PORTS OK - 1 change: Port5 changed from down to up"), back)
        quiet = self.check("ports")
        self.assertTrue(quiet["output"].startswith("PORTS OK - 25 interfaces"), quiet)
        # A port coming back is OK by default; --ok-on-up is still accepted.
        up = self.check("ports-reset")
        self.assertEqual(up["state"], 0, up)
        self.assertTrue(up["output"].startswith("PORTS OK - 1 change: Port5 changed from down to up"), up)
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
        memory = support.memory(last_line(first["output"]))  # a whole memory line, as lines() shows it
        again = self.check("memory")
        self.assertEqual(lines(again), ["PORTS OK - 25 interfaces", memory], "the memory came back")
        held = support.memory(last_line(first["output"]), support.EVERY_CHECK + (support.SEEN,))
        set_port_status(2)
        try:
            for _ in range(2):  # --no-reset: the change stays until the port returns
                down = self.check("memory")
                self.assertEqual(down["state"], 2, down)
                self.assertEqual(lines(down)[:2], ["PORTS CRITICAL - 1 change: Port5 changed from up to down",
                                                   "Port5 changed from up to down"])
                seen = last_line(down["output"])
                self.assertEqual(support.memory(seen, support.EVERY_CHECK + (support.SEEN,)), held,
                                 "the remembered status stays as it was")
                self.assertNotEqual(seen.split(":")[support.SEEN], "", "what the check saw is kept beside it")
        finally:
            set_port_status(1)
        self.assertEqual(lines(self.check("memory")), ["PORTS OK - 1 change: Port5 changed from down to up",
                                                       "Port5 changed from down to up", memory])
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
            self.assertEqual(support.memory(last_line(down["output"]), support.EVERY_CHECK + (support.SEEN,)),
                             support.memory(memory, support.EVERY_CHECK + (support.SEEN,)),
                             "the memory is never cut, and keeps the remembered status")
            written = down["first"] + " | " + " ".join(down["perfdata"]) + "\n" + down["long"] + "\n"
            self.assertLessEqual(len(written.encode()), 8192, "what Nagios keeps for certain")
            again = self.check("chassis")
            self.assertEqual(support.comparable(again["output"]), support.comparable(down["output"]),
                             "read back whole from the engine")
        finally:
            chassis.replace_data(data)

    def test_ports_chosen_by_name_with_a_severity_of_their_own(self):
        """--include, --exclude and --severity through the engine's own definitions: of the four
        ports the expression names, two are excluded; a link loss there is WARNING."""
        ok = self.check("by-name")
        self.assertEqual(ok["state"], 0, ok)
        self.assertIn("selected=2;;;0", ok["perfdata"], "Port5 and Port6")
        if ok["command"] is not None:  # Icinga: an --exclude for each item of the array
            self.assertIn("--exclude ^Port3$ --exclude ^Port4$", ok["command"])
        set_port_status(2)
        try:
            down = self.check("by-name")
            self.assertEqual(down["state"], 1, down)
            self.assertTrue(down["first"].startswith("PORTS WARNING - 1 change: Port5 changed from up to down"), down)
        finally:
            set_port_status(1)

    def test_the_check_runs_as_the_engines_user_without_home(self):
        verbose = self.check("verbose")
        self.assertEqual(verbose["state"], 0, verbose)
        user = world["user"]
        self.assertIn(f"check_quorvel: running as {user[0]} (uid {user[1]}), HOME unset", verbose["long"])
        self.assertIn("\ncheck_quorvel: read ifOperStatus, ifAdminStatus, ifLastChange, sysUpTime in one stream: "
                      "25 interfaces", verbose["long"],
                      "the trace, after the change lines")
        self.assertNotIn("library", verbose["long"], "check_quorvel links the check: no library, no registry")
        states = os.listdir(self.state_dir)
        self.assertTrue(states, "the state folder holds the services' states")
        for name in states:
            self.assertEqual(os.stat(os.path.join(self.state_dir, name)).st_uid, user[1], name)


def last_line(output):
    return output.rstrip("\n").rpartition("\n")[2]


def lines(result):
    """A result's output line by line (Icinga keeps the blank before the performance data), its
    memory line without what changes at every check."""
    return [line.rstrip() for line in support.comparable(result["output"]).rstrip("\n").split("\n")]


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
        # A string and an array: one --include, two --exclude.
        ("by-name", switch_port, {"include": "^Port[3-6]$", "exclude": ["^Port3$", "^Port4$"],
                                  "severity": "down=warning"}),
    ]


def icinga_value(value):
    """A string or an array of strings in Icinga 2's configuration language, with $$ for a $
    (Icinga would take it for a macro)."""
    if isinstance(value, str):
        return json.dumps(value.replace("$", "$$"))
    return "[ " + ", ".join(json.dumps(v.replace("$", "$$")) for v in value) + " ]"


def nagios_words(option, value):
    """Each value of an option as check_quorvel arguments in a Nagios command: quoted for the
    shell, with $$ for a $ (Nagios would take it for a macro)."""
    values = [value] if isinstance(value, str) else value
    return [f"{option} '" + v.replace("$", "$$") + "'" for v in values]


class Icinga2(EngineScenarios, unittest.TestCase):
    MAX_ATTEMPTS = 3  # Icinga's default
    RESET_SETTING = 'import "quorvel-service"'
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
        try:
            cls.node.start()
        except BaseException:
            cls.node.stop()  # unittest skips tearDownClass when setUpClass fails
            raise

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
            if options.get("reset"):
                settings.insert(0, 'import "quorvel-service"')
            if options.get("memory") == "result":
                settings.append('vars.quorvel_memory = "result"')
            else:
                settings.append(f'vars.quorvel_state_dir = "{cls.state_dir}"')
            for key in ("reset", "ok_on_up", "verbose"):
                if options.get(key):
                    settings.append(f"vars.quorvel_{key} = true")
            for key in ("include", "exclude", "severity"):
                if key in options:
                    settings.append(f"vars.quorvel_{key} = {icinga_value(options[key])}")
            if "timeout" in options:
                settings.append(f"vars.quorvel_timeout = {options['timeout']}")
                settings.append(f"check_timeout = {cls.ENGINE_TIMEOUT}")
            lines.append(f'object Service "{name}" {{ ' + "; ".join(settings) + " }")
        return lines

    def check(self, name, previous_state=False):
        return self.node.check(f"{name}!{name}")


class Nagios4(EngineScenarios, unittest.TestCase):
    MAX_ATTEMPTS = 3
    RESET_SETTING = "max_check_attempts 1 (use quorvel-service)"
    ENGINE_TIMEOUT = 20

    @classmethod
    def setUpClass(cls):
        cls.base = os.path.join(world["suite"], "nagios4")
        cls.nagios = support.NagiosDaemon(cls.base, world["user"])
        cls.state_dir = os.path.join(cls.base, "state")
        os.makedirs(cls.state_dir, mode=0o700)
        cls.nagios.write_config(
            cls.objects(),
            cfg_files=[world["nagios_commands"]],  # the shipped definitions, unchanged, where installed
            resources=[f"$USER1$={world['plugin_dir']}", "$USER3$=public", f"$USER4$={AUTH_KEY}",
                       f"$USER5$={PRIV_KEY}"],
            settings=["interval_length=1", "enable_notifications=0", f"service_check_timeout={cls.ENGINE_TIMEOUT}"])
        try:
            cls.nagios.start()
        except BaseException:
            cls.nagios.stop()  # unittest skips tearDownClass when setUpClass fails
            raise

    @classmethod
    def tearDownClass(cls):
        cls.nagios.stop()

    @classmethod
    def objects(cls):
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
            for key in ("include", "exclude", "severity"):
                if key in options:
                    args += nagios_words(f"--{key}", options[key])
            command = "check_quorvel_result" if options.get("memory") == "result" else "check_quorvel"
            if options.get("memory") == "result":
                args.remove(f"--state-dir {cls.state_dir}")
            service = [f" service_description {name}", " host_name switch", f" check_command {command}!" +
                       " ".join(args), " check_period always", " contacts nobody", " active_checks_enabled 0",
                       " check_interval 3600", " retry_interval 3600", " notification_period always"]
            if options.get("reset"):
                service.insert(0, " use quorvel-service")
            else:
                service.append(f" max_check_attempts {cls.MAX_ATTEMPTS}")
            objects.append("define service {\n" + "\n".join(service) + "\n}")
        return "\n\n".join(objects) + "\n"

    def check(self, name, previous_state=False):
        return self.nagios.check("switch", name)


class DocumentedSetUps(unittest.TestCase):
    """The examples of docs/monitoring-engines.md as written, with Debian's stock templates, users,
    contacts and notification rules: every change of a service's state must notify, in both
    engines, with a state file and with the memory in the result, under --no-reset (ports) and
    --reset (ports-once); a link loss is CRITICAL, a shutdown OK, a bounce a WARNING for one check.

    Each engine runs twice, once with the examples of the state file (and the service uplinks, which
    chooses ports by name and gives two kinds a severity of its own) and once with those of the
    memory in the result (both name their services ports and ports-once). What a test bed must
    have of its own is in icinga_test_bed and nagios_test_bed; the notification commands are the
    test's own, under the names Debian's stock contacts and notification templates call."""

    maxDiff = None

    @classmethod
    def setUpClass(cls):
        examples = support.doc_examples(SOURCE)
        cls.base = os.path.join(world["suite"], "documented")
        os.makedirs(cls.base)
        port = world["switch_port"]
        ca = os.path.join(cls.base, "ca")
        os.makedirs(ca)
        support.make_ca(ca)
        cls.setups = []
        cls.checked = False
        try:
            for memory, services in (("file", ["icinga2-services", "icinga2-services-uplinks"]),
                                     ("result", ["icinga2-services-result"])):
                base = os.path.join(cls.base, f"icinga2-{memory}")
                os.makedirs(os.path.join(base, "state"))
                changes = support.icinga_test_bed(port, os.path.join(base, "state"))
                config = support.adapted(examples, ["icinga2-hosts"] + services,
                                         changes + (UPLINKS_TEST_BED if memory == "file" else []))
                cls.setups.append(IcingaSetUp(base, ca, memory, config))
            for memory, services in (("file", ["nagios-services", "nagios-services-uplinks"]),
                                     ("result", ["nagios-services-result"])):
                base = os.path.join(cls.base, f"nagios4-{memory}")
                os.makedirs(os.path.join(base, "state"))
                changes = nagios_test_bed(port, os.path.join(base, "state"), memory)
                config = support.adapted(examples, ["nagios-hosts"] + services,
                                         changes + (UPLINKS_TEST_BED if memory == "file" else []))
                cls.setups.append(NagiosSetUp(base, memory, config))
            for setup in cls.setups:
                setup.start()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        support.stop_all(getattr(cls, "setups", []))

    def round(self, step, expected):
        """Forces every service's check in every set-up at once, and compares the first lines
        with expected[service name] and the notifications with what each set-up has had so far;
        returns the results by (set-up, service)."""
        forced = [(setup, setup.force()) for setup in self.setups]
        results = {}
        for setup, handle in forced:
            for service, got in setup.results(handle).items():
                results[(setup.name, service.rpartition("!")[2])] = got
                where = f"{step}: {setup.name} {service}: {got['output']}"
                first = expected[service.rpartition("!")[2]]
                self.assertEqual(got["first"].rstrip(), first, where)
                self.assertEqual(got["state"], support.state_of(first), where)
                self.assertTrue(got["hard"], f"{where}: quorvel-service makes every state HARD at once")
                if setup.memory == "result":
                    support.memory(got["output"].rstrip("\n").rpartition("\n")[2])  # a whole memory line
                # A notification for every change of the engine's state: a problem when it
                # becomes WARNING or CRITICAL, a recovery when it is OK again.
                before = setup.last.get(service, 0)
                if got["state"] != before:
                    setup.expected[f"PROBLEM {service} {STATES[got['state']]}" if got["state"] else
                                   f"RECOVERY {service} OK"] += 1
                setup.last[service] = got["state"]
        for setup in self.setups:
            got = setup.notifications.wait_for(setup.expected)
            self.assertEqual(dict(got), dict(setup.expected), f"{step}: the notifications of {setup.name}")
        type(self).checked = True
        return results

    def baseline(self):
        """The first checks, before the first test's: every service OK, a new baseline."""
        if not self.checked:
            self.round("first checks", {"ports": OK, "ports-once": OK, "uplinks": OK})

    def nothing_more(self):
        time.sleep(0.5)  # a late second notification of the last round would show now
        for setup in self.setups:
            self.assertEqual(dict(setup.notifications.calls()), dict(setup.expected), f"{setup.name}: nothing more")

    def test_every_change_notifies(self):
        """A link loss, also when the port keeps bouncing: under --reset it is a CRITICAL and
        then an OK, which flap detection (on in Debian's generic-service) would soon take for
        flapping and hold the notifications back. The port's return is OK and shown once."""
        down, up = ("PORTS CRITICAL - 1 change: Port5 changed from up to down",
                    "PORTS OK - 1 change: Port5 changed from down to up")
        self.baseline()
        for bounce in range(1, 4):
            set_port_status(2)
            try:
                self.round(f"{bounce}: port 5 down", {"ports": down, "ports-once": down, "uplinks": down})
                # --no-reset: the change stays until the port returns.
                self.round(f"{bounce}: checked again", {"ports": down, "ports-once": OK, "uplinks": down})
            finally:
                set_port_status(1)
            self.round(f"{bounce}: port 5 up again", {"ports": up, "ports-once": up, "uplinks": up})
            self.round(f"{bounce}: checked again", {"ports": OK, "ports-once": OK, "uplinks": OK})
        self.nothing_more()

    def test_a_shutdown_is_ok_where_severity_says_nothing_else(self):
        """ifAdminStatus down (and so the link): OK and shown once, no notification; uplinks has
        shutdown=warning, so there it is a WARNING, held until the port is enabled again."""
        shut, enabled = ("PORTS OK - 1 change: Port5 was shut down (was up)",
                         "PORTS OK - 1 change: Port5 was enabled (now up)")
        self.baseline()
        world["switch"].set_admin_status(2)
        set_port_status(2)
        try:
            got = self.round("port 5 shut down", {"ports": shut, "ports-once": shut,
                                                  "uplinks": "PORTS WARNING - 1 change: Port5 was shut down (was up)"})
            for (name, service), result in got.items():
                # uplinks selects Port5, Port6 (shut down before) and Port7.
                counts = ["selected=3;;;0", "adminDown=2;;;0"] if service == "uplinks" else ["adminDown=8;;;0"]
                for count in counts:
                    self.assertIn(count, result["perfdata"], f"{name} {service}")
            self.round("checked again", {"ports": OK, "ports-once": OK,
                                         "uplinks": "PORTS WARNING - 1 change: Port5 was shut down (was up)"})
        finally:
            world["switch"].set_admin_status(1)
            set_port_status(1)
        self.round("port 5 enabled", {"ports": enabled, "ports-once": enabled,
                                      "uplinks": "PORTS OK - 1 change: Port5 changed from down to up"})
        self.round("checked again", {"ports": OK, "ports-once": OK, "uplinks": OK})
        self.nothing_more()

    def test_a_bounce_is_one_problem_and_one_recovery(self):
        """Port 5 went down and came back between two checks: a WARNING for the check that sees
        it, with --reset and without, and a recovery at the next; CRITICAL in uplinks
        (bounced=critical)."""
        self.baseline()
        line = world["switch"].bounce(5, minutes_ago=2)
        self.round("port 5 bounced", {"ports": f"PORTS WARNING - 1 change: {line}",
                                      "ports-once": f"PORTS WARNING - 1 change: {line}",
                                      "uplinks": f"PORTS CRITICAL - 1 change: {line}"})
        self.round("checked again", {"ports": OK, "ports-once": OK, "uplinks": OK})
        self.nothing_more()

    def test_a_host_of_snmpv3_needs_only_the_itls_variables(self):
        """core-sw2 sets a user and two keys: the CheckCommand passes the ITL's SHA and AES (the
        agent's user takes nothing else), and the docs' apply rules give it its services."""
        for setup in self.setups:
            if isinstance(setup, IcingaSetUp):
                for name in setup.services:
                    if not name.startswith("core-sw2!"):
                        continue
                    got = setup.node.check(name)
                    self.assertEqual(got["state"], 0, f"{setup.name} {name}: {got['output']}")
                    self.assertIn("-a SHA", got["command"], got["command"])
                    self.assertIn("-x AES", got["command"], got["command"])
                    self.assertNotIn(AUTH_KEY, got["command"], "secrets stay off the plugin's command line")


OK = "PORTS OK - 25 interfaces"
STATES = ("OK", "WARNING", "CRITICAL", "UNKNOWN")  # as both engines name them to a notification
# The ports the example uplinks names are the simulated switch's: Port5 to Port9, but Port8 and Port9.
UPLINKS_TEST_BED = [(r"\^Te1/1/\[1-4\]", "^Port[5-9]"), (r"\(\?i\)spare", "^Port[89]")]


# Nagios passes everything on the command line: the switch's port and, with state files, a
# state folder of the test's go after the example's first argument.
def nagios_test_bed(switch_port, state_dir, memory):
    if memory == "file":
        return [(r"^( *address +)192\.0\.2\.\d+$", r"\g<1>127.0.0.1"),
                (r"^( *check_command +check_quorvel!.*)$", rf"\1 -p {switch_port} --state-dir {state_dir}")]
    return [(r"^( *address +)192\.0\.2\.\d+$", r"\g<1>127.0.0.1"),
            (r"^( *check_command +check_quorvel_result!.*)$", rf"\1 -p {switch_port}")]


class IcingaSetUp:
    """One Icinga 2 daemon with the stock configuration of Debian's conf.d that the examples use."""

    STOCK = ("templates.conf", "notifications.conf", "users.conf", "timeperiods.conf")

    def __init__(self, base, ca, memory, config):
        self.name, self.memory = os.path.basename(base), memory
        self.node = support.IcingaNode(base, "single", world["user"])
        self.notifications = support.NotificationLog(base, world["user"])
        self.expected, self.last = collections.Counter(), {}
        support.make_certificate(ca, os.path.join(base, "data/certs"), "single")
        script = self.notifications.script
        lines = [
            f'const PluginDir = "{world["plugin_dir"]}"',
            "include <itl>",
            "include <plugins>",
            f'include "{world["icinga_command"]}"',  # the shipped CheckCommand and template, unchanged
            'const NodeName = "single"',
            'const ZoneName = "single"',
            "object Endpoint NodeName {}",
            "object Zone ZoneName { endpoints = [ NodeName ] }",
            f'object ApiListener "api" {{ bind_host = "127.0.0.1"; bind_port = {self.node.api_port} }}',
            'object CheckerComponent "checker" {}',
            'object NotificationComponent "notification" {}',
            # Checks run when the test forces them, hosts stay UP: notifications follow the services.
            'object IcingaApplication "app" { enable_host_checks = false; enable_service_checks = false }',
            'object ApiUser "test" { password = "secret"; permissions = [ "*" ] }',
            # Debian's conf.d/commands.conf would mail: the test's own commands under its names.
            f'object NotificationCommand "mail-service-notification" {{ command = [ "{script}", '
            '"$notification.type$", "$host.name$!$service.name$", "$service.state$" ] }',
            f'object NotificationCommand "mail-host-notification" {{ command = [ "{script}", '
            '"$notification.type$", "$host.name$", "$host.state$" ] }',
        ]
        lines += [f'include "{support.stock_file("icinga2-common", "/etc/icinga2/conf.d/" + f)}"' for f in self.STOCK]
        self.node.write_config(lines + [config])

    def start(self):
        self.node.start()
        self.services = [s["name"] for s in self.node.api("GET", "/v1/objects/services?attrs=name")["results"]]
        # The docs' apply rules match the v3 host too.
        names = ["ports", "ports-once"] + (["uplinks"] if self.memory == "file" else [])
        assert sorted(self.services) == sorted(f"{h}!{n}" for h in ("core-sw1", "core-sw2") for n in names), \
            self.services

    def force(self):
        return {s: self.node.force_check(s) for s in self.services}

    def results(self, ended):
        return {s: self.node.wait_result(s, ended[s]) for s in self.services}

    def stop(self):
        self.node.stop()


class NagiosSetUp:
    """One Nagios 4 daemon with Debian's stock templates, contacts and time periods."""

    STOCK = ("templates.cfg", "contacts.cfg", "timeperiods.cfg")

    def __init__(self, base, memory, config):
        self.name, self.memory = os.path.basename(base), memory
        self.nagios = support.NagiosDaemon(base, world["user"])
        self.notifications = support.NotificationLog(base, world["user"])
        self.expected, self.last = collections.Counter(), {}
        script = self.notifications.script
        # Debian's objects/commands.cfg would mail: the test's own commands under its names.
        commands = (f'define command {{\n    command_name notify-service-by-email\n    command_line {script} '
                    '"$NOTIFICATIONTYPE$" "$HOSTNAME$!$SERVICEDESC$" "$SERVICESTATE$"\n}\n\n'
                    f'define command {{\n    command_name notify-host-by-email\n    command_line {script} '
                    '"$NOTIFICATIONTYPE$" "$HOSTNAME$" "$HOSTSTATE$"\n}\n\n'
                    'define command {\n    command_name check-host-alive\n    command_line /bin/true\n}\n\n')
        self.nagios.write_config(
            commands + config,
            cfg_files=[world["nagios_commands"]] +
                      [support.stock_file("nagios4-common", "/etc/nagios4/objects/" + f) for f in self.STOCK],
            resources=[f"$USER1$={world['plugin_dir']}", "$USER3$=public"],
            # Checks run when the test forces them, hosts stay UP: notifications follow the services.
            settings=["execute_service_checks=0", "execute_host_checks=0", "enable_notifications=1",
                      "enable_flap_detection=1"])  # as Debian's nagios.cfg has it
        self.services = [("core-sw1", "ports"), ("core-sw1", "ports-once")] + \
            ([("core-sw1", "uplinks")] if memory == "file" else [])

    def start(self):
        self.nagios.start()

    def force(self):
        return self.nagios.force_checks(self.services)

    def results(self, before):
        return {f"{h}!{n}": self.nagios.wait_result((h, n), before[(h, n)]) for h, n in self.services}

    def stop(self):
        self.nagios.stop()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
