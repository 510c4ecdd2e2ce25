# Reliability fuzz targets: the range parser and the whole poll over the scripted manager.
quorvel_add_fuzzer(fuzz_range quorvel_poll quorvel_snmp_scripted)
quorvel_add_fuzzer(fuzz_poll quorvel_poll quorvel_snmp_scripted)
