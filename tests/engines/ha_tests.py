#!/usr/bin/python3
"""check_quorvel in an Icinga 2 HA zone: two endpoints on 127.0.0.1 that split the services and
take over each other's checks, the shipped CheckCommand, a simulated switch.

Each endpoint is a daemon with its own folders, ports and certificate (from one test CA). The
same services run once with quorvel_memory = "result" and once with a state file per endpoint
(the state folder is the endpoint's own, as /var/lib/quorvel is on two machines). Checks move by
stopping an endpoint by its pid and starting it again, first one, then the other (a paused
process would keep its cluster connection, and the take-over would wait for Icinga's liveness
time-out of about 99 s). Every result is read back through the API.

What it shows: with the memory in the result every port change is reported exactly once, also
by the endpoint that takes over right after a port went down; with a state file per endpoint
that endpoint takes a new baseline and misses the change, and a change is reported twice when
the check comes back to an endpoint whose file is stale (docs/monitoring-engines.md).

Time: 92 to 113 s on two cores (two take-overs of 7 to 9 s, each after the survivor has been up
for 30 s: a lone endpoint assigns no authority in its first 30 s); the test's limit is 300 s. The
whole scripts/test, this suite included, took 14.5 min on two cores (taskset -c 0,1, a fresh clone).

Usage: ha_tests.py SOURCE_DIR BUILD_DIR [unittest options]
"""
import os
import shutil
import sys
import tempfile
import time
import unittest

import engine_support as support

SOURCE = os.path.abspath(sys.argv[1]) if len(sys.argv) > 2 else ""
BUILD = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else ""

DOWN = "PORTS CRITICAL - 1 change: Port 5 changed from up to down"
UP_AGAIN = "PORTS CRITICAL - 1 change: Port 5 changed from down to up"
OK = "PORTS OK - 25 interfaces"
# Icinga places a service on an endpoint by a hash of its name: of these, one per endpoint and mode.
CANDIDATES = 6
# An endpoint that has been alone for less than this assigns no authority yet.
LONE_ENDPOINT_SECONDS = 31


