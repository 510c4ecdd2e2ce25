#!/usr/bin/python3
"""check_quorvel in distributed Icinga 2 set-ups, as docs/monitoring-engines.md shows them: an HA
zone of two endpoints, and a master with an HA satellite zone that gets its configuration from
the master. Every endpoint runs on 127.0.0.1 with its own folders, ports and certificate (from one
test CA), with the shipped CheckCommand and template against a simulated switch.

The HA zone runs the docs' services (quorvel_memory = "result") beside services of the suite's own
that keep a state file per endpoint (the state folder is the endpoint's own, as /var/lib/quorvel is
on two machines). Checks move by stopping an endpoint by its pid and starting it again, first one,
then the other (a paused process would keep its cluster connection, and the take-over would wait
for Icinga's liveness time-out of about 99 s). With the memory in the result every port change is
reported exactly once, also by the endpoint that takes over right after a port went down, and so
is a bounce during a failover (the switch's sysUpTime is remembered in the result); with a state
file per endpoint that endpoint takes a new baseline and misses the change or the bounce, and a
change is reported twice when the check comes back to an endpoint whose file is stale.

The master and satellites run the docs' example as written: the master syncs zones.d (Debian's
templates in the global zone, the hosts and the service in the satellite zone) to both
satellites; the master is stopped, a port goes down and up again while a satellite hands its
checks to the other, the master and the satellite come back, a port goes down and up again. Each
change is reported exactly once per service, whichever satellite ran the check.

Every check is forced at the API of the endpoint that runs it and read back there. Run without
test names, the two set-ups run side by side in two processes (most of their time is Icinga's own
waiting): about 92 s on two cores; the test's limit is 300 s.

Usage: ha_tests.py SOURCE_DIR BUILD_DIR [unittest options]
"""
import http.client
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import engine_support as support

SOURCE = os.path.abspath(sys.argv[1]) if len(sys.argv) > 2 else ""
BUILD = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else ""

DOWN = "PORTS CRITICAL - 1 change: Port5 changed from up to down"
UP_AGAIN = "PORTS OK - 1 change: Port5 changed from down to up"  # the return shows once, and is OK
OK = "PORTS OK - 25 interfaces"
# Icinga places a service on an endpoint by a hash of its name: of these, one per endpoint.
CANDIDATES = 6
# An endpoint that has been alone for less than this assigns no authority yet.
LONE_ENDPOINT_SECONDS = 31
# The services of the docs' example: the two hosts' "ports".
DOCUMENTED = ["core-sw1!ports", "core-sw2!ports"]


