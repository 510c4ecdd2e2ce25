// The host code in the process: check_quorvel's option parser, its verdict from the status lists,
// the failure rule, the state file's encodings, whose a state may be, and the temporary files a
// killed write left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/environment.h"
#include "free_account.h"
#include "host/check_options.h"
#include "host/check_session.h"
#include "core/comparison.h"
#include "host/plugin_result.h"
#include "host/state_file.h"
#include "host/status_memory.h"
#include "support/agents.h"
#include "support/scratch_dir.h"

namespace quorvel::host {
namespace {

using Env = std::optional<std::string>;

// Runs the parser on a command line (the program name first, as main gets it).
PluginOptions parse(std::vector<std::string> args) {
  // The name goes in before any pointer is taken, because the insert can move the strings. args is
  // the function's own copy, so the caller's list stays as it was.
  args.insert(args.begin(), "check_quorvel");
  std::vector<char*> argv;
  // Each pointer leads into a string held by args, so the loop takes references; a pointer into a
  // copy would dangle after its round. args must not grow or shrink from here until the parser
  // returns.
  for (std::string& a : args) argv.push_back(a.data());
  // main's argv ends in a null pointer that argc does not count. The size passed below is
  // therefore that of args, not of argv: for "-H a" it is 3, while argv holds four pointers.
  argv.push_back(nullptr);
  return parsePluginOptions(static_cast<int>(args.size()), argv.data());
}

// No secret from the test's own environment.
ScopedEnvironment noSecrets() {
  // Callers keep the result in a local for as long as they parse. Dropped at once, it would cover
  // none of their parse calls, and a password set in the developer's shell could turn a good
  // command line into a usage error.
  return ScopedEnvironment({{"QUORVEL_COMMUNITY", std::nullopt},
                          {"QUORVEL_AUTHPASSWD", std::nullopt},
                          {"QUORVEL_PRIVPASSWD", std::nullopt},
                          {"QUORVEL_DEFAULT_COMMUNITY", std::nullopt}});
}

// Each command line goes through parse, and the whole parameter string is compared, so a wrong
// default, a field out of place or a wrong number for a protocol name all show up as one mismatch.
// The same settings are then written without secrets and searched for them.
TEST(PluginOptions, GoodCommandLinesMakeTheParameterStringTheDialogWouldWrite) {
  const auto env = noSecrets();
  const struct Case {
    std::vector<std::string> args;
    const char16_t* parameter;  // the library's, secrets included
  } cases[] = {
      {{"-H", "192.0.2.1"},
       u"#PTYPE=ALL#ITNP=F#SVER=v2#RPS=F#COMS=public#IRG=ALL#USR=#PWD=#AUP=1#PRP=#ENP=1#DBG=F#SWPCV=1#"},
      {{"--hostname=sw1", "-P", "1", "-C", "s3cret", "--range", "1-24,26", "--type", "6", "--reset"},
       u"#PTYPE=6#ITNP=F#SVER=v1#RPS=T#COMS=s3cret#IRG=1-24,26#USR=#PWD=#AUP=1#PRP=#ENP=1#DBG=F#SWPCV=1#"},
      {{"-H", "sw1", "-P", "3", "-U", "monitor", "-L", "authPriv", "-a", "sha", "-A", "quorvel-auth-pass", "-x",
        "AES256", "-X", "#quorvel-priv"},
       u"#PTYPE=ALL#ITNP=F#SVER=v3#RPS=F#COMS=public#IRG=ALL#USR=monitor#PWD=cXVvcnZlbC1hdXRoLXBhc3M=#AUP=2#"
       u"PRP=I3F1b3J2ZWwtcHJpdg==#ENP=5#DBG=F#SWPCV=1#"},
      // SHA-2, and the key extension fixed for the check; names in any case.
      {{"-H", "sw1", "-P", "3", "-U", "monitor", "-a", "sha224", "-A", "quorvel-auth-pass", "-x", "aes192b", "-X",
        "quorvel-priv-pass"},
       u"#PTYPE=ALL#ITNP=F#SVER=v3#RPS=F#COMS=public#IRG=ALL#USR=monitor#PWD=cXVvcnZlbC1hdXRoLXBhc3M=#AUP=3#"
       u"PRP=cXVvcnZlbC1wcml2LXBhc3M=#ENP=6#DBG=F#SWPCV=1#"},
      {{"-H", "sw1", "-P", "3", "-U", "monitor", "-a", "SHA256", "-A", "quorvel-auth-pass", "-x", "AES256B", "-X",
        "quorvel-priv-pass"},
       u"#PTYPE=ALL#ITNP=F#SVER=v3#RPS=F#COMS=public#IRG=ALL#USR=monitor#PWD=cXVvcnZlbC1hdXRoLXBhc3M=#AUP=4#"
       u"PRP=cXVvcnZlbC1wcml2LXBhc3M=#ENP=7#DBG=F#SWPCV=1#"},
      {{"-H", "sw1", "-P", "3", "-U", "monitor", "-a", "SHA384", "-A", "quorvel-auth-pass", "-x", "AES192R", "-X",
        "quorvel-priv-pass"},
       u"#PTYPE=ALL#ITNP=F#SVER=v3#RPS=F#COMS=public#IRG=ALL#USR=monitor#PWD=cXVvcnZlbC1hdXRoLXBhc3M=#AUP=5#"
       u"PRP=cXVvcnZlbC1wcml2LXBhc3M=#ENP=8#DBG=F#SWPCV=1#"},
      {{"-H", "sw1", "-P", "3", "-U", "monitor", "-a", "SHA512", "-A", "quorvel-auth-pass", "-x", "AES256R", "-X",
        "quorvel-priv-pass"},
       u"#PTYPE=ALL#ITNP=F#SVER=v3#RPS=F#COMS=public#IRG=ALL#USR=monitor#PWD=cXVvcnZlbC1hdXRoLXBhc3M=#AUP=6#"
       u"PRP=cXVvcnZlbC1wcml2LXBhc3M=#ENP=9#DBG=F#SWPCV=1#"},
      // The level follows the passwords when -L is not given.
      {{"-H", "sw1", "-P", "3", "-U", "monitor", "-A", "quorvel-auth-pass"},
       u"#PTYPE=ALL#ITNP=F#SVER=v3#RPS=F#COMS=public#IRG=ALL#USR=monitor#PWD=cXVvcnZlbC1hdXRoLXBhc3M=#AUP=1#"
       u"PRP=#ENP=1#DBG=F#SWPCV=1#"},
      {{"-H", "sw1", "-P", "3", "-U", "monitor", "-L", "noAuthNoPriv", "-v", "--type", "ALL", "--range", "all"},
       u"#PTYPE=ALL#ITNP=F#SVER=v3#RPS=F#COMS=public#IRG=ALL#USR=monitor#PWD=#AUP=1#PRP=#ENP=1#DBG=T#SWPCV=1#"},
  };
  for (const Case& c : cases) {
    // Each case has at least two arguments, so index 1 exists. The label is often just the host
    // name; the parameter strings in the failure message tell such cases apart.
    SCOPED_TRACE(c.args[1]);
    const PluginOptions o = parse(c.args);
    // Both sides are turned into UTF-8 so that a mismatch prints as text and not as a row of
    // 16-bit numbers.
    EXPECT_EQ(toUtf8(parameterString(o.settings)), toUtf8(c.parameter));
    const Text stored = parameterStringWithoutSecrets(o.settings);
    // Two searches cover the two ways a secret is written: the community stands in the parameter
    // string as it was given, the passwords in an encoded form. The second needle is the start
    // shared by the non-empty PWD values above.
    EXPECT_EQ(stored.find(u"s3cret"), Text::npos);
    EXPECT_EQ(stored.find(u"cXVvcnZl"), Text::npos);
  }
}

// Three sources are ranked here: a value on the command line wins over its environment variable,
// and the default community is used only when neither gives one. An empty variable counts as not
// set.
TEST(PluginOptions, SecretsFromTheEnvironmentAndTheirEmptyValues) {
  ScopedEnvironment env({{"QUORVEL_COMMUNITY", Env("from-env")},
                       {"QUORVEL_AUTHPASSWD", Env("quorvel-auth-pass")},
                       {"QUORVEL_PRIVPASSWD", Env("")},
                       {"QUORVEL_DEFAULT_COMMUNITY", Env("the-default")}});
  EXPECT_EQ(parse({"-H", "a"}).settings.community, u"from-env");
  // With -C given, neither the environment's community nor the default one is looked at, although
  // both are set in this scope.
  EXPECT_EQ(parse({"-H", "a", "-C", "given"}).settings.community, u"given");
  // An empty value is unset: the authentication password alone makes authNoPriv.
  const PluginOptions v3 = parse({"-H", "a", "-P", "3", "-U", "u"});
  // No -L was given, so the level comes from the passwords found: one for authentication and, as
  // the other variable is empty, none for privacy.
  EXPECT_EQ(v3.settings.level, "authNoPriv");
  EXPECT_EQ(v3.settings.authPassword, u"quorvel-auth-pass");
  EXPECT_TRUE(v3.settings.privPassword.empty());
  // With v2c the environment's v3 passwords may serve other checks: not an error.
  EXPECT_NO_THROW(parse({"-H", "a", "-P", "2c"}));
  // This second scope changes one variable and leaves the three of the outer scope in force, so
  // the default community is still there to fall back on. Being declared later, it ends first, and
  // the two undo their changes in reverse order.
  ScopedEnvironment noCommunity({{"QUORVEL_COMMUNITY", Env("")}});
  EXPECT_EQ(parse({"-H", "a"}).settings.community, u"the-default");
}

// The options that steer the check and not the library: each is read back from its own field of
// PluginOptions, together with the defaults that hold when an option is missing.
TEST(PluginOptions, OptionsOfTheCheckItself) {
  const auto env = noSecrets();
  const PluginOptions o = parse({"-H", "sw1", "-p", "1161", "-t", "30", "--warning", "--ok-on-up", "--state-dir",
                                 "/tmp/q", "--state-id", "sw1!ports", "-v"});
  EXPECT_EQ(o.host, "sw1");
  EXPECT_EQ(o.port, 1161);
  EXPECT_EQ(o.timeout, 30);
  EXPECT_TRUE(o.warning);
  EXPECT_TRUE(o.okOnUp);
  EXPECT_TRUE(o.verbose);
  EXPECT_EQ(o.stateDir, std::filesystem::path("/tmp/q"));
  EXPECT_EQ(o.stateId, "sw1!ports");
  // Neither of these two lines names a host, which is a usage error elsewhere (see
  // BadCommandLinesAreUsageErrorsNamingTheOption). Help and version must therefore be accepted
  // without the checks on required options.
  EXPECT_TRUE(parse({"-h"}).help);
  EXPECT_TRUE(parse({"--version"}).version);
  // o was parsed without --memory, so this is the default. The identity test below relies on it
  // too: there "--memory file" has to change nothing.
  EXPECT_EQ(o.memory, MemoryKind::File);
  const PluginOptions result = parse({"-H", "sw1", "--memory", "result", "--previous", "PORTS OK\nquorvel-memory=1"});
  EXPECT_EQ(result.memory, MemoryKind::Result);
  // The value spans two lines and has to arrive with its line end, because the memory is looked
  // for in the last line of the previous output.
  EXPECT_EQ(result.previous, "PORTS OK\nquorvel-memory=1");
  // A missing --previous stays nullopt and is no usage error. An empty value is accepted as well
  // (see the last case of the bad command lines), so a first check passes in either form.
  EXPECT_EQ(parse({"-H", "sw1", "--memory", "result"}).previous, std::nullopt) << "Icinga's first check drops it";
}

// The default state file's name: a hash of every option but the secrets, -t and -v.
TEST(PluginOptions, TheIdentityFollowsEveryOptionButTheSecretsTimeOutAndVerbose) {
  const auto env = noSecrets();
  // Two passwords and no -L make the level authPriv. That is why adding "-L authPriv" below must
  // leave the identity alone: it only spells out what is already in force.
  const std::vector<std::string> base{"-H", "sw1", "-P", "3", "-U", "u", "-A", "quorvel-auth-pass", "-X", "quorvel-priv"};
  const std::string identity = checkIdentity(parse(base));
  // The extra options go behind the base ones, so some appear twice. "-H sw2" after "-H sw1" has
  // to change the identity, which holds only if the later value is the one that counts.
  const auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = base;
    args.insert(args.end(), more.begin(), more.end());
    return checkIdentity(parse(args));
  };
  // More stays out of the identity than the secrets, -t and -v: where the memory is kept, what the
  // previous result was, and the severities. Changing one of these must not make the check forget
  // its baseline. Other entries, such as --no-reset and "--memory file", restate a default.
  for (const auto& same : std::vector<std::vector<std::string>>{
           {"-t", "50"}, {"-v"}, {"-A", "other-auth-pass"}, {"-X", "other-priv-pass"}, {"-C", "c"}, {"--no-reset"},
           {"--state-dir", "/tmp/x"}, {"-L", "authPriv"}, {"--memory", "file"},
           {"--memory", "result", "--previous", "x"}, {"--severity", "down=warning,shutdown=critical"}}) {
    EXPECT_EQ(with(same), identity) << same[0];
  }
  // Options that change which ports are looked at, how the agent is asked or what is reported.
  // Each is compared with the base identity only, not with the others in this list.
  for (const auto& other : std::vector<std::vector<std::string>>{
           {"-H", "sw2"}, {"-p", "162"}, {"-U", "v"}, {"-a", "SHA"}, {"-x", "AES"}, {"--range", "1-4"},
           {"--type", "6"}, {"--reset"}, {"--warning"}, {"--ok-on-up"}, {"--state-id", "x"}, {"--include", "Gi"},
           {"--exclude", "Gi"}, {"--include", "Gi", "--include", "Te"}}) {
    EXPECT_NE(with(other), identity) << other[0];
  }
  // The same pattern under the two options must not give the same identity, so the hash has to
  // cover the option as well as its value.
  EXPECT_NE(with({"--include", "Gi"}), with({"--exclude", "Gi"}));
  // The identity always takes the same room: the memory line below counts on 16 characters for it.
  EXPECT_EQ(identity.size(), 16u);
  // Today's options keep the identity the previous release gave them, so that its state files and
  // memory lines still match (tests/fixtures/upgrade was made with these).
  EXPECT_EQ(checkIdentity(parse({"-H", "127.0.0.81", "-p", "10161", "--state-id", "sw1!ports"})), "3e4ff0c47beea8e3");
  EXPECT_EQ(checkIdentity(parse({"-H", "127.0.0.81", "-p", "10161", "--state-id", "sw1!ethernet", "--reset", "--range",
                                 "1-12,20-24", "--type", "6"})),
            "57c1b53203138265");
}

// Bad command lines name the option (the exit code and usage line are the process tests').
TEST(PluginOptions, BadCommandLinesAreUsageErrorsNamingTheOption) {
  const auto env = noSecrets();
  const struct Case {
    std::vector<std::string> args;
    // Part of the expected message, so an entry may stop before a long list of allowed values.
    // Empty means that the command line is good.
    const char* message;
  } cases[] = {
      {{}, "-H/--hostname is required"},
      {{"-H", ""}, "-H/--hostname is required"},
      {{"-H"}, "-H/--hostname needs a value"},
      {{"-H", "a", "--range"}, "--range needs a value"},
      {{"-H", "a", "-z"}, "unknown option -z"},
      {{"-H", "a", "--colour=red"}, "unknown option --colour"},
      {{"-H", "a", "extra"}, "unexpected argument 'extra'"},
      {{"-H", "a", "-p", "0"}, "-p/--port: '0' is not a port (1 to 65535)"},
      {{"-H", "a", "-p", "16x"}, "-p/--port: '16x' is not a port"},
      {{"-H", "a", "-t", "0"}, "-t/--timeout: '0' is not a whole number of seconds"},
      {{"-H", "a", "-t", "5s"}, "-t/--timeout: '5s' is not a whole number of seconds"},
      {{"-H", "a", "-P", "2"}, "-P/--protocol: '2' is not 1, 2c or 3"},
      {{"-H", "a", "-C", "pub#lic"}, "-C/--community holds a \"#\""},
      {{"-H", "a", "--range", "1-4#DBG=T"}, "--range holds a \"#\""},
      {{"-H", "a", "--range", "1,,2"}, "--range: '1,,2' is not ALL or a list of positions"},
      {{"-H", "a", "--range", "0-4"}, "--range: positions count from 1 ('0-4')"},
      {{"-H", "a", "--range", "5-3"}, "--range: '5-3' runs backwards"},
      {{"-H", "a", "--range", "1.5"}, "--range: '1.5' is not ALL or a list of positions"},
      {{"-H", "a", "--type", "7"}, "--type: '7' is not all or 6"},
      {{"-H", "a", "--reset", "--no-reset"}, "--reset and --no-reset exclude each other"},
      {{"-H", "a", "--state", ""}, "--state needs a file name"},
      {{"-H", "a", "--state", "f", "--state-dir", "d"}, "--state and --state-dir exclude each other"},
      {{"-H", "a", "-U", "u"}, "-U/--secname is only used with -P 3"},
      {{"-H", "a", "-A", "quorvel-auth-pass"}, "-A/--authpasswd is only used with -P 3"},
      {{"-H", "a", "-P", "3"}, "-P 3 needs -U/--secname"},
      {{"-H", "a", "-P", "3", "-U", "us#er"}, "-U/--secname holds a \"#\""},
      {{"-H", "a", "-P", "3", "-U", "u", "-L", "authpriv"}, "-L/--seclevel: 'authpriv' is not noAuthNoPriv"},
      {{"-H", "a", "-P", "3", "-U", "u", "-L", "authNoPriv"}, "-L authNoPriv needs -A/--authpasswd"},
      {{"-H", "a", "-P", "3", "-U", "u", "-L", "authPriv", "-A", "quorvel-auth-pass"},
       "-L authPriv needs -X/--privpasswd"},
      {{"-H", "a", "-P", "3", "-U", "u", "-L", "noAuthNoPriv", "-A", "quorvel-auth-pass"},
       "-A/--authpasswd is not used by -L noAuthNoPriv"},
      {{"-H", "a", "-P", "3", "-U", "u", "-L", "authNoPriv", "-A", "quorvel-auth-pass", "-X", "quorvel-priv"},
       "-X/--privpasswd is not used by -L authNoPriv"},
      {{"-H", "a", "-P", "3", "-U", "u", "-X", "quorvel-priv"}, "-X/--privpasswd needs -A/--authpasswd"},
      {{"-H", "a", "-P", "3", "-U", "u", "-A", "pass\xe2\x82\xac-word"}, ""},  // the euro sign fits: no error
      {{"-H", "a", "-P", "3", "-U", "u", "-A", "\xd0\x96-password"},
       "-A/--authpasswd holds a character that Windows-1252 lacks"},
      {{"-H", "a", "-P", "3", "-U", "u", "-A", "bad\xff-utf-8"}, "-A/--authpasswd is not valid UTF-8"},
      {{"-H", "a", "-P", "3", "-U", "u", "-a", "SHA-256"},
       "-a/--authproto: 'SHA-256' is not MD5, SHA, SHA224, SHA256, SHA384 or SHA512"},
      {{"-H", "a", "-P", "3", "-U", "u", "-x", "BLOWFISH"},
       "-x/--privproto: 'BLOWFISH' is not DES, AES, AES192, AES256, AES192B, AES256B, AES192R, AES256R or 3DES"},
      {{"-H", "a", "-P", "3", "-U", "u", "-x", "AES256C"}, "-x/--privproto: 'AES256C' is not DES, AES"},
      {{"-H", "a", "--memory", "engine"}, "--memory: 'engine' is not file or result"},
      {{"-H", "a", "--previous", "x"}, "--previous is only used with --memory result"},
      {{"-H", "a", "--memory", "file", "--previous", ""}, "--previous is only used with --memory result"},
      {{"-H", "a", "--memory", "result", "--state", "f"}, "--state is only used with --memory file"},
      {{"-H", "a", "--memory", "result", "--state-dir", "d"}, "--state-dir is only used with --memory file"},
      {{"-H", "a", "--memory", "result", "--previous", ""}, ""},  // Nagios' first check: an empty macro
  };
  for (const Case& c : cases) {
    // The last argument serves as the label. The first case has no arguments, and back() on an
    // empty vector is undefined, hence the test before it.
    const std::string line = c.args.empty() ? "(none)" : c.args.back();
    // This has to come before the search below: an empty message is found in any text, so a good
    // line handled there would need to throw to pass.
    if (*c.message == '\0') {
      EXPECT_NO_THROW(parse(c.args)) << line;
      continue;
    }
    try {
      parse(c.args);
      // Reached only when parse returned, that is, when a bad command line was taken for a good
      // one.
      ADD_FAILURE() << "accepted: " << line;
    } catch (const UsageError& e) {
      // Only UsageError is caught. Any other exception type leaves the loop and fails the whole
      // test, so the type is checked as well as the text.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // Under -P 3 a password the chosen level cannot use is an error even when it comes from the
  // environment. With -P 2c the same variable is ignored, as
  // SecretsFromTheEnvironmentAndTheirEmptyValues shows.
  ScopedEnvironment badEnv({{"QUORVEL_PRIVPASSWD", Env("quorvel-priv")}});
  try {
    parse({"-H", "a", "-P", "3", "-U", "u", "-L", "noAuthNoPriv"});
    ADD_FAILURE() << "accepted a password from the environment that the level does not use";
  } catch (const UsageError& e) {
    // The message names the variable and not -X, since the user never typed that option and would
    // look for it in vain. The text is compared whole here.
    EXPECT_EQ(std::string(e.what()), "QUORVEL_PRIVPASSWD is not used by -L noAuthNoPriv");
  }
}

TEST(FailureRule, AFailureTextThatDoesNotEndInCrLf) {
  // Three things decide: the start "ERR" in either case, a colon or blank right after it, and the
  // missing CR LF at the end. "ERRx something" fails the second, the two change reports fail the
  // third, and "ERR:" with nothing behind it is not taken as a failure either.
  const std::pair<const char16_t*, bool> cases[] = {
      {u"ERR: Timeout (1001) at 190", true},
      {u"err  1001 (Timeout) at line  410  - SNMPMgr1.ObjValue(i)=  -  i=0", true},
      {u"ERR uplink changed from up to down\r\n", false},  // a change report whose first port is "ERR uplink"
      {u"ERR: x changed from up to down\r\nPort 2 changed from up to down\r\n", false},
      {u"ERR:", false},
      {u"25 interfaces", false},
      {u"ERRx something", false},
  };
  for (const auto& [text, failed] : cases) EXPECT_EQ(isFailedCheck(text), failed) << toUtf8(text);
}

// switch24's status list: 25 interfaces, 12 up, 7 down, 3 dormant, 3 lowerLayerDown.
const Text kStatus = u"1215127121152171221512711";

// A check that found `now` (a blank where a position is not selected) and `nowAdmin` (all up when
// empty) on a table whose positions have `instances` (1, 2, ... when none are given), against
// `before` and `beforeAdmin` (none: nothing remembered). The lines name position p `names[p - 1]`,
// "Port p" when none are given.
struct Lists {
  // The cases below fill this struct by position, with {} for what they skip, so the order of the
  // fields is part of each table and a new field belongs at the end. Nothing remembered (nullopt)
  // differs from an empty list: the first makes the check a first check.
  std::optional<Text> before;
  Text now;
  // Index runs such as "1-4", one number for each character of before. Left empty, the two lists
  // are compared by position; given, and different from instances, interface by interface.
  Text beforeIndexes = {};
  // The ifIndex of each current position, as text. A list shorter than now is filled up with the
  // position numbers themselves.
  std::vector<Text> instances = {};
  std::vector<Text> names = {};
  // Empty means that the memory holds no admin statuses, which is not the same as all up: no
  // shutdown or enabling can then be found.
  Text beforeAdmin = {};
  Text nowAdmin = {};
};

// Builds what a check of a switch would have collected, without an agent: the status lists go
// through the real comparison in core, so the verdict tests cover both the comparison and the
// wording made from it.
SwitchCheck checked(const Lists& l) {
  SwitchCheck check;
  // Counts each position, blanks included, while selected below takes only the others. For "689 "
  // this gives 4 interfaces and 3 selected, as the performance data of that case expect.
  check.interfaces = l.now.size();
  check.current = l.now;
  std::vector<Text> instances = l.instances;
  // Continues where the given list ends: with none given, three positions get the ifIndex values
  // 1, 2 and 3.
  for (size_t p = instances.size() + 1; p <= l.now.size(); ++p) instances.push_back(fromUtf8(std::to_string(p)));
  std::vector<core::Visit> visits;
  for (size_t p = 1; p <= l.now.size(); ++p) {
    // A blank is a position that was not selected. It gets no visit and no entry in selected, but
    // stays in current, so that the positions behind it keep their numbers.
    if (l.now[p - 1] == u' ') continue;
    // A list that is too short, or empty, means admin up for the rest, so that cases about the
    // operational status need not give one.
    const char16_t admin = p <= l.nowAdmin.size() ? l.nowAdmin[p - 1] : u'1';
    visits.push_back({p, l.now[p - 1], admin});
    check.selected.push_back({p, static_cast<uint32_t>(std::stoul(toUtf8(instances[p - 1]))), l.now[p - 1], admin});
    // Adds 1 for admin status 2 (down) and 0 otherwise. Blanks were skipped above, so a port that
    // is not selected is not counted here.
    check.adminDown += admin == u'2';
  }
  // With nothing remembered the baseline is empty, and beforeIndexes and beforeAdmin are left out
  // of it even when a case gives them.
  const core::Comparer comparer(l.before ? core::Baseline{*l.before, l.beforeIndexes, l.beforeAdmin} : core::Baseline{},
                                instances);
  check.comparison = core::compare(comparer, visits, l.now);
  check.names = l.names;
  // Names are filled up like the instances: {"P1"} on two positions gives "P1" and "Port 2". The
  // number is the position, not the ifIndex.
  for (size_t p = check.names.size() + 1; p <= l.now.size(); ++p) check.names.push_back(u"Port " + fromUtf8(std::to_string(p)));
  return check;
}

// Parses with the secrets taken out of the environment and a host name put in front, so that
// callers name only the options they test. The environment is restored on return, when the parsing
// is done.
PluginOptions optionsWith(std::vector<std::string> args) {
  const auto env = noSecrets();
  args.insert(args.begin(), {"-H", "sw1"});
  return parse(args);
}

// The last value of the performance data when no selected port is admin down. It is kept apart
// because the expected strings below differ only in the values before it.
const std::string kNoAdminDown = " adminDown=0;;;0";

// Each case goes through checked and verdict, without index lists, so position p is compared with
// position p. State, summary and the full list of lines are compared; the performance data only
// where a case gives them.
TEST(Verdict, FromTheComparisonByPosition) {
  const std::string unchanged =
      "interfaces=25;;;0 selected=25;;;0 changed=0;;;0 up=12;;;0 down=7;;;0 testing=0;;;0 unknown=0;;;0 "
      "dormant=3;;;0 notPresent=0;;;0 lowerLayerDown=3;;;0 missing=0;;;0 other=0;;;0" + kNoAdminDown;
  Text port5Down = kStatus;
  // Index 4 is position 5, which is up in kStatus. Setting it to down moves one port from the up
  // count to the down count: 12 and 7 become 11 and 8.
  port5Down[4] = u'2';
  Text threeChanges = port5Down;
  // Position 1 goes down as well, so together with position 5 the down count rises from 7 to 9.
  threeChanges[0] = u'2';
  // Position 25 gets status 0, which is reported as "unknown (0)" and counted under missing, not
  // under unknown. With three ports gone from up, that count falls from 12 to 9.
  threeChanges[24] = u'0';
  std::vector<Text> switch24(25);
  for (size_t p = 1; p <= 24; ++p) switch24[p - 1] = u"Port " + fromUtf8(std::to_string(p));
  // The last interface has a name that does not follow from its position. Its line shows that the
  // text comes from names and not from the number.
  switch24[24] = u"lo";
  const struct Case {
    const char* name;
    Lists lists;
    std::vector<std::string> options;
    PluginState state;
    // The summary starts with the number of changes, then quotes one line: the first of the worst
    // severity, not simply the first. Any further changes appear as "(and N more)".
    std::string summary;
    std::string perfdata;  // "" for any
    // One line for each change, in the order of the positions, with those that are gone at the
    // end. An unchanged table gives an empty list.
    std::vector<std::string> longOutput;
  } cases[] = {
      {"first check", {std::nullopt, kStatus}, {}, kOk, "25 interfaces", unchanged,
       {"nothing was remembered: this status is the new baseline"}},
      {"unchanged", {kStatus, kStatus}, {}, kOk, "25 interfaces", unchanged, {}},
      {"one change", {kStatus, port5Down}, {}, kCritical, "1 change: Port 5 changed from up to down",
       "interfaces=25;;;0 selected=25;;;0 changed=1;;;0 up=11;;;0 down=8;;;0 testing=0;;;0 unknown=0;;;0 "
       "dormant=3;;;0 notPresent=0;;;0 lowerLayerDown=3;;;0 missing=0;;;0 other=0;;;0" + kNoAdminDown,
       {"Port 5 changed from up to down"}},
      {"three changes", {kStatus, threeChanges, {}, {}, switch24}, {}, kCritical,
       "3 changes: Port 1 changed from up to down (and 2 more)",
       "interfaces=25;;;0 selected=25;;;0 changed=3;;;0 up=9;;;0 down=9;;;0 testing=0;;;0 unknown=0;;;0 "
       "dormant=3;;;0 notPresent=0;;;0 lowerLayerDown=3;;;0 missing=1;;;0 other=0;;;0" + kNoAdminDown,
       {"Port 1 changed from up to down", "Port 5 changed from up to down", "lo changed from up to unknown (0)"}},
      {"warning", {kStatus, port5Down}, {"--warning"}, kWarning, "1 change: Port 5 changed from up to down", "",
       {"Port 5 changed from up to down"}},
      // Up is ok by default: --ok-on-up is accepted and changes nothing.
      {"back up", {port5Down, kStatus}, {}, kOk, "1 change: Port 5 changed from down to up", "",
       {"Port 5 changed from down to up"}},
      {"back up, ok-on-up", {port5Down, kStatus}, {"--ok-on-up"}, kOk, "1 change: Port 5 changed from down to up", "",
       {"Port 5 changed from down to up"}},
      // The summary names the first line of the worst severity.
      {"the worst decides", {u"212", u"121"}, {}, kCritical, "3 changes: Port 2 changed from up to down (and 2 more)",
       "", {"Port 1 changed from down to up", "Port 2 changed from up to down", "Port 3 changed from down to up"}},
      {"other statuses", {u"22", u"15"}, {}, kOk, "2 changes: Port 1 changed from down to up (and 1 more)", "",
       {"Port 1 changed from down to up", "Port 2 changed from down to dormant"}},
      // Agent text can neither start performance data nor forge lines.
      {"agent text", {u"1", u"2", {}, {}, {u"Up|link\x1b[2J"}}, {}, kCritical,
       "1 change: Up?link?[2J changed from up to down", "", {"Up?link?[2J changed from up to down"}},
      {"ERR as the first port's name", {u"11", u"21", {}, {}, {u"ERR uplink"}}, {}, kCritical,
       "1 change: ERR uplink changed from up to down", "", {"ERR uplink changed from up to down"}},
      {"other statuses counted", {std::nullopt, u"689 "}, {}, kOk, "4 interfaces",
       "interfaces=4;;;0 selected=3;;;0 changed=0;;;0 up=0;;;0 down=0;;;0 testing=0;;;0 unknown=0;;;0 "
       "dormant=0;;;0 notPresent=1;;;0 lowerLayerDown=0;;;0 missing=0;;;0 other=2;;;0" + kNoAdminDown,
       {"nothing was remembered: this status is the new baseline"}},
      // Interfaces watched before and not now, compared by position: vanished, critical.
      {"interfaces gone", {u"1121", u"11"}, {}, kCritical, "2 changes: interface 3 is gone (was down) (and 1 more)",
       "interfaces=2;;;0 selected=2;;;0 changed=2;;;0 up=2;;;0 down=0;;;0 testing=0;;;0 unknown=0;;;0 "
       "dormant=0;;;0 notPresent=0;;;0 lowerLayerDown=0;;;0 missing=0;;;0 other=0;;;0" + kNoAdminDown,
       {"interface 3 is gone (was down)", "interface 4 is gone (was up)"}},
      {"filtered out now, with a change", {u"11", u"2 ", {}, {}, {u"P1"}}, {}, kCritical,
       "2 changes: P1 changed from up to down (and 1 more)", "",
       {"P1 changed from up to down", "interface 2 is no longer selected (was up)"}},
      {"an unwatched interface gone", {u"1 ", u"1"}, {}, kOk, "1 interface", "", {}},
      // A position past the old list: an interface the baseline did not have.
      {"an added interface", {u"11", u"111", {}, {}, {u"a", u"b", u"new"}}, {}, kOk,
       "1 change: new appeared as up (ifIndex 3)", "", {"new appeared as up (ifIndex 3)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PluginOutput out = verdict(checked(c.lists), optionsWith(c.options));
    EXPECT_EQ(out.state, c.state);
    EXPECT_EQ(out.summary, c.summary);
    // An empty expectation means that the case is about something else, not that there are no
    // performance data.
    if (!c.perfdata.empty()) {
      EXPECT_EQ(out.perfdata, c.perfdata);
    }
    EXPECT_EQ(out.longOutput, c.longOutput);
  }
}

// With both index lists, and a table that changed, interface by interface as the library compares.
TEST(Verdict, InterfaceByInterfaceWhenTheTableChanged) {
  // Why position is not enough: in "removed" the statuses 1211 of ifIndex 1 to 4 become 111 for 1,
  // 3 and 4. By position, port 2 would seem to come up and port 4 to be gone. By ifIndex, 3 and 4
  // are unchanged and only 2, which was down, has vanished.
  const struct Case {
    const char* name;
    // Each case gives the remembered index runs and the current instances, so the comparison can
    // tell a moved interface from a changed one. In "moved, unchanged" 12 becomes 21 while the
    // ifIndex values swap too, and no change is left.
    Lists lists;
    PluginState state;
    std::string summary;
    std::vector<std::string> longOutput;
  } cases[] = {
      // Position 2 went: the others moved up; its own line names its ifIndex.
      {"removed", {u"1211", u"111", u"1-4", {u"1", u"3", u"4"}}, kCritical, "1 change: ifIndex 2 vanished (was down)",
       {"ifIndex 2 vanished (was down)"}},
      {"added", {u"11", u"111", u"1-2", {u"1", u"9", u"2"}, {u"Port 1", u"Port 9"}}, kOk,
       "1 change: Port 9 appeared as up (ifIndex 9)", {"Port 9 appeared as up (ifIndex 9)"}},
      {"moved, unchanged", {u"12", u"21", u"1-2", {u"2", u"1"}}, kOk, "2 interfaces", {}},
      {"moved and changed", {u"12", u"22", u"1-2", {u"2", u"1"}, {u"P2", u"P1"}}, kCritical,
       "1 change: P1 changed from up to down", {"P1 changed from up to down"}},
      {"renumbered", {u"1", u"1", u"1", {u"11"}, {u"P1"}}, kCritical,
       "2 changes: ifIndex 1 vanished (was up) (and 1 more)",
       {"P1 appeared as up (ifIndex 11)", "ifIndex 1 vanished (was up)"}},
      // An interface not watched then and gone now is nobody's change.
      {"an unwatched interface vanished", {u"1 ", u"1", u"1-2", {u"1"}}, kOk, "1 interface", {}},
      // The same index list: by position, as without one.
      {"the same table", {u"11", u"11", u"1-2", {u"1", u"2"}}, kOk, "2 interfaces", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Default options: a vanished interface or a lost link is critical, an appearance is ok. In
    // "renumbered" the vanished one decides, so it stands in the summary although its line comes
    // second.
    const PluginOutput out = verdict(checked(c.lists), optionsWith({}));
    EXPECT_EQ(out.state, c.state);
    EXPECT_EQ(out.summary, c.summary);
    EXPECT_EQ(out.longOutput, c.longOutput);
  }
}

// Every kind with its line, its default severity and one set with --severity; an admin change is
// decided first, then the operational one.
TEST(Verdict, EveryKindWithItsLineAndSeverity) {
  // Each case holds one change, so the state of the whole result is the severity of that one kind.
  // The admin lists are given where the kind depends on them; without them a shutdown would read
  // as an ordinary change to down.
  const struct Case {
    const char* name;
    Lists lists;
    // The only line expected, or empty when the comparison must find no change at all.
    std::string line;
    PluginState byDefault;
    std::vector<std::string> options;
    // The state of the same comparison under options, which give the case's kind another severity
    // than its default.
    PluginState changed;
  } cases[] = {
      {"down", {u"1", u"7", {}, {}, {}, u"1", u"1"}, "Port 1 changed from up to lowerLayerDown", kCritical,
       {"--severity", "down=warning"}, kWarning},
      {"up", {u"2", u"1", {}, {}, {}, u"1", u"1"}, "Port 1 changed from down to up", kOk, {"--severity", "up=critical"},
       kCritical},
      {"other", {u"2", u"6", {}, {}, {}, u"1", u"1"}, "Port 1 changed from down to notPresent", kOk,
       {"--severity", "other=warning"}, kWarning},
      {"shut down", {u"1", u"2", {}, {}, {}, u"1", u"2"}, "Port 1 was shut down (was up)", kOk,
       {"--severity", "shutdown=critical"}, kCritical},
      {"shut down while it was down", {u"2", u"2", {}, {}, {}, u"1", u"2"}, "Port 1 was shut down (was down)", kOk,
       {"--severity", "shutdown=warning"}, kWarning},
      {"enabled", {u"2", u"1", {}, {}, {}, u"2", u"1"}, "Port 1 was enabled (now up)", kOk,
       {"--severity", "enabled=warning"}, kWarning},
      {"enabled, still down", {u"2", u"2", {}, {}, {}, u"2", u"1"}, "Port 1 was enabled (now down)", kOk,
       {"--severity", "enabled=critical"}, kCritical},
      // Down while admin down is no link loss.
      {"oper change of a port shut down", {u"2", u"6", {}, {}, {}, u"2", u"2"}, "Port 1 changed from down to notPresent",
       kOk, {"--severity", "other=critical"}, kCritical},
      {"vanished", {u"11", u"1", u"1-2", {u"1"}}, "ifIndex 2 vanished (was up)", kCritical,
       {"--severity", "vanished=ok"}, kOk},
      {"appeared", {u"1", u"15", u"1", {u"1", u"2"}}, "Port 2 appeared as dormant (ifIndex 2)", kOk,
       {"--severity", "appeared=warning"}, kWarning},
      // A memory without admin statuses takes them as they are now: no false shutdown.
      {"no admin status remembered", {u"2", u"2", {}, {}, {}, {}, u"2"}, "", kOk, {}, kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compared once and judged twice: the severities belong to the options, so the same check must
    // give the same change with either set and differ only in its state.
    const SwitchCheck check = checked(c.lists);
    const PluginOutput byDefault = verdict(check, optionsWith({}));
    EXPECT_EQ(byDefault.state, c.byDefault);
    // An empty line has to become an empty list and not a list with one empty string, which the
    // verdict would not return.
    EXPECT_EQ(byDefault.longOutput, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
    EXPECT_EQ(verdict(check, optionsWith(c.options)).state, c.changed);
  }
}

// Looks at severityOf directly, without a comparison. It also covers kinds that the tables above
// do not produce, such as Bounced, Restarted and Renumbered.
TEST(Verdict, SeveritiesFromTheCommandLine) {
  using core::Kind;
  struct Case {
    std::vector<std::string> args;
    // Need not be complete: a kind that is left out is not checked, so a case lists only what its
    // options touch or must leave alone.
    std::map<Kind, Severity> expected;  // the kinds to look at
  };
  // --warning lowers exactly the two kinds that are critical by default here, Down and Vanished;
  // Up stays ok. In the last case --severity appears twice: its lists add up, and down, named as
  // ok and then as warning, ends as warning.
  const Case cases[] = {
      {{}, {{Kind::Down, Severity::Critical}, {Kind::Vanished, Severity::Critical}, {Kind::Up, Severity::Ok},
            {Kind::Shutdown, Severity::Ok}, {Kind::Bounced, Severity::Warning}, {Kind::Restarted, Severity::Warning},
            {Kind::Renumbered, Severity::Ok}}},
      {{"--warning"}, {{Kind::Down, Severity::Warning}, {Kind::Vanished, Severity::Warning}, {Kind::Up, Severity::Ok}}},
      // An explicit severity wins over --warning; of a kind named twice, the last value.
      {{"--warning", "--severity", "down=critical"}, {{Kind::Down, Severity::Critical}, {Kind::Vanished, Severity::Warning}}},
      {{"--severity", "down=ok,down=warning", "--severity", "up=critical,shutdown=warning"},
       {{Kind::Down, Severity::Warning}, {Kind::Up, Severity::Critical}, {Kind::Shutdown, Severity::Warning}}},
  };
  for (const Case& c : cases) {
    const PluginOptions o = optionsWith(c.args);
    for (const auto& [kind, severity] : c.expected)
      EXPECT_EQ(severityOf(kind, o), severity) << core::kindName(kind) << " after " << c.args.size() << " arguments";
  }
  // These messages are compared whole, not in part as for the other usage errors, so the wording
  // of the expression error and its offset count too. "Gi1/0/(1" has eight characters, so offset 8
  // is its end, where the closing parenthesis was expected.
  const std::pair<std::vector<std::string>, std::string> bad[] = {
      {{"--severity", "link=critical"},
       "--severity: 'link' is not a kind (down, up, other, shutdown, enabled, vanished, appeared, renumbered, bounced, "
       "restarted)"},
      {{"--severity", "down=bad"}, "--severity: 'bad' is not ok, warning or critical"},
      {{"--severity", "down"}, "--severity: 'down' is not KIND=ok|warning|critical"},
      {{"--include", "Gi1/0/(1"}, "--include: 'Gi1/0/(1' is not a valid expression: missing closing parenthesis at offset 8"},
      {{"--exclude", "*x"}, "--exclude: '*x' is not a valid expression: quantifier does not follow a repeatable item at offset 0"},
      {{"--json"}, "--json is only used with --list"},
  };
  for (const auto& [args, message] : bad) {
    try {
      optionsWith(args);
      // Reached only when the bad arguments were accepted.
      ADD_FAILURE() << "no usage error for " << args[0];
    } catch (const UsageError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

// What the next check compares with: ok kinds learned at once, a warning or critical change held
// until the port returns (--no-reset) or reported once (--reset).
TEST(Verdict, WhatIsLearnedAndWhatIsHeld) {
  // For each case the comparison runs as in a check, and nextMemory gives the three lists that the
  // next check will start from. Holding means that the old value is kept, so the same change is
  // found and reported again.
  const struct Case {
    const char* name;
    Lists lists;
    std::vector<std::string> options;
    // One character for each remembered interface. Held changes keep the old status: in "down,
    // held" 11 against 12 stays 11, while --reset turns it into 12.
    Text status;
    // Admin up throughout unless a case says otherwise. It is learned or held together with the
    // status: in "a vanished interface held as it was" it is three long, like the status list,
    // although only two interfaces were seen.
    Text admin;
    // In ascending ifIndex order, whatever the order in the table: the positions with ifIndex 1, 9
    // and 2 are stored as "1-2,9". The statuses have to be sorted along with them, or they would
    // be paired with the wrong ports.
    Text indexes;
  } cases[] = {
      {"first check", {std::nullopt, u"12", {}, {}, {}, {}, u"12"}, {}, u"12", u"12", u"1-2"},
      {"down, held", {u"11", u"12"}, {}, u"11", u"11", u"1-2"},
      {"down, reported once", {u"11", u"12"}, {"--reset"}, u"12", u"11", u"1-2"},
      {"up, learned", {u"21", u"11"}, {}, u"11", u"11", u"1-2"},
      {"a port down at the baseline comes up: learned", {u"12", u"11"}, {}, u"11", u"11", u"1-2"},
      {"up held when it is critical", {u"21", u"11"}, {"--severity", "up=critical"}, u"21", u"11", u"1-2"},
      {"shut down, learned with its admin status", {u"11", u"12", {}, {}, {}, u"11", u"12"}, {}, u"12", u"12", u"1-2"},
      {"a vanished interface held as it was", {u"121", u"11", u"1-3", {u"1", u"3"}}, {}, u"121", u"111", u"1-3"},
      {"a vanished interface reported once", {u"121", u"11", u"1-3", {u"1", u"3"}}, {"--reset"}, u"11", u"11", u"1,3"},
      {"an appearance learned", {u"11", u"111", u"1-2", {u"1", u"9", u"2"}}, {}, u"111", u"111", u"1-2,9"},
      {"an appearance held by its absence", {u"11", u"111", u"1-2", {u"1", u"9", u"2"}},
       {"--severity", "appeared=critical"}, u"11", u"11", u"1-2"},
      {"unselected ports are not remembered", {u"1 1", u"1 2"}, {}, u"11", u"11", u"1,3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Remembered next = nextMemory(checked(c.lists), optionsWith(c.options));
    EXPECT_EQ(toUtf8(next.status), toUtf8(c.status));
    EXPECT_EQ(toUtf8(next.admin), toUtf8(c.admin));
    EXPECT_EQ(toUtf8(next.indexes), toUtf8(c.indexes));
    // Whatever nextMemory makes up from old and new entries must pass the check on a stored
    // memory. Lists of different lengths, for instance, would be refused when read back, and the
    // baseline would be lost.
    EXPECT_EQ(memoryProblem(next), std::nullopt);
  }
}

// The full text as printed: the first line with state, summary and performance data, then the
// change lines, then the trace.
TEST(Verdict, RenderedByTheGuidelines) {
  PluginOutput out = verdict(checked({u"11", u"22", {}, {}, {u"Port 5", u"Port|6"}}), optionsWith({}));
  // A "|" would start performance data, so it becomes "?" in change lines and in trace lines
  // alike. The only one left is the one that render itself puts in the first line.
  EXPECT_EQ(render(out, {"trace|line", "check_quorvel: "}),
            "PORTS CRITICAL - 2 changes: Port 5 changed from up to down (and 1 more) | interfaces=2;;;0 "
            "selected=2;;;0 changed=2;;;0 up=0;;;0 down=2;;;0 testing=0;;;0 unknown=0;;;0 dormant=0;;;0 "
            "notPresent=0;;;0 lowerLayerDown=0;;;0 missing=0;;;0 other=0;;;0 adminDown=0;;;0\n"
            "Port 5 changed from up to down\nPort?6 changed from up to down\ntrace?line\ncheck_quorvel: \n");
  // Each unwanted character is replaced by itself: CR LF gives two question marks, and the text
  // behind it stays on the first line. Without performance data there is no "|" either.
  EXPECT_EQ(render(unknown("no answer\r\nforged")), "PORTS UNKNOWN - no answer??forged\n");
}

// When the text is too long, lines are dropped from the change list and the trace and replaced by
// a count, while the memory line stays whole and last. A memory cut short could not be read back
// by the next check.
TEST(Verdict, TheOutputStaysWithinItsBudgetAndNeverCutsTheMemory) {
  const std::string memory = "quorvel-memory=1:0123456789abcdef:b25::0123456789abcdef";
  PluginOutput out = verdict(checked({u"1", u"2"}), optionsWith({}));
  out.longOutput.clear();
  // Far more lines than fit, so that both the change lines and the trace have to be shortened.
  for (int k = 1; k <= 400; ++k) out.longOutput.push_back("Port " + std::to_string(k) + " changed from up to down");
  const std::vector<std::string> trace(50, "SWITCH START");
  const std::string text = render(out, trace, memory);
  EXPECT_LE(text.size(), kOutputBudget);
  // The upper limit alone would also hold for a text that dropped nearly everything. This one asks
  // that at most 199 bytes stay unused.
  EXPECT_GT(text.size(), kOutputBudget - 200) << "the budget is used";
  EXPECT_TRUE(text.ends_with("\n(and 50 more trace lines)\n" + memory + "\n")) << text.substr(text.size() - 200);
  // The first such line is the one for the change lines; the trace's own count follows later. The
  // summary cannot match, as the search wants "(and" at the start of a line.
  const size_t cut = text.find("\n(and ");
  ASSERT_NE(cut, std::string::npos);
  // The range stops before the line end at cut itself. With two change lines shown it holds two
  // line ends, that of the first line and that of the first change line, so the number is the
  // number of lines shown.
  const size_t shown = static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<long>(cut), '\n'));
  // Newlines before the cut: the first line's and those of all but the last change line shown.
  EXPECT_EQ(text.substr(cut, text.find('\n', cut + 1) - cut), "\n(and " + std::to_string(400 - shown) + " more)");
  // What fits is not cut; the trace comes after the change lines and before the memory.
  out.longOutput.resize(2);
  // Two change lines and one trace line fit with room to spare, so no "(and" line may appear and
  // each part stands whole, in its order.
  EXPECT_TRUE(render(out, {"trace"}, memory)
                  .ends_with("\nPort 1 changed from up to down\nPort 2 changed from up to down\ntrace\n" + memory + "\n"));
  // The memory and the first line alone must fit; a summary quoting agent text is kept short.
  EXPECT_TRUE(fits(out, memory));
  // A memory that fills the whole budget leaves no room for the first line, and dropping lines
  // cannot help, since neither of the two may be cut.
  EXPECT_FALSE(fits(out, std::string(kOutputBudget, 'a')));
  // Longer than what the budget leaves next to a memory of 6000 bytes, and ending in a character
  // of two bytes. fits has to judge the shortened summary, and render has to print it that way.
  out.summary = std::string(20000, 'x') + "\xc3\xbc";
  EXPECT_TRUE(fits(out, std::string(6000, 'a')));
  EXPECT_LE(render(out, {}, std::string(6000, 'a')).size(), kOutputBudget);
}

// Sixteen characters, as checkIdentity gives them.
const std::string kIdentity = "0123456789abcdef";

// Sets the three lists and leaves the other fields at their defaults, so that a decoded memory can
// be compared with it as a whole. Without an admin list the memory counts as one that has no admin
// statuses.
Remembered memoryOf(Text status, Text indexes, Text admin = {}) {
  Remembered r;
  r.status = std::move(status);
  r.indexes = std::move(indexes);
  r.admin = std::move(admin);
  return r;
}

TEST(ResultMemory, EveryListComesBackAsItWas) {
  // Each field is set, so that a field left out by the encoder or the decoder shows up in the
  // comparison. The lists must agree in length: "3-5,9" names the interfaces 3, 4, 5 and 9, and
  // each status list has four characters.
  Remembered everything = memoryOf(u"1225", u"3-5,9", u"1211");
  // The largest value of 32 bits, which a signed or narrower type on the way would change.
  everything.sysUpTime = 4294967295u;
  everything.checkedAt = 1798675200;
  everything.names = "AbZ9._x0BQ12";
  everything.seen = u"1115";
  everything.repetitions = 48;
  // From nothing at all to 2000 interfaces, with index gaps ("1-24,100" names 25), without
  // indexes, and with statuses that are not digits: the blanks and the "-" must come back too.
  const Remembered cases[] = {
      memoryOf(kStatus, u""),
      memoryOf(kStatus, u"1-24,100"),
      memoryOf(kStatus, u"1-24,100", Text(25, u'1')),
      memoryOf(u"1 1  2-0", u"10101-10108"),
      memoryOf(Text(2000, u'1'), u"1-2000", Text(2000, u'2')),
      memoryOf(u"", u""),
      everything,
  };
  for (const Remembered& r : cases) {
    SCOPED_TRACE(toUtf8(r.status));
    const std::string line = encodeMemory(kIdentity, r);
    // The line travels through an engine and a command line, so it may use only characters that
    // are not special there: no blank, quote, bracket, "|" or backslash.
    EXPECT_EQ(line.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789=.,:_+-"),
              std::string::npos)
        << line;
    // The line is set between other output and a line end, as a previous result has it. The
    // decoder must find it there, not just accept it alone.
    const DecodedMemory d = decodeMemory("PORTS OK - 25 interfaces | interfaces=25;;;0\n" + line + "\n", kIdentity);
    ASSERT_TRUE(d.remembered) << d.lost;
    // Compares the whole Remembered, so a field that is added later has to be encoded as well or
    // this fails.
    EXPECT_EQ(*d.remembered, r);
    EXPECT_EQ(d.line, line);
  }
  // Each letter is a status, b for 1, c for 2, f for 5 and h for 7, and a number behind it is the
  // length of its run. "b2" is thus 11, and "b25" says that 25 ports are admin up. The two lists
  // come before the indexes, then the fields that are not set.
  const std::string v2 = "quorvel-memory=2:" + kIdentity + ":bcbfbchbcb2fcbhbc2bfbchb2:b25:1-24,100::::::";
  // The checksum covers the text up to and including the last colon, and stands right behind it.
  EXPECT_EQ(encodeMemory(kIdentity, memoryOf(kStatus, u"1-24,100", Text(25, u'1'))), v2 + fnv1aHex(v2));
  // Counted by parts: the 17 characters up to the version's colon, the identity with 16, its
  // colon, "b2000" with 5, 8 colons between empty fields and 16 for the checksum. The length does
  // not grow with the ports as long as they are alike.
  EXPECT_EQ(encodeMemory(kIdentity, memoryOf(Text(2000, u'1'), u"")).size(), 17 + 16 + 1 + 5 + 8 + 16u) << "runs";
  // The encoder refuses what the decoder could not read, so that the error appears when the memory
  // is written and not as a lost baseline in the next check.
  EXPECT_THROW(encodeMemory(kIdentity, memoryOf(u"1x", u"")), StateError);
  EXPECT_THROW(encodeMemory(kIdentity, memoryOf(u"11", u"1;2")), StateError);
}

// What the previous release wrote: format version 1, a status for every position.
TEST(ResultMemory, TheFirstVersionIsStillRead) {
  // This version has no field for admin statuses: the indexes follow directly on the statuses, and
  // the checksum follows them. The runs are written as in version 2.
  const std::string v1 = "quorvel-memory=1:" + kIdentity + ":bcbfbchbcb2fcbhbc2bfbchb2:1-24,100:";
  const DecodedMemory d = decodeMemory("PORTS OK\n" + v1 + fnv1aHex(v1), kIdentity);
  ASSERT_TRUE(d.remembered) << d.lost;
  EXPECT_EQ(*d.remembered, memoryOf(kStatus, u"1-24,100")) << "no admin status: taken as it is now";
}

// What the engines hand back: Icinga the output as it was, Nagios with its line ends turned into
// the two characters "\n" and the characters of illegal_macro_output_chars taken out.
TEST(ResultMemory, FoundInWhatTheEnginesPassBack) {
  const std::string line = encodeMemory(kIdentity, memoryOf(kStatus, u"1-25"));
  const std::string output = "PORTS CRITICAL - 1 change: Port 5 changed from up to down | changed=1;;;0\n"
                             "Port 5 changed from up to down\n" + line + "\n";
  // Line ends come as real ones or as a backslash and an "n", and blanks or empty lines may
  // follow. The decoder has to pass over such endings in both forms before it takes the last line.
  const std::string cases[] = {
      output,
      line,
      "PORTS CRITICAL - 1 change: Port 5 changed from up to down\\nPort 5 changed from up to down\\n" + line,
      "Port 5 changed from up to down\\n" + line + "\\n",
      output + "\n\n  ",
  };
  for (const std::string& previous : cases) {
    const DecodedMemory d = decodeMemory(previous, kIdentity);
    ASSERT_TRUE(d.remembered) << previous << ": " << d.lost;
    EXPECT_EQ(d.remembered->status, kStatus);
    EXPECT_EQ(d.remembered->indexes, u"1-25");
    // The line comes back without what surrounded it, since a failed check prints it again as it
    // is.
    EXPECT_EQ(d.line, line);
  }
}

// Each case must give no memory, an empty line and the exact reason. Believing a wrong memory
// would be worse than having none: statuses would be compared with those of other ports and
// changes reported that never happened.
TEST(ResultMemory, AnythingElseMeansNothingRememberedAndSaysWhy) {
  const std::string line = encodeMemory(kIdentity, memoryOf(kStatus, u"1-25"));
  const std::string body = line.substr(0, line.rfind(':') + 1);
  // Puts a matching checksum behind any text. The cases made with it get past the checksum, so
  // what refuses them is the check of the content itself.
  const auto signedLine = [](const std::string& text) { return text + fnv1aHex(text); };
  const std::string cut = "the memory in the previous result is cut or damaged";
  const std::string noLine = "the previous result does not end in a memory line: cut, or not written with --memory result";
  const std::string v2 = "quorvel-memory=2:" + kIdentity + ":";
  const std::string forged = cut + " (its interfaces are not a list of ascending ifIndex values)";
  // The index cases break one rule each, with three or more statuses to match. "1-2147483648" ends
  // one above the largest ifIndex, 2147483647; "0-2" starts below 1; "5,3,9" does not ascend;
  // "1-4" is well formed but names four interfaces for three statuses.
  const std::pair<std::string, std::string> cases[] = {
      {"", "no previous result"},
      {" \n\\n", "no previous result"},
      {"PORTS OK - 25 interfaces | interfaces=25;;;0", noLine},
      // An agent's text in a change line before the real one, or a memory line that is not last.
      {line + "\nPort 5 changed from up to down", noLine},
      {"PORTS OK\n" + line.substr(0, line.size() - 1), cut},
      {"PORTS OK\n" + line + "0", cut},
      {"PORTS OK\n" + line + ":0", cut},
      {"quorvel-memory=", cut},
      {encodeMemory("fedcba9876543210", memoryOf(kStatus, u"")), "the memory in the previous result is from other options"},
      {signedLine("quorvel-memory=3:" + kIdentity + ":b25::"),
       "the memory in the previous result has format version 3, not 2"},
      {signedLine("quorvel-memory=1:" + kIdentity + ":b1::"), cut},
      {signedLine("quorvel-memory=1:" + kIdentity + ":b02::"), cut},
      {signedLine("quorvel-memory=1:" + kIdentity + ":x::"), cut},
      {signedLine("quorvel-memory=1:" + kIdentity + ":b9999999::"), cut},
      {signedLine("quorvel-memory=1:" + kIdentity + ":b:1;2:"), cut},
      // Index runs with a valid checksum that no check wrote: believed, they would pair wrong ports.
      {signedLine(v2 + "b24:b24:1-4294967295::::::"), forged},
      {signedLine(v2 + "b24:b24:24-1::::::"), forged},
      {signedLine(v2 + "b3:b3:1.2.3::::::"), cut},
      {signedLine(v2 + "b5:b5:,,,,::::::"), forged},
      {signedLine(v2 + "b24:b24:1--24::::::"), forged},
      {signedLine(v2 + "b3:b3:5,3,9::::::"), forged},
      {signedLine(v2 + "b3:b3:0-2::::::"), forged},
      {signedLine(v2 + "b3:b3:1-2147483648::::::"), forged},
      {signedLine(v2 + "b3:b3:1-4::::::"), cut + " (its interfaces and their statuses are lists of different lengths)"},
      {signedLine(v2 + "b3:b2:1-3::::::"), cut + " (its admin statuses and statuses are lists of different lengths)"},
      {signedLine(v2 + "b3:b3:1-3::::x:::"), cut},
      {signedLine(v2 + "b3:b3:1-3:12x:::::"), cut},
  };
  for (const auto& [previous, why] : cases) {
    const DecodedMemory d = decodeMemory(previous, kIdentity);
    EXPECT_FALSE(d.remembered) << previous;
    EXPECT_EQ(d.lost, why) << previous;
    // A refused line must not be handed back, or a later failed check would carry it on.
    EXPECT_EQ(d.line, "") << previous;
  }
  // Cut anywhere, or with any one character changed, it is never taken for a memory.
  for (size_t n = 0; n < line.size(); ++n) {
    // n stops one short of the full length, which would be the good line. For n = 0 only the
    // output before it is left.
    EXPECT_FALSE(decodeMemory("PORTS OK\n" + line.substr(0, n), kIdentity).remembered) << n;
    std::string changed = line;
    // The replacement always differs from what was there: "b" becomes "c", and anything else
    // becomes "b". With a fixed letter some rounds would test the unchanged line.
    changed[n] = changed[n] == 'b' ? 'c' : 'b';
    EXPECT_FALSE(decodeMemory("PORTS OK\n" + changed, kIdentity).remembered) << n;
  }
  // Ties the cases above to the real format: a checksum made over the text up to the last colon is
  // the one that the encoder writes.
  EXPECT_EQ(body + fnv1aHex(body), line);
}

// A check that fails learns nothing new, yet its output replaces the previous result. carried
// therefore gives the line to print: the old one until keep was called, from then on the new one.
TEST(ResultMemory, AFailedCheckCarriesThePreviousMemoryOn) {
  const std::string line = encodeMemory(kIdentity, memoryOf(kStatus, u""));
  ResultMemory memory("PORTS OK - 25 interfaces\n" + line, kIdentity);
  ASSERT_TRUE(memory.recall());
  EXPECT_EQ(memory.recall()->status, kStatus);
  EXPECT_EQ(memory.carried(), line) << "nothing kept yet: the previous memory, unchanged";
  // One status and one ifIndex, so the two lists agree. From here on the old line is replaced as a
  // whole, not merged with the new one.
  memory.keep(memoryOf(u"2", u"7"));
  EXPECT_EQ(memory.carried(), encodeMemory(kIdentity, memoryOf(u"2", u"7")));
  // With no previous result there is nothing to carry, so carried is empty and no memory line can
  // be printed.
  ResultMemory first(std::nullopt, kIdentity);
  EXPECT_FALSE(first.recall());
  EXPECT_EQ(first.lostReason(), "no previous result");
  EXPECT_EQ(first.carried(), "");
  // A table without interfaces remembers nothing, as an empty status list always has.
  EXPECT_FALSE(ResultMemory(encodeMemory(kIdentity, memoryOf(u"", u"")), kIdentity).recall());
}

// A state file must not change where the check did not mean to change it. The bytes are decoded,
// with the encoding found noted, and written back in that encoding; only one line end at the end
// may be lost.
TEST(StateEncoding, EveryByteKept) {
  const struct Case {
    const char* name;
    std::string bytes;
    StateEncoding encoding;
    Text parameter;
  } cases[] = {
      {"UTF-8", "#USR=J\xc3\xbcrgen#", StateEncoding::Utf8, u"#USR=J\u00fcrgen#"},
      {"Windows-1252", "#USR=J\xfcrgen \x80#", StateEncoding::Windows1252, u"#USR=J\u00fcrgen \u20ac#"},
      {"undefined Windows-1252 bytes", "#X=\x81\x8d\x8f\x90\x9d#", StateEncoding::Windows1252,
       u"#X=\u0081\u008d\u008f\u0090\u009d#"},
      {"one line end dropped", "#A=1#\r\n", StateEncoding::Utf8, u"#A=1#"},
      {"only one", "#A=1#\n\n", StateEncoding::Utf8, u"#A=1#\n"},
      {"a lone surrogate's bytes are not UTF-8", "#A=\xed\xa0\x80#", StateEncoding::Windows1252, u"#A=\u00ed\u00a0\u20ac#"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateEncoding encoding{};
    // decodeState returns the text and reports the encoding through its second argument.
    // encodeState needs that value later, or a file in Windows-1252 would be rewritten as UTF-8.
    const Text parameter = decodeState(c.bytes, encoding);
    EXPECT_EQ(encoding, c.encoding);
    EXPECT_EQ(parameter, c.parameter);
    std::string expected = c.bytes;
    // CR LF is tested first: a text that ends in it also ends in LF, and the other branch would
    // leave the CR behind. Only one line end goes, so "#A=1#" with two LF keeps one.
    if (expected.ends_with("\r\n")) expected.resize(expected.size() - 2);
    else if (expected.ends_with('\n')) expected.pop_back();
    EXPECT_EQ(encodeState(parameter, encoding), expected);
  }
  // Random bytes come back as they were, whatever they are.
  std::mt19937 random(14);
  for (int round = 0; round < 200; ++round) {
    // Between 0 and 299 bytes, so the empty file is among the possible ones.
    std::string bytes(static_cast<size_t>(random() % 300), '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    // decodeState drops a line end at the end, and the bytes could then not come back whole. That
    // case is covered by the table above.
    if (bytes.ends_with('\n')) bytes.back() = 'x';
    StateEncoding encoding{};
    const Text parameter = decodeState(bytes, encoding);
    EXPECT_EQ(encodeState(parameter, encoding), bytes) << round;
  }
  // A character Windows-1252 lacks: the file becomes UTF-8, never "?".
  EXPECT_EQ(encodeState(u"#USR=\u0416#", StateEncoding::Windows1252), "#USR=\xd0\x96#");
  // The counterpart: a real question mark and a character that Windows-1252 has keep the file in
  // its encoding, so "?" is not mistaken for a failed conversion.
  EXPECT_EQ(encodeState(u"#USR=?\u00fc#", StateEncoding::Windows1252), "#USR=?\xfc#");
}

namespace fs = std::filesystem;

// Names without their folder, in a set, because a directory is listed in no particular order and
// the tests compare the result as a whole.
std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Gives path to uid, with the group of the same number, and sets its mode. A failed ASSERT ends
// only this function and not the test that called it, but it still marks the test as failed.
void own(const fs::path& path, uid_t uid, mode_t mode) {
  ASSERT_EQ(::lchown(path.c_str(), uid, uid == 0 ? 0 : static_cast<gid_t>(uid)), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// Layouts of folders and files as root sees them (the tests run as root in CI): a daemon's
// folder, sticky and open folders, other users' files, and the folders above.
// The wait for the lock ends at its time: a lock let go meanwhile is taken, one held throughout is
// named.
TEST(StateLockWait, ALockLetGoDuringTheWaitIsTakenAndOneHeldThroughoutIsNamed) {
  const test::ScratchDir dir{"lockwait"};
  const fs::path state = dir / "s.state";
  const std::string lock = state.string() + ".lock";
  // A flock belongs to the open file and not to the process. Opened separately here, it blocks
  // StateLock as the lock of another process would.
  const UniqueFd held(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(held);
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  // Lets go after the wait below has most likely begun. The thread uses held by reference, so it
  // has to be joined before held goes out of scope.
  std::thread letGo([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::flock(held.get(), LOCK_UN);
  });
  // The 30 seconds are only an upper limit for a slow machine; the wait should end soon after the
  // lock is let go. The StateLock is a temporary and is released at the end of the statement.
  EXPECT_NO_THROW(StateLock(state, StateLock::Clock::now() + std::chrono::seconds(30)));
  letGo.join();
  // Taken again for the second half. This call waits without a limit, so it also depends on the
  // StateLock above having let go.
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  try {
    // Nobody lets go this time, so the wait must end at its time with StateBusy, whose text names
    // the lock file.
    StateLock(state, StateLock::Clock::now() + std::chrono::milliseconds(100));
    ADD_FAILURE() << "the lock was taken while another held it";
  } catch (const StateBusy& e) {
    EXPECT_EQ(std::string(e.what()), "another check of this service holds " + lock);
  }
}

// The write's last moment before the rename: the old state still in place, the new one whole
// beside it. A time-out that ends the write there (here: the hook throws) leaves the old state and
// no temporary file.
TEST(StateWrite, TheHookBeforeTheRenameSeesTheOldStateAndAWholeNewOne) {
  const test::ScratchDir dir{"lastmoment"};
  const fs::path state = dir / "s.state";
  test::writeFile(state, "#A=1#");
  const StateFile before = readState(state);
  // Collects the contents, not the names, of the temporary files of this state, since the random
  // part of a name cannot be predicted. isTemporaryOf is the same rule by which such files are
  // told apart from others.
  const auto temporaries = [&] {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir.path()))
      if (isTemporaryOf(state, entry.path().filename().string())) found.push_back(test::readFile(entry.path()));
    return found;
  };
  int calls = 0;
  // The checks run inside the hook, while the write is under way. The counter shows afterwards
  // that the hook did run, and only once; otherwise its checks could be missing without notice.
  writeState(state, before, u"#A=2#", [&] {
    ++calls;
    EXPECT_EQ(test::readFile(state), "#A=1#");
    EXPECT_EQ(temporaries(), std::vector<std::string>{"#A=2#"});
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(test::readFile(state), "#A=2#");
  // The state is read anew, because the first write replaced the file that before describes. The
  // exception of the hook must reach the caller unchanged.
  EXPECT_THROW(writeState(state, readState(state), u"#A=3#", [] { throw std::runtime_error("time is up"); }),
               std::runtime_error);
  EXPECT_EQ(test::readFile(state), "#A=2#");
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

// Accounts and a scratch folder for tests that give files to other users. Two kinds of foreign
// account are needed: nobody, who has a name, and daemon, a uid without an account that plays the
// owner of a state folder.
class StateTrust : public ::testing::Test {
 protected:
  // Changing a file's owner needs root. On a developer's machine the tests are skipped without it,
  // but in CI that is a failure, so that they cannot drop out of the run unseen.
  void SetUp() override {
    nobody = ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
    if (nobody == nullptr) {
      if (test::inCi()) FAIL() << "needs root and the user nobody";
      GTEST_SKIP() << "needs root and the user nobody";
    }
  }
  // Null only when SetUp failed or skipped, and then the test body does not run. The tests may
  // therefore use it without a check of their own.
  const passwd* nobody = nullptr;
  const testing::FreeAccount daemon = testing::freeAccount();
  test::ScratchDir dir{"trust"};
};

// Lock, read and write as a check does; what stops it, or "" when it went through.
std::string lockReadAndWrite(const fs::path& state) {
  try {
    // The lock comes before the read and lasts until the function returns. Taken later, two checks
    // could read the same old state, and the one that writes last would undo the other's change.
    const StateLock lock(state);
    const StateFile before = readState(state);
    writeState(state, before, u"#A=1#@@PSTAT=21#");
    return {};
  } catch (const StateError& e) {
    // Only refusals and errors of the state code become text. Another exception passes through and
    // fails the test.
    return e.what();
  }
}

// Each case builds a folder, a state folder in it and, if wanted, a state and a lock with given
// owners and modes. It then runs lockReadAndWrite and checks either the exact refusal, with
// nothing touched, or the owner and mode of what was written.
TEST_F(StateTrust, OnlyFoldersAndFilesOfThisUserRootOrTheFoldersOwnerAreUsed) {
  struct Owned {
    uid_t uid;
    mode_t mode;
  };
  const uid_t n = nobody->pw_uid, d = daemon.uid, root = 0;
  const std::string nobodyIs = "nobody (uid " + std::to_string(n) + ")";
  const std::string daemonIs = "uid " + std::to_string(d) + " (no account)";
  // The bare uid, as the messages use it when they name who would have been allowed. daemonIs
  // above is the longer form for the owner that was found.
  const std::string daemonName = "uid " + std::to_string(d);
  const struct Case {
    const char* name;
    // Both folders matter: whoever may write in the upper one could replace the state folder as a
    // whole, however well that one is protected.
    Owned above;  // the folder that holds the state folder
    Owned folder;
    std::optional<Owned> state;
    std::optional<uid_t> lock;  // a lock file already there
    // The refusal after the path (the state folder's, the folder above's or the file's), else
    // who owns the state once written.
    std::string refusal;
    // Only looked at when refusal is empty. A new state goes to the owner of the folder, while one
    // that exists keeps its owner: root's state in the daemon's folder stays root's.
    uid_t writtenFor = 0;
  } cases[] = {
      {"root's folder and file", {root, 0700}, {root, 0700}, Owned{root, 0600}, std::nullopt, ""},
      {"a sticky folder open to all, as /tmp", {root, 0700}, {root, 01777}, Owned{root, 0600}, std::nullopt, ""},
      {"a state nobody planted in it", {root, 0700}, {root, 01777}, Owned{n, 0666}, std::nullopt,
       "F is owned by " + nobodyIs +
           " with mode 0666: a state file must belong to root; it is neither read nor written"},
      {"a lock nobody planted", {root, 0700}, {root, 01777}, Owned{root, 0600}, n,
       "L is owned by " + nobodyIs +
           " with mode 0600: a lock file must belong to root; it is neither read nor written"},
      {"root's file that others may write", {root, 0700}, {root, 0700}, Owned{root, 0606}, std::nullopt,
       "F is owned by root (uid 0) with mode 0606: group or others may write it; it is neither read nor written"},
      {"an open folder that is not sticky", {root, 0700}, {root, 0777}, std::nullopt, std::nullopt,
       "D is owned by root (uid 0) with mode 0777: group or others may write in it, and it is not sticky; nothing in "
       "it is read or written"},
      {"a folder its group may write in", {root, 0700}, {root, 0770}, Owned{root, 0600}, std::nullopt,
       "D is owned by root (uid 0) with mode 0770: group or others may write in it, and it is not sticky; nothing in "
       "it is read or written"},
      {"nobody's open folder", {root, 0700}, {n, 0777}, std::nullopt, std::nullopt,
       "D is owned by " + nobodyIs + " with mode 0777: it is another account's folder, and group or others may write "
       "in it; nothing in it is read or written"},
      {"a daemon's folder as the package makes it", {root, 0755}, {d, 0750}, std::nullopt, std::nullopt, "", d},
      {"a daemon's state in it", {root, 0755}, {d, 0750}, Owned{d, 0640}, std::nullopt, "", d},
      {"root's state in it", {root, 0755}, {d, 0750}, Owned{root, 0600}, std::nullopt, "", root},
      {"nobody's state in it", {root, 0755}, {d, 0750}, Owned{n, 0600}, std::nullopt,
       "F is owned by " + nobodyIs + " with mode 0600: a state file must belong to root or to " + daemonName +
           ", the owner of its folder; it is neither read nor written"},
      {"nobody's lock in it", {root, 0755}, {d, 0750}, Owned{d, 0600}, n,
       "L is owned by " + nobodyIs + " with mode 0600: a lock file must belong to root or to " + daemonName +
           ", the owner of its folder; it is neither read nor written"},
      {"a daemon's sticky open folder", {root, 0755}, {d, 01777}, std::nullopt, std::nullopt,
       "D is owned by " + daemonIs + " with mode 1777: it is another account's folder, and group or others may write "
       "in it; nothing in it is read or written"},
      {"a daemon's folder above, as /var/lib/icinga2", {d, 0750}, {d, 0700}, Owned{d, 0600}, std::nullopt, "", d},
      {"an open folder above", {root, 0777}, {root, 0700}, Owned{root, 0600}, std::nullopt,
       "A is owned by root (uid 0) with mode 0777: group or others may write in it, and it is not sticky; nothing "
       "below it is read or written"},
      {"nobody's folder above root's", {n, 0755}, {root, 0700}, Owned{root, 0600}, std::nullopt,
       "A is owned by " + nobodyIs + " with mode 0755: the folders above a state folder of root's must belong to "
       "root; nothing below it is read or written"},
      {"nobody's folder above a daemon's", {n, 0755}, {d, 0700}, std::nullopt, std::nullopt,
       "A is owned by " + nobodyIs + " with mode 0755: it belongs neither to root nor to " + daemonName +
           ", the owner of the state folder; nothing below it is read or written"},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so that no lock or state of an earlier one is left. The path is
    // made canonical because the messages name the resolved folder.
    const fs::path above = fs::canonical(dir.path()) / std::to_string(++k);
    const fs::path folder = above / "folder";
    const fs::path state = folder / "s.state";
    const fs::path lock = folder / "s.state.lock";
    fs::create_directories(folder);
    const std::string planted = "#A=1#@@PSTAT=12#";
    if (c.state) {
      // Written first and given away afterwards, together with its folder, so that the check finds
      // owners and modes exactly as the case lists them.
      test::writeFile(state, planted);
      own(state, c.state->uid, c.state->mode);
    }
    if (c.lock) {
      test::writeFile(lock, "");
      own(lock, *c.lock, 0600);
    }
    own(folder, c.folder.uid, c.folder.mode);
    own(above, c.above.uid, c.above.mode);
    // Taken after everything is in place, so a lock or temporary file made before the refusal
    // would show up as a difference.
    const std::set<std::string> before = namesIn(folder);

    std::string expected = c.refusal;
    if (!expected.empty()) {
      // The first letter stands for a path that is known only at run time: F for the state file, L
      // for its lock, D for the state folder and A for the folder above. It is replaced here, and
      // the rest of the text is compared as it stands.
      const std::string path = expected[0] == 'F'   ? "the state file " + state.string()
                               : expected[0] == 'L' ? "the lock file " + lock.string()
                               : expected[0] == 'D' ? "the state folder " + folder.string()
                                                    : "the folder " + above.string() + " above the state folder " +
                                                          folder.string();
      expected = path + expected.substr(1);
    }
    EXPECT_EQ(lockReadAndWrite(state), expected);
    struct stat st {};
    // A refused state must be left as it was found: the same names in the folder, the same bytes,
    // owner and mode. Putting the owner right would already be a change to a file that is not to
    // be used.
    if (!expected.empty()) {
      EXPECT_EQ(namesIn(folder), before) << "nothing made, nothing removed";
      if (c.state) {
        EXPECT_EQ(test::readFile(state), planted);
        ASSERT_EQ(::stat(state.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.state->uid);
        // The mask keeps the permission bits along with the sticky and set-id bits, and drops the
        // file type, which st_mode holds as well.
        EXPECT_EQ(st.st_mode & 07777, c.state->mode);
      }
      continue;
    }
    EXPECT_EQ(test::readFile(state), "#A=1#@@PSTAT=21#");
    ASSERT_EQ(::stat(state.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.writtenFor) << "root gives a file to no one but the folder's owner";
    // The daemon's own state keeps its mode, 0640 in "a daemon's state in it". A state made new
    // gets 0600, and root's accepted states had that mode before.
    EXPECT_EQ(st.st_mode & 07777, c.state && c.writtenFor != root ? c.state->mode : 0600u);
    ASSERT_EQ(::stat(lock.c_str(), &st), 0);
    // The lock belongs to whoever owns the state, or will own it. A lock left to root next to a
    // daemon's state could keep the daemon's own checks from opening it.
    EXPECT_EQ(st.st_uid, c.state ? c.state->uid : c.writtenFor) << "the lock";
  }
}

// A symbolic link to a folder is judged by the folder it leads to.
TEST_F(StateTrust, AFolderIsJudgedWhereItsPathLeads) {
  const fs::path real = fs::canonical(dir.path()) / "open";
  fs::create_directory(real);
  own(real, nobody->pw_uid, 0777);
  const fs::path link = dir / "states";
  fs::create_symlink(real, link);
  // The message names the folder behind the link, because that is where files would be made. The
  // link itself belongs to root and its own folder is not open, so judging the link would let this
  // pass.
  EXPECT_EQ(lockReadAndWrite(link / "s.state"),
            "the state folder " + real.string() + " is owned by nobody (uid " + std::to_string(nobody->pw_uid) +
                ") with mode 0777: it is another account's folder, and group or others may write in it; nothing in "
                "it is read or written");
  // Not even a lock file may be made before the folder has been judged.
  EXPECT_TRUE(fs::is_empty(real));
}

// What killed writes of this state left: regular files of its own temporary name, older than a
// minute, that the state's owners may own. Nothing else goes.
TEST_F(StateTrust, TheLockRemovesOnlyOldTemporaryFilesOfItsOwnState) {
  const fs::path folder = dir / "states";
  fs::create_directory(folder);
  // In the daemon's folder both the daemon and root may own a state, so leftovers of either may
  // go, while those of nobody must stay.
  own(folder, daemon.uid, 0750);
  const fs::path state = folder / "s.state";
  // Moves both times back by the given seconds. Without AT_SYMLINK_NOFOLLOW a link would pass the
  // age on to its target and stay young itself, and would then be kept for the wrong reason.
  const auto age = [](const fs::path& path, int seconds) {
    const timespec times[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  };
  // The age is set last, since writing the file sets its time to now.
  const auto file = [&](const std::string& name, uid_t owner, int seconds, const std::string& bytes = "x") {
    test::writeFile(folder / name, bytes);
    own(folder / name, owner, 0600);
    age(folder / name, seconds);
  };
  // This one and the next are the only two that have to go: the right name with six letters or
  // digits, an owner who is allowed, and more than 60 seconds of age.
  file(".s.state.tmp-Ab3xQ9", daemon.uid, 120);
  file(".s.state.tmp-000000", 0, 61, "");  // an empty one, killed before it was written
  // Fits in all but its age. It could belong to a write that is still running.
  file(".s.state.tmp-young1", daemon.uid, 30);
  file(".s.state.tmp-abcdefg", daemon.uid, 120);  // seven characters: not its pattern
  file(".s.state.tmp-ab_d3f", daemon.uid, 120);
  file(".s.state.tmp-", daemon.uid, 120);
  file("s.state.tmp-Ab3xQ9", daemon.uid, 120);
  file(".t.state.tmp-Ab3xQ9", daemon.uid, 120);  // another state's
  // "nobody" has six letters, so the name fits the pattern and the age does too; only the owner
  // keeps this file.
  file(".s.state.tmp-nobody", nobody->pw_uid, 120);
  const fs::path target = dir / "target";
  test::writeFile(target, "kept");
  age(target, 120);
  // The link and the folder below have fitting names and ages as well, so only their type keeps
  // them. Following the link would put a file outside the state folder at risk.
  fs::create_symlink(target, folder / ".s.state.tmp-link00");
  age(folder / ".s.state.tmp-link00", 120);
  fs::create_directory(folder / ".s.state.tmp-dir000");
  age(folder / ".s.state.tmp-dir000", 120);

  { const StateLock lock(state); }
  // Two of the files are gone, and one name is new: the lock file, which stays when the lock is
  // released.
  EXPECT_EQ(namesIn(folder),
            (std::set<std::string>{".s.state.tmp-young1", ".s.state.tmp-abcdefg", ".s.state.tmp-ab_d3f",
                                   ".s.state.tmp-", "s.state.tmp-Ab3xQ9", ".t.state.tmp-Ab3xQ9", ".s.state.tmp-nobody",
                                   ".s.state.tmp-link00", ".s.state.tmp-dir000", "s.state.lock"}));
  EXPECT_EQ(test::readFile(target), "kept");
}

}  // namespace
}  // namespace quorvel::host