class HighAvailabilityZone(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not SOURCE:
            sys.exit(__doc__)
        gone = support.missing(support.ICINGA2, support.SNMPSET, "/usr/bin/snmpsimd", support.OPENSSL)
        if gone:
            support.skip_or_fail("not installed (scripts/setup installs them): " + ", ".join(gone))
        cls.started = time.monotonic()
        cls.installed = support.installation(SOURCE, BUILD)
        cls.folder = tempfile.mkdtemp(prefix="quorvel-ha-suite-")
        os.chmod(cls.folder, 0o755)
        cls.switch = support.Switch(SOURCE, cls.folder)
        user = support.engine_user()
        ca = os.path.join(cls.folder, "ca")
        os.makedirs(ca)
        support.make_ca(ca)
        cls.nodes = {name: support.IcingaNode(os.path.join(cls.folder, name), name, user) for name in ("a", "b")}
        for node in cls.nodes.values():
            support.make_certificate(ca, os.path.join(node.base, "data/certs"), node.name)
            os.makedirs(os.path.join(node.base, "state"), mode=0o700)
            node.write_config(cls.config(node))
        for node in cls.nodes.values():
            node.start()
        cls.services = [f"switch!{mode}-{k}" for mode in ("result", "file") for k in range(1, CANDIDATES + 1)]
        cls.wait_for_owners(cls.services, limit=30)

    @classmethod
    def tearDownClass(cls):
        for node in getattr(cls, "nodes", {}).values():
            node.stop()
        if hasattr(cls, "switch"):
            cls.switch.stop()
        if hasattr(cls, "folder") and not os.environ.get("QUORVEL_KEEP_ENGINE_DIRS"):
            shutil.rmtree(cls.folder, ignore_errors=True)
        if getattr(cls, "installed", {}).get("made"):
            support.remove_installation(BUILD)

    @classmethod
    def config(cls, node):
        a, b = (cls.nodes[n] for n in ("a", "b"))
        lines = [
            f'const PluginDir = "{cls.installed["plugin_dir"]}"',
            "include <itl>",
            "include <plugins>",
            # The shipped CheckCommand, unchanged, where the installation put it.
            f'include "{cls.installed["icinga_command"]}"',
            f'const NodeName = "{node.name}"',
            'const ZoneName = "master"',
            f'const QuorvelStateDir = "{node.base}/state"',  # a folder on this endpoint's disk
            f'object Endpoint "a" {{ host = "127.0.0.1"; port = {a.api_port} }}',
            f'object Endpoint "b" {{ host = "127.0.0.1"; port = {b.api_port} }}',
            'object Zone ZoneName { endpoints = [ "a", "b" ] }',
            f'object ApiListener "api" {{ bind_host = "127.0.0.1"; bind_port = {node.api_port}; accept_config = false }}',
            'object CheckerComponent "checker" {}',
            'object ApiUser "test" { password = "secret"; permissions = [ "*" ] }',
            f'object Host "switch" {{ address = "127.0.0.1"; check_command = "dummy"; enable_active_checks = false; '
            f'vars.snmp_port = {cls.switch.port}; vars.snmp_community = "public" }}',
        ]
        for k in range(1, CANDIDATES + 1):
            # Reset on and volatile, as the docs advise: a change is reported by one check.
            common = ('host_name = "switch"; check_command = "quorvel"; enable_active_checks = false; '
                      "check_interval = 1h; retry_interval = 1h; volatile = true; vars.quorvel_reset = true")
            lines.append(f'object Service "result-{k}" {{ {common}; vars.quorvel_memory = "result" }}')
            lines.append(f'object Service "file-{k}" {{ {common}; vars.quorvel_state_dir = QuorvelStateDir }}')
        return lines

    @classmethod
    def owner(cls, service):
        """The running endpoint that runs the service, when exactly one does."""
        running = [node for node in cls.nodes.values() if node.running()]
        owners = [node for node in running if not node.service(service, "paused")["paused"]]
        return owners[0] if len(owners) == 1 else None

    @classmethod
    def wait_for_owners(cls, services, on=None, limit=60):
        """Until every service has one owner (`on`, when given), its copy holding the last result."""
        deadline = time.monotonic() + limit
        while True:
            owners = {s: cls.owner(s) for s in services}
            if all(o is not None and (on is None or o is on) for o in owners.values()):
                return owners
            if time.monotonic() > deadline:
                raise AssertionError(f"no single owner within {limit} s: "
                                     f"{ {s: o.name if o else None for s, o in owners.items()} }")
            time.sleep(0.1)

    def stop(self, node):
        started = time.monotonic()
        node.stop()
        print(f"  {node.name} stopped ({time.monotonic() - started:.1f} s)", file=sys.stderr)

    def take_over(self, services, node):
        """Waits until `node` runs the services, with the last result of each, and says how long it took."""
        started = time.monotonic()
        self.wait_for_owners(services, on=node)
        owned = time.monotonic() - started
        # A returning endpoint has the results it missed from the other's replay log (which a
        # relayed certificate renewal can skip: hence certificates valid for a year).
        for service in services:
            deadline = time.monotonic() + 10
            while node.service(service, "last_check_result")["last_check_result"]["execution_end"] < \
                    self.last_end[service]:
                self.assertLess(time.monotonic(), deadline, f"Icinga gave {node.name} the checks of {service} "
                                "without its last result: the next check would compare with an older memory")
                time.sleep(0.05)
        print(f"  {node.name} runs {', '.join(services)} after {owned:.1f} s, with their last results after "
              f"{time.monotonic() - started:.1f} s", file=sys.stderr)

    def wait_lone_time(self, node):
        time.sleep(max(0.0, LONE_ENDPOINT_SECONDS - node.uptime()))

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
            self.assertEqual(got["state"], 0 if first == OK else 2, where)
            if baseline is None:
                self.assertNotIn("new baseline", got["output"], where)
            else:
                self.assertIn(f"nothing was remembered{baseline}: this status is the new baseline", lines, where)
            if service.startswith("switch!result-"):
                self.assertTrue(lines[-1].startswith("quorvel-memory=1:"), where)

    def test_the_memory_follows_the_checks_between_the_endpoints(self):
        a, b = self.nodes["a"], self.nodes["b"]
        owners = self.wait_for_owners(self.services)
        picked = {}
        for mode in ("result", "file"):
            for node in (a, b):
                mine = [s for s in self.services if s.startswith(f"switch!{mode}-") and owners[s] is node]
                self.assertTrue(mine, f"none of the {mode} services is on {node.name}: give CANDIDATES other names")
                picked[(mode, node.name)] = mine[0]
        r_a, r_b, f_a, f_b = (picked[k] for k in (("result", "a"), ("result", "b"), ("file", "a"), ("file", "b")))
        every = [r_a, r_b, f_a, f_b]
        self.history = {s: [] for s in every}
        self.last_end = {s: 0 for s in every}
        print(f"\nzone up after {time.monotonic() - self.started:.1f} s; a runs {r_a}, {f_a}; b runs {r_b}, {f_b}",
              file=sys.stderr)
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

        # Then the other: b stops, a runs everything; port 5 goes down; b comes back.
        self.wait_lone_time(a)
        self.stop(b)
        self.take_over([r_b, f_b], a)
        on.update({r_b: a, f_b: a})
        self.round("b stopped", {r_a: (a, OK, None), f_a: (a, OK, None), r_b: (a, OK, None),
                                 f_b: (a, OK, "")})  # a had no state file of it: a new baseline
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

        # Every port change reported exactly once by the result mode, wherever the check ran.
        for service in (r_a, r_b):
            reports = [line for _, _, line in self.history[service] if line != OK]
            self.assertEqual(reports, [DOWN, UP_AGAIN, DOWN, UP_AGAIN], self.history[service])
        print(f"HA suite: {time.monotonic() - self.started:.1f} s in all", file=sys.stderr)
        for service in every:
            print(f"  {service}: " + "; ".join(f"{step} ({node}): {line}" for step, node, line in self.history[service]),
                  file=sys.stderr)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