class Distributed:
    """What both set-ups do: endpoints, owners, take-overs, and rounds of forced checks."""

    ZONE_ENDPOINTS = ()  # the endpoints that split the checks

    @classmethod
    def setUpClass(cls):
        try:
            cls.prepare()
        except BaseException:
            cls.tearDownClass()  # unittest does not when setUpClass fails: no daemon is left behind
            raise

    @classmethod
    def set_up(cls, names):
        if not SOURCE:
            sys.exit(__doc__)
        gone = support.missing(support.ICINGA2, support.SNMPSET, "/usr/bin/snmpsimd", support.OPENSSL)
        if gone:
            support.skip_or_fail("not installed (scripts/setup installs them): " + ", ".join(gone))
        cls.started = time.monotonic()
        cls.installed = support.installation(SOURCE, BUILD)
        cls.examples = support.doc_examples(SOURCE)
        cls.folder = tempfile.mkdtemp(prefix="quorvel-ha-suite-")
        os.chmod(cls.folder, 0o755)
        cls.switch = support.Switch(SOURCE, cls.folder)
        cls.user = support.engine_user()
        ca = os.path.join(cls.folder, "ca")
        os.makedirs(ca)
        support.make_ca(ca)
        cls.nodes = {name: support.IcingaNode(os.path.join(cls.folder, name), name, cls.user) for name in names}
        for node in cls.nodes.values():
            support.make_certificate(ca, os.path.join(node.base, "data/certs"), node.name)

    @classmethod
    def tearDownClass(cls):
        support.stop_all(list(getattr(cls, "nodes", {}).values()))
        if hasattr(cls, "switch"):
            cls.switch.stop()
        if hasattr(cls, "folder") and not os.environ.get("QUORVEL_KEEP_ENGINE_DIRS"):
            shutil.rmtree(cls.folder, ignore_errors=True)
        if getattr(cls, "installed", {}).get("made"):
            support.remove_installation(BUILD)

    @classmethod
    def harness(cls, node, zone):
        """What every endpoint has of the test's own: its constants, the shipped definitions where
        the installation put them, an API user, and checks that run only when the test forces them."""
        return [
            f'const PluginDir = "{cls.installed["plugin_dir"]}"',
            f'const NodeName = "{node.name}"',
            f'const ZoneName = "{zone}"',
            "include <itl>",
            "include <plugins>",
            f'include "{cls.installed["icinga_command"]}"',  # the CheckCommand and quorvel-service, unchanged
            'object CheckerComponent "checker" {}',
            'object ApiUser "test" { password = "secret"; permissions = [ "*" ] }',
            'object IcingaApplication "app" { enable_host_checks = false; enable_service_checks = false }',
        ]

    @classmethod
    def owner(cls, service):
        """The running endpoint that runs the service, when exactly one does."""
        running = [cls.nodes[n] for n in cls.ZONE_ENDPOINTS if cls.nodes[n].running()]
        owners = [node for node in running if not node.service(service, "paused")["paused"]]
        return owners[0] if len(owners) == 1 else None

    @classmethod
    def wait_for_owners(cls, services, on=None, limit=60):
        """Until every service has one owner (`on`, when given)."""
        deadline = time.monotonic() + limit
        failure = None
        while True:
            try:
                owners = {s: cls.owner(s) for s in services}
            except (RuntimeError, OSError, http.client.HTTPException) as e:  # not synced yet, or reloading
                owners, failure = {s: None for s in services}, e
            if all(o is not None and (on is None or o is on) for o in owners.values()):
                return owners
            if time.monotonic() > deadline:
                raise AssertionError(f"no single owner within {limit} s: "
                                     f"{ {s: o.name if o else None for s, o in owners.items()} }"
                                     + (f" (last: {failure!r})" if failure else ""))
            time.sleep(0.1)

    def stop(self, node):
        started = time.monotonic()
        node.stop()
        print(f"  {node.name} stopped ({time.monotonic() - started:.1f} s)", file=sys.stderr)

    def wait_last_results(self, node, services, why, limit=10):
        """Until node's copy of each service holds the last result the suite saw."""
        for service in services:
            deadline = time.monotonic() + limit
            while node.service(service, "last_check_result")["last_check_result"]["execution_end"] < \
                    self.last_end[service]:
                self.assertLess(time.monotonic(), deadline, f"{node.name} has not the last result of {service}: {why}")
                time.sleep(0.05)

    def take_over(self, services, node):
        """Waits until `node` runs the services, with the last result of each, and says how long it took."""
        started = time.monotonic()
        self.wait_for_owners(services, on=node)
        owned = time.monotonic() - started
        # A returning endpoint has the results it missed from the other's replay log (which a
        # relayed certificate renewal can skip: hence certificates valid for a year).
        self.wait_last_results(node, services, "Icinga gave it the checks without their last result: the next "
                               "check would compare with an older memory")
        print(f"  {node.name} runs {', '.join(services)} after {owned:.1f} s, with their last results after "
              f"{time.monotonic() - started:.1f} s", file=sys.stderr)

    def wait_lone_time(self, node, since=None):
        time.sleep(max(0.0, LONE_ENDPOINT_SECONDS - (time.monotonic() - since if since else node.uptime())))

    def round(self, step, expected):
        """Forces a check of each service on its owner, all at once, and compares what they report:
        expected maps a service to (the endpoint that must run it, first line, baseline line or None)."""
        forced = {}
        for service, (node, _, _) in expected.items():
            forced[service] = node.force_check(service)
        for service, (node, first, baseline) in expected.items():
            got = node.wait_result(service, forced[service])
            self.last_end[service] = node.service(service, "last_check_result")["last_check_result"]["execution_end"]
            lines = [line.rstrip() for line in got["output"].split("\n")]
            self.history[service].append((step, node.name, lines[0]))
            where = f"{step}: {service} on {node.name}: {got['output']}"
            self.assertEqual(got["source"], node.name, where)
            self.assertEqual(lines[0], first, where)
            self.assertEqual(got["state"], support.state_of(first), where)
            if baseline is None:
                self.assertNotIn("new baseline", got["output"], where)
            else:
                self.assertIn(f"nothing was remembered{baseline}: this status is the new baseline", lines, where)
            if service in DOCUMENTED:
                support.memory(lines[-1])  # a whole memory line

    def report(self, services):
        print(f"{type(self).__name__}: {time.monotonic() - self.started:.1f} s in all", file=sys.stderr)
        for service in services:
            print(f"  {service}: " + "; ".join(f"{step} ({node}): {line}" for step, node, line in self.history[service]),
                  file=sys.stderr)


