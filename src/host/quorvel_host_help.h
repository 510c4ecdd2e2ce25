// quorvel-host's --help texts, the one place they are written: the program's and each command's.
#pragma once

namespace quorvel::host {

// Keeps the command-line help as compile-time strings: one general text that lists the commands,
// and a detailed text per command, with register and unregister sharing theirs. There is no state
// and no order of use. The adjacent literals are joined into one string with nothing added between
// them, so a piece that loses its \n runs into the next line. A command's synopsis stands both in
// the general text and in its own, so a changed option has to be edited in both. The constants are
// inline, so several sources can include them without duplicate definitions.
inline constexpr const char* kHostHelp =
    "usage: quorvel-host COMMAND [OPTIONS]\n"
    "\n"
    "commands:\n"
    "  register [--registry FILE | --system] LIBRARY     register the plug-in library\n"
    "  unregister [--registry FILE | --system] LIBRARY   remove its registration\n"
    "  check [--registry FILE] --state FILE [--timeout SECONDS] [--port PORT] [--trace] ADDRESS\n"
    "                                          check the switch at ADDRESS\n"
    "  configure [--registry FILE] --state FILE [--timeout SECONDS] [SETTINGS] [ADDRESS]\n"
    "                                          write the check's configuration: from SETTINGS,\n"
    "                                          or in its dialog when none are given\n"
    "  reset --state FILE                      drop the remembered status (a new baseline)\n"
    "\n"
    "The registry a check reads is --registry, else $QUORVEL_REGISTRY, else\n"
    "$XDG_CONFIG_HOME/quorvel/registry (~/.config/quorvel/registry) and then the system registry\n"
    "/etc/quorvel/registry, which daemons without HOME read.\n"
    "Run 'quorvel-host COMMAND --help' for a command's details.\n";

// One text for two commands, hence both usage lines and the paired verbs. The choice between a
// user's registry and --system matters because a library registered under one user's home is not
// found by a daemon that runs without HOME. Failure is exit status 1 here, while the check,
// configure and reset texts give 3; a script that tests for one number must know which command it
// ran.
inline constexpr const char* kRegisterHelp =
    "usage: quorvel-host register [--registry FILE | --system] LIBRARY\n"
    "       quorvel-host unregister [--registry FILE | --system] LIBRARY\n"
    "\n"
    "Loads LIBRARY (libquorvel.so) and calls its DllRegisterServer or DllUnregisterServer,\n"
    "which write or remove quorvel.duvozeviz, its class id, the library's path and its type\n"
    "library in the registry file.\n"
    "\n"
    "  --registry FILE   the registry file (default: $QUORVEL_REGISTRY, else\n"
    "                    $XDG_CONFIG_HOME/quorvel/registry, else ~/.config/quorvel/registry)\n"
    "  --system          the system registry, /etc/quorvel/registry, read by every user and by\n"
    "                    daemons that run without HOME (root is needed to write it)\n"
    "Exit status: 0 done, 1 failed.\n";

// Much of this describes rules that state_file.cpp enforces, so the two must change together: the
// size limit and the refusal of links and FIFOs in readState, the encoding in encodeState, the
// owner and mode in writeState, and the lock message in waitForLock. The limit quoted to the user
// is the full one, but deadlineBefore ends a check's own waiting a little earlier so that it can
// still say why: with 10 seconds at 9.75 s, with 1 second at 0.9 s.
inline constexpr const char* kCheckHelp =
    "usage: quorvel-host check [--registry FILE] --state FILE [--timeout SECONDS] [--port PORT] [--trace] ADDRESS\n"
    "\n"
    "Creates quorvel.duvozeviz, hands it ADDRESS, the time-out and the parameter string kept in\n"
    "the state file, runs qx_docheck, saves the parameter string it returns and prints qx_result.\n"
    "\n"
    "  --state FILE       the check's state: its parameter string (quorvel-host configure writes\n"
    "                     one). It must be a regular file of at most 16 MiB, not a symbolic link;\n"
    "                     UTF-8, or Windows-1252 when it is not UTF-8, and written back in the\n"
    "                     encoding it came in (UTF-8 when Windows-1252 lacks a character). A check\n"
    "                     that fails leaves it byte for byte; otherwise it is replaced atomically,\n"
    "                     mode 0600, and a root run keeps the owner and mode of a file of its folder's\n"
    "                     owner. A folder or file that another user could change is refused\n"
    "                     (exit 3). FILE.lock beside it is locked while a check runs, so checks of\n"
    "                     one state take turns\n"
    "  --timeout SECONDS  the whole check's time (1 to 86400; none unless given), from the wait for\n"
    "                     FILE.lock to the state's write, whatever the library's SNMP time-out: at\n"
    "                     its end the check prints \"no answer within SECONDS s\", or \"another check\n"
    "                     of this service holds FILE.lock\" when it is still waiting for the lock,\n"
    "                     and exits 3, the state as it was. Also handed to the check object as\n"
    "                     qx_timeout\n"
    "  --port PORT        the switch's SNMP port (default: $QUORVEL_SNMP_PORT, else 161)\n"
    "  --trace            the check's trace lines on standard error\n"
    "  --registry FILE    the registry file\n"
    "Exit status: 0 the ports are as remembered, 2 a change, 3 the result is a failure text (by\n"
    "the check's rule, and not ending in CR LF as every change report does), --timeout ran out,\n"
    "or the state file is missing (not configured) or could not be read or written.\n";

// Two modes share this text, and options marked (dialog) matter only when no SETTINGS are given.
// The community and passwords have no option because a process's arguments can usually be read by
// other local users, for example with ps; an option added for them would expose them.
inline constexpr const char* kConfigureHelp =
    "usage: quorvel-host configure [--registry FILE] --state FILE [--timeout SECONDS] [SETTINGS] [ADDRESS]\n"
    "\n"
    "With SETTINGS, writes the parameter string the dialog's OK would write for them, without a\n"
    "display. Without, shows the check's configuration dialog (qx_showGUI) for the parameter\n"
    "string in the state file and saves the new string when the dialog was closed with OK; with no\n"
    "display (or under the offscreen or minimal Qt platform) it says why and exits 3.\n"
    "\n"
    "  --state FILE       the check's state file\n"
    "  --timeout SECONDS  handed to the check object as qx_timeout (dialog)\n"
    "  --registry FILE    the registry file (dialog)\n"
    "  ADDRESS            the switch, shown in the dialog for its interface list\n"
    "SETTINGS, as check_quorvel has them:\n"
    "  -P, --protocol 1|2c|3      SNMP version (default 2c)\n"
    "  -U, --secname NAME         SNMPv3 user (required with -P 3)\n"
    "  -L, --seclevel LEVEL       noAuthNoPriv, authNoPriv or authPriv (default: the level the\n"
    "                             passwords make)\n"
    "  -a, --authproto PROTOCOL   MD5, SHA, SHA224, SHA256, SHA384 or SHA512 (default MD5)\n"
    "  -x, --privproto PROTOCOL   DES, AES, AES192, AES256, AES192B, AES256B, AES192R, AES256R or\n"
    "                             3DES (default DES); the B and R forms extend an AES192 or AES256\n"
    "                             key as Blumenthal's or Reeder's draft does, AES192 and AES256 as\n"
    "                             QUORVEL_SNMP_AES_KEY_EXTENSION says\n"
    "      --range POSITIONS      interface positions such as 1-24,26 (default ALL)\n"
    "      --type all|6           every interface (default) or only type 6\n"
    "      --reset | --no-reset   store the new status after a change (default --no-reset)\n"
    "      --include-total        the counts before the changes in the result\n"
    "      --debug                trace every interface\n"
    "  The community and the passwords come only from QUORVEL_COMMUNITY (default public, or\n"
    "  QUORVEL_DEFAULT_COMMUNITY), QUORVEL_AUTHPASSWD and QUORVEL_PRIVPASSWD, never from the\n"
    "  command line.\n"
    "Exit status: 0 saved or unchanged, 3 failed or no display.\n";

// The byte for byte promise depends on which copy of the state is used. decodeState drops one
// final line end from the parameter, so a file holding abc and CR LF gives a parameter of 3
// characters, while StateFile's bytes keep all 5. The quotes around @@PSTAT are escaped only for
// C++ and print as plain quotes.
inline constexpr const char* kResetHelp =
    "usage: quorvel-host reset --state FILE\n"
    "\n"
    "Drops the remembered status (\"@@PSTAT\") from the state file, so that the next check takes\n"
    "what it finds as the new baseline; everything else stays byte for byte.\n"
    "Exit status: 0 done (or nothing was remembered), 3 failed.\n";

}  // namespace quorvel::host
