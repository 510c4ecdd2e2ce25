# Reliability fuzz targets: the range parser, the whole poll over the scripted manager, qx_docheck.
quorvel_add_fuzzer(fuzz_range quorvel_poll quorvel_snmp_scripted)
quorvel_add_fuzzer(fuzz_poll quorvel_poll quorvel_snmp_scripted)
quorvel_add_fuzzer(fuzz_docheck quorvel_plugin quorvel_snmp_scripted)
quorvel_add_fuzzer(fuzz_snmp_response quorvel_snmp quorvel_test_support)