class HighAvailabilityZone(Distributed, unittest.TestCase):
    ZONE_ENDPOINTS = ("icinga-a", "icinga-b")  # as the docs' zone names them

    @classmethod
    def prepare(cls):
        cls.set_up(cls.ZONE_ENDPOINTS)
        switches = support.adapted(cls.examples, ["icinga2-hosts", "icinga2-ha-service"],
                                   support.icinga_test_bed(cls.switch.port))
        for node in cls.nodes.values():
            os.makedirs(os.path.join(node.base, "state"), mode=0o700)
            node.write_config(cls.config(node, switches))
        for node in cls.nodes.values():
            node.start()
        cls.services = DOCUMENTED + [f"core-sw1!file-{k}" for k in range(1, CANDIDATES + 1)]
        cls.wait_for_owners(cls.services, limit=30)

    @classmethod
    def config(cls, node, switches):
        a, b = (cls.nodes[n] for n in cls.ZONE_ENDPOINTS)
        lines = cls.harness(node, "master") + [
            f'const QuorvelStateDir = "{node.base}/state"',  # a folder on this endpoint's disk
            f'object Endpoint "{a.name}" {{ host = "127.0.0.1"; port = {a.api_port} }}',
            f'object Endpoint "{b.name}" {{ host = "127.0.0.1"; port = {b.api_port} }}',
            cls.examples["icinga2-ha-zone"],
            f'object ApiListener "api" {{ bind_host = "127.0.0.1"; bind_port = {node.api_port}; accept_config = false }}',
            f'include "{support.stock_file("icinga2-common", "/etc/icinga2/conf.d/templates.conf")}"',
            switches,
        ]
        for k in range(1, CANDIDATES + 1):
            # The docs' service with a state file per endpoint instead: what the result mode avoids.
            lines.append(f'object Service "file-{k}" {{ import "generic-service"; import "quorvel-service"; '
                         'host_name = "core-sw1"; vars.quorvel_reset = true; vars.quorvel_state_dir = QuorvelStateDir }')
        return lines

    def test_the_memory_follows_the_checks_between_the_endpoints(self):
        a, b = (self.nodes[n] for n in self.ZONE_ENDPOINTS)
        owners = self.wait_for_owners(self.services)
        picked = {}
        for mode, candidates in (("result", DOCUMENTED), ("file", self.services[len(DOCUMENTED):])):
            for node in (a, b):
                mine = [s for s in candidates if owners[s] is node]
                self.assertTrue(mine, f"none of the {mode} services is on {node.name}: give the services other names")
                picked[(mode, node.name)] = mine[0]
        r_a, r_b, f_a, f_b = (picked[k] for k in (("result", a.name), ("result", b.name), ("file", a.name),
                                                   ("file", b.name)))
        every = [r_a, r_b, f_a, f_b]
        self.history = {s: [] for s in every}
        self.last_end = {s: 0 for s in every}
        print(f"\nzone up after {time.monotonic() - self.started:.1f} s; {a.name} runs {r_a}, {f_a}; "
              f"{b.name} runs {r_b}, {f_b}", file=sys.stderr)
        on = {r_a: a, f_a: a, r_b: b, f_b: b}  # where each service runs now

        def expect(first, baselines={}, where=None):
            return {s: ((where or on[s]), first, baselines.get(s)) for s in every}

        self.round("first checks", expect(OK, {r_a: " (no previous result)", r_b: " (no previous result)",
                                              f_a: "", f_b: ""}))
        self.round("second checks", expect(OK))

        # a stops right after port 5 went down: b takes over a's checks before any of them ran.
        self.wait_lone_time(b)
        self.switch.set_port_status(2)
        self.stop(a)
        self.take_over([r_a, f_a], b)
        on.update({r_a: b, f_a: b})
        self.round("a stopped after port 5 went down", {
            r_a: (b, DOWN, None),       # reported by the endpoint that took over: no change missed
            f_a: (b, OK, ""),           # b had no state file: a new baseline with port 5 down, the change missed
            r_b: (b, DOWN, None), f_b: (b, DOWN, None)})
        self.round("again on b", expect(OK))
        self.switch.set_port_status(1)
        self.round("port 5 up again", expect(UP_AGAIN))

        # a comes back and runs its checks again, with b's last results.
        a.start()
        self.take_over([r_a, f_a], a)
        on.update({r_a: a, f_a: a})
        self.round("a back", expect(OK))

        # Then the other: port 5 bounces and b stops before it checks, a runs everything. The
        # sysUpTime that tells the bounce crossed with b's last result; a had no file of f_b.
        self.wait_lone_time(a)
        bounced = "PORTS WARNING - 1 change: " + self.switch.bounce(5, minutes_ago=2)
        self.stop(b)
        self.take_over([r_b, f_b], a)
        on.update({r_b: a, f_b: a})
        self.round("port 5 bounced, b stopped", {r_a: (a, bounced, None), f_a: (a, bounced, None),
                                                 r_b: (a, bounced, None),  # reported after the failover
                                                 f_b: (a, OK, "")})  # a new baseline: the bounce missed
        self.switch.set_port_status(2)
        self.round("port 5 down on a", expect(DOWN))
        b.start()
        self.take_over([r_b, f_b], b)
        on.update({r_b: b, f_b: b})
        self.round("b back", {r_a: (a, OK, None), f_a: (a, OK, None),
                              r_b: (b, OK, None),      # reported once, by a
                              f_b: (b, DOWN, None)})   # b's state file is stale: the change reported again
        self.switch.set_port_status(1)
        self.round("port 5 up again", expect(UP_AGAIN))

        # Every port change and the bounce reported exactly once by the result mode, wherever the
        # check ran.
        for service in (r_a, r_b):
            reports = [line for _, _, line in self.history[service] if line != OK]
            self.assertEqual(reports, [DOWN, UP_AGAIN, bounced, DOWN, UP_AGAIN], self.history[service])
        self.report(every)


class MasterAndSatellites(Distributed, unittest.TestCase):
    MASTER = "icinga-master"
    ZONE_ENDPOINTS = ("icinga-sat-a", "icinga-sat-b")  # as the docs' zones.conf names them

    @classmethod
    def prepare(cls):
        cls.set_up((cls.MASTER,) + cls.ZONE_ENDPOINTS)
        master, sat_a, sat_b = (cls.nodes[n] for n in (cls.MASTER,) + cls.ZONE_ENDPOINTS)
        # One machine: each address of the docs' zones.conf becomes 127.0.0.1 and that endpoint's port.
        zones = support.adapted(cls.examples, ["icinga2-distributed-zones"], [
            (r'host = "192\.0\.2\.1"', f'host = "127.0.0.1"; port = {master.api_port}'),
            (r'host = "192\.0\.2\.21"', f'host = "127.0.0.1"; port = {sat_a.api_port}'),
            (r'host = "192\.0\.2\.22"', f'host = "127.0.0.1"; port = {sat_b.api_port}')])
        # zones.d on the master: Debian's templates in the global zone, the docs' switches in the satellites'.
        os.makedirs(os.path.join(master.base, "etc/zones.d/global-templates"))
        os.makedirs(os.path.join(master.base, "etc/zones.d/satellite"))
        shutil.copy(support.stock_file("icinga2-common", "/etc/icinga2/conf.d/templates.conf"),
                    os.path.join(master.base, "etc/zones.d/global-templates/templates.conf"))
        with open(os.path.join(master.base, "etc/zones.d/satellite/switches.conf"), "w") as f:
            f.write(support.adapted(cls.examples, ["icinga2-hosts", "icinga2-ha-service"],
                                    support.icinga_test_bed(cls.switch.port)))
        master.write_config(cls.harness(master, "master") + [
            zones, f'object ApiListener "api" {{ bind_host = "127.0.0.1"; bind_port = {master.api_port} }}'])
        for satellite in (sat_a, sat_b):
            api = support.adapted(cls.examples, ["icinga2-distributed-satellite-api"], [
                (r'^object ApiListener "api" \{$', rf'\g<0> bind_host = "127.0.0.1"; bind_port = {satellite.api_port}')])
            satellite.write_config(cls.harness(satellite, "satellite") + [zones, api])
        for node in cls.nodes.values():
            node.start()
        cls.wait_for_owners(DOCUMENTED, limit=60)  # synced and reloaded
        cls.synced = time.monotonic()

    def test_no_change_is_missed_false_or_doubled(self):
        master, sat_a, sat_b = (self.nodes[n] for n in (self.MASTER,) + self.ZONE_ENDPOINTS)
        owners = self.wait_for_owners(DOCUMENTED)
        by = {node: [s for s in DOCUMENTED if owners[s] is node] for node in (sat_a, sat_b)}
        self.assertTrue(by[sat_a] and by[sat_b], f"both switches' services on one satellite: {owners}")
        x, y = by[sat_a][0], by[sat_b][0]
        self.history = {s: [] for s in DOCUMENTED}
        self.last_end = {s: 0 for s in DOCUMENTED}
        print(f"\nsatellites synced after {self.synced - self.started:.1f} s; {sat_a.name} runs {x}, "
              f"{sat_b.name} runs {y}", file=sys.stderr)
        on = {x: sat_a, y: sat_b}

        def expect(first, baseline=None):
            return {s: (on[s], first, baseline) for s in DOCUMENTED}

        self.round("first checks", expect(OK, " (no previous result)"))

        # The master goes away; the satellites go on, and one hands its checks to the other.
        self.stop(master)
        self.switch.set_port_status(2)
        self.round("port 5 down, no master", expect(DOWN))
        self.round("again", expect(OK))
        self.wait_lone_time(sat_b, since=self.synced)  # its reload after the sync started it anew
        self.stop(sat_a)
        self.take_over([x], sat_b)
        on[x] = sat_b
        self.switch.set_port_status(1)
        self.round("port 5 up again, on the other satellite", expect(UP_AGAIN))

        # The master comes back and catches up with what was checked without it.
        master.start()
        back = time.monotonic()
        self.wait_last_results(master, DOCUMENTED, "the results made while the master was away are lost to it",
                               limit=30)
        print(f"  {master.name} back, with every result after {time.monotonic() - back:.1f} s", file=sys.stderr)
        sat_a.start()
        self.take_over([x], sat_a)
        on[x] = sat_a
        self.round("both satellites back", expect(OK))
        self.switch.set_port_status(2)
        self.round("port 5 down", expect(DOWN))
        self.round("again", expect(OK))
        self.switch.set_port_status(1)
        self.round("port 5 up again", expect(UP_AGAIN))

        for service in DOCUMENTED:
            reports = [line for _, _, line in self.history[service] if line != OK]
            self.assertEqual(reports, [DOWN, UP_AGAIN, DOWN, UP_AGAIN], self.history[service])
        self.report(DOCUMENTED)


def side_by_side():
    """Both set-ups at once, each in a process of its own; their output one after the other."""
    installed = support.installation(SOURCE, BUILD)  # made once, before both use it
    try:
        runs = []
        for name in ("HighAvailabilityZone", "MasterAndSatellites"):
            log = tempfile.TemporaryFile(mode="w+")
            runs.append((name, log, subprocess.Popen([sys.executable, os.path.abspath(__file__), SOURCE, BUILD, name],
                                                     stdout=log, stderr=subprocess.STDOUT)))
        failed = False
        for name, log, process in runs:
            failed |= process.wait() != 0
            log.seek(0)
            print(f"===== {name}\n{log.read()}", file=sys.stderr)
        return 1 if failed else 0
    finally:
        if installed["made"]:
            support.remove_installation(BUILD)


if __name__ == "__main__":
    if len(sys.argv) == 3:
        sys.exit(side_by_side())
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
