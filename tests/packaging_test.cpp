// What gets installed beside the binaries.

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>

namespace {

namespace fs = std::filesystem;

using bench::have;
using bench::read_text;
using bench::shell;

// Searching again from the end of the inserted text keeps a replacement that contains its own
// search text from being replaced again; for example, replacing "a" with "aa" in "a" gives "aa"
// and stops.
void replace_all(std::string& text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

TEST(Packaging, DaemonUnitConfiguresAtStartAndAlwaysRestarts)
{
    // Each needle ends in a newline, so the value must end exactly where the line ends.
    const std::string unit = read_text(KA720_BUILD_DIR "/packaging/ka720-optical.service");
    for (const char* line :
         {"Type=notify\n", "Restart=always\n", "RestartSec=5s\n", "StartLimitBurst=5\n",
          "After=systemd-modules-load.service systemd-udev-trigger.service\n",
          // The daemon configures at start, within two deadlines against a wedged driver.
          "ExecStart=" KA720_INSTALLED_BINDIR "/ka720-optical --daemon\n", "TimeoutStartSec=90s\n",
          "ReadWritePaths=-/usr/local/kz/etc\n", "RuntimeDirectory=ka720-optical\n",
          "RuntimeDirectoryPreserve=yes\n", "WantedBy=multi-user.target\n"})
        EXPECT_NE(unit.find(line), std::string::npos) << line;
    // The daemon writes sysfs and watches the real /dev.
    for (const char* option : {"ProtectKernelTunables=", "PrivateDevices=", "DynamicUser=", "ExecStartPost="})
        EXPECT_EQ(unit.find(option), std::string::npos) << option;
    // The status unit, unlike the daemon, does run with the hardening options that the daemon's
    // unit must not have.
    const std::string status = read_text(KA720_BUILD_DIR "/packaging/ka720-optical-status.service");
    for (const char* line : {"TimeoutStartSec=30s\n", "ProtectKernelTunables=yes\n",
                             "PrivateDevices=yes\n",
                             "ReadWritePaths=-/var/lib/prometheus/node-exporter\n"})
        EXPECT_NE(status.find(line), std::string::npos) << line;
}

TEST(Packaging, SystemdUnitsVerify)
{
    if (!have("systemd-analyze"))
        GTEST_SKIP() << "systemd-analyze is not installed";
    // Checked against the built programs, since the installed ones may not exist.
    char scratch[] = "/tmp/ka720-unit-test-XXXXXX";
    // mkdtemp writes the new name into scratch in place, so directory gets the created path.
    ASSERT_NE(mkdtemp(scratch), nullptr);
    const fs::path directory = scratch;
    std::string units;
    // The two services come from the build tree, where they are generated, and the timer comes
    // from the source tree.
    for (const fs::path& source : {fs::path(KA720_BUILD_DIR "/packaging/ka720-optical.service"),
                                   fs::path(KA720_BUILD_DIR "/packaging/ka720-optical-status.service"),
                                   fs::path(KA720_SOURCE_DIR "/packaging/ka720-optical-status.timer")}) {
        std::string text = read_text(source);
        ASSERT_FALSE(text.empty()) << source;
        // The installed directories are rewritten to build-tree paths, so verify finds every
        // executable that the units name.
        replace_all(text, KA720_INSTALLED_LIBEXECDIR, KA720_BUILD_DIR "/packaging");
        replace_all(text, KA720_INSTALLED_BINDIR, KA720_BUILD_DIR);
        // The temporary stream is flushed and closed at the end of the statement, before
        // systemd-analyze reads the file.
        std::ofstream(directory / source.filename()) << text;
        // Each unit path is appended after a space, which gives the argument list added to the
        // verify command.
        units += ' ';
        units += (directory / source.filename()).string();
    }
    // --man=no keeps verify from checking the units' documentation pages.
    const auto [status, output] = shell("systemd-analyze verify --man=no" + units);
    // The directory is removed before the checks, so that a failed expectation does not leave it
    // behind.
    fs::remove_all(directory);
    EXPECT_EQ(status, 0);
    // Any warning printed by verify makes the output non-empty and fails the test.
    EXPECT_EQ(output, "");
}

// The files every install gives, under the prefix.
const char* const installed_files[] = {
    "bin/ka720-optical",
    "bin/ka720-optical-status",
    "lib/systemd/system/ka720-optical.service",
    "lib/systemd/system/ka720-optical-status.service",
    "lib/systemd/system/ka720-optical-status.timer",
    "libexec/ka720-optical/ka720-optical-status-textfile",
    "lib/udev/rules.d/60-ka720-optical.rules",
    "lib/tmpfiles.d/ka720-optical.conf",
    "lib/systemd/catalog/ka720-optical.catalog",
    "share/man/man8/ka720-optical.8.gz",
    "share/man/man8/ka720-optical-status.8.gz",
    "share/bash-completion/completions/ka720-optical",
    "share/bash-completion/completions/ka720-optical-status",
    "share/ka720-optical/prometheus/ka720-optical.rules.yml",
    "share/ka720-optical/grafana/ka720-optical.json",
    "share/ka720-optical/schema/ka720-optical-status.schema.json",
    "share/doc/ka720-optical/copyright",
    "share/doc/ka720-optical/changelog.gz",
    "share/doc/ka720-optical/runbook.md.gz",
    "share/doc/ka720-optical/operating.md.gz",
    "share/doc/ka720-optical/rollout.md.gz",
    "share/doc/ka720-optical/monitoring.md.gz",
    "share/doc/ka720-optical/troubleshooting.md.gz",
};

// Each test that uses this fixture gets a new directory under /tmp, which is removed after the
// test; the Install, Catalog and DebianPackage tests share it through aliases.
class Scratch : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/ka720-packaging-XXXXXX";
        // A failed assertion in SetUp ends the test before its body runs.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch = pattern;
    }
    void TearDown() override { fs::remove_all(scratch); }
    fs::path scratch;
};

using Install = Scratch;

TEST_F(Install, HonoursDestdirAndPrefix)
{
    // DESTDIR is placed in the environment of the single cmake command, so the files land under
    // scratch.
    const auto [status, output] = shell("DESTDIR=" + scratch.string() + " cmake --install " KA720_BUILD_DIR);
    ASSERT_EQ(status, 0) << output;
    for (const char* file : installed_files)
        EXPECT_TRUE(fs::is_regular_file(scratch / (KA720_INSTALL_PREFIX + 1) / file)) << file;
    // Another prefix, still under DESTDIR so that nothing can reach the host.
    const auto [prefixed, log] = shell("DESTDIR=" + scratch.string() + " cmake --install "
                                       KA720_BUILD_DIR " --prefix /opt/elsewhere");
    ASSERT_EQ(prefixed, 0) << log;
    for (const char* file : installed_files)
        EXPECT_TRUE(fs::is_regular_file(scratch / "opt/elsewhere" / file)) << file;
}

// udev replays the add events of the nodes present at boot, so the rule also
// starts the service for a driver loaded before it. Checked on /dev/null, in a
// mount namespace of its own, since udevadm test writes into /run/udev and /dev.
TEST(UdevRule, StartsTheServiceWhenADriverNodeIsAdded)
{
    if (!have("udevadm") || !fs::exists("/sys/class/mem/null"))
        GTEST_SKIP() << "udevadm or /sys/class/mem/null is not there";
    std::string rule = read_text(KA720_SOURCE_DIR "/packaging/60-ka720-optical.rules");
    ASSERT_NE(rule.find("KERNEL==\"norvane*\""), std::string::npos);
    // The rule is retargeted to the null device, which exists on any host, so the add event can be
    // replayed without the driver.
    replace_all(rule, "KERNEL==\"norvane*\"", "KERNEL==\"null\"");
    char scratch[] = "/tmp/ka720-udev-rule-XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    const fs::path copy = fs::path(scratch) / "60-ka720-optical.rules";
    std::ofstream(copy) << rule;
    // unshare -m gives a private mount namespace, and the tmpfs mounts over /run and /dev take
    // udevadm's writes; /dev/null is remade inside the new /dev because the empty tmpfs hides it
    // and the stderr redirect needs it.
    const auto [status, output] = shell(
        "unshare -m sh -c 'mount -t tmpfs ka720-run /run && mkdir -p /run/udev/rules.d && "
        "cp " + copy.string() + " /run/udev/rules.d/60-ka720-optical.rules && "
        "mount -t tmpfs ka720-dev /dev && mknod -m 666 /dev/null c 1 3 && "
        "udevadm test --action=add /sys/class/mem/null 2>/dev/null'");
    // The rule copy is removed before the checks, as in the unit test above.
    fs::remove_all(scratch);
    EXPECT_EQ(status, 0) << output;
    // udevadm test prints the properties that the rules set, one per line.
    EXPECT_NE(output.find("SYSTEMD_WANTS=ka720-optical.service\n"), std::string::npos) << output;
    EXPECT_NE(output.find("TAGS=:systemd:\n"), std::string::npos) << output;
}

TEST(ManPages, RenderWithoutWarningsAndSayWhatTheProgramsDo)
{
    if (!have("groff"))
        GTEST_SKIP() << "groff is not installed";
    // The pages as a reader sees them: plain text, hyphens and quotes as typed.
    auto rendered = [](const char* page) {
        // A very long line length and hyphenation turned off keep phrases on one line and
        // unbroken; tr then squeezes spaces and newlines into single spaces, so a phrase that
        // spans lines still matches.
        const auto [status, output] = shell(std::string("groff -ww -man -Tutf8 -rLL=5000n -rHY=0 -P-cbou " KA720_SOURCE_DIR "/man/")
                                            + page + " | tr -s ' \\n' ' '");
        EXPECT_EQ(status, 0) << page;
        return output;
    };
    for (const char* page : {"ka720-optical.8", "ka720-optical-status.8"}) {
        // -z discards the rendering and -ww turns on every warning, so a warning is the only thing
        // that can make the output non-empty.
        const auto [status, output]
            = shell(std::string("groff -ww -z -man " KA720_SOURCE_DIR "/man/") + page);
        EXPECT_EQ(status, 0) << page;
        EXPECT_EQ(output, "") << page;
    }
    const std::string tool = rendered("ka720-optical.8");
    for (const char* text :
         {"--set-node", "--daemon", "--info", "--print-reg", "--topo", "--p2p-ping", "read-data",
          "reset-data", "p2p-read", "p2p-write", "kz_node", "itr_debug", "minor", "EXIT STATUS",
          "EXAMPLES", "FILES", "/run/ka720-optical/configuration.lock", "SIGNALS", "SIGTERM", "60-ka720-optical.rules",
          "DEPLOYING A LINKED PAIR", "WHEN A LINK IS DOWN",
          "WHEN A SWITCH DOES NOT HOLD ITS CONFIGURATION", "ends with status 1", "128", "255",
          "the daemon refuses to start without a valid node id"})
        EXPECT_NE(tool.find(text), std::string::npos) << text;
    // What the daemon sends without a node file is what the program does.
    EXPECT_EQ(tool.find("(0 when there is no file)"), std::string::npos);
    const std::string status = rendered("ka720-optical-status.8");
    for (const char* text :
         {"--format", "json", "prometheus", "table", "schema_version", "resource", "ka720_link_up",
          "ka720_switch_configured", "ka720_switch_register_mismatches", "ka720_nt_port_enabled",
          "ka720_driver_loaded", "ka720_gpu_bound", "ka720_status_last_run_timestamp_seconds",
          "ka720-optical.rules.yml", "EXIT STATUS", "spawns no program",
          R"({"schema_version": 1, "error": "...", "detail": null})"})
        EXPECT_NE(status.find(text), std::string::npos) << text;
}

// What bash offers after the words typed so far.
std::string completions(const char* file, const char* function, const std::string& words)
{
    // Sources the completion script, makes the last given word the current one, calls the function
    // and prints COMPREPLY joined by spaces; for example "ka720-optical --p2p-ping re" gives
    // COMP_CWORD 2 with "re" as the word. The exit status is dropped.
    return shell(std::string("bash -c 'source " KA720_SOURCE_DIR "/completion/") + file
                 + "; COMP_WORDS=(" + words + "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); " + function
                 + "; echo ${COMPREPLY[*]}'")
        .second;
}

TEST(BashCompletion, OffersOptionsAndValues)
{
    if (!have("bash"))
        GTEST_SKIP() << "bash is not installed";
    // The quoted empty string makes the current word empty, so every value is offered.
    EXPECT_EQ(completions("ka720-optical", "_ka720_optical", "ka720-optical --p2p-ping \"\""),
              "p2p-read p2p-write reset-data read-data\n");
    EXPECT_EQ(completions("ka720-optical", "_ka720_optical", "ka720-optical --p2p-ping re"),
              "reset-data read-data\n");
    EXPECT_EQ(completions("ka720-optical", "_ka720_optical", "ka720-optical --set-node \"\""), "0 1\n");
    EXPECT_EQ(completions("ka720-optical", "_ka720_optical", "ka720-optical --"),
              "--set-node --daemon --info --print-reg --topo --p2p-ping --help\n");
    EXPECT_EQ(completions("ka720-optical-status", "_ka720_optical_status",
                          "ka720-optical-status --format \"\""),
              "json prometheus table\n");
}

using Catalog = Scratch;

// Every kind of entry the programs send to the journal is explained in the
// catalog, as journalctl compiles it.
TEST_F(Catalog, ExplainsEveryKindOfJournalEntry)
{
    if (!have("journalctl"))
        GTEST_SKIP() << "journalctl is not installed";
    // The catalog is copied under scratch, and --root makes journalctl compile and list that tree
    // rather than the host's.
    fs::create_directories(scratch / "usr/lib/systemd/catalog");
    fs::copy_file(KA720_SOURCE_DIR "/packaging/ka720-optical.catalog",
                  scratch / "usr/lib/systemd/catalog/ka720-optical.catalog");
    const auto [updated, update_log] = shell("journalctl --root=" + scratch.string() + " --update-catalog");
    ASSERT_EQ(updated, 0) << update_log;
    const std::string listed = shell("journalctl --root=" + scratch.string() + " --list-catalog").second;

    const std::string source = read_text(KA720_SOURCE_DIR "/src/report/message_ids.hpp");
    const std::string marker = "constexpr const char* ";
    std::size_t kinds = 0;
    // Searching from at + 1 moves past each match; the scan visits every declaration with this
    // spelling.
    for (std::size_t at = source.find(marker); at != std::string::npos; at = source.find(marker, at + 1)) {
        const std::size_t quote = source.find('"', at);
        const std::string id = source.substr(quote + 1, 32);
        // Only a literal of exactly 32 lowercase hex digits, closed by a quote right after the
        // last digit, counts as a message id; every other declaration is skipped.
        if (source.compare(quote + 33, 1, "\"") != 0 || id.find_first_not_of("0123456789abcdef") != std::string::npos)
            continue;
        ++kinds;
        // The listing must show each id followed by the title text that the catalog gives it.
        EXPECT_NE(listed.find(id + " ka720-optical: KA720 "), std::string::npos) << id << " is not in the catalog:\n" << listed;
    }
    // The count also fails the test if the scan stops finding ids, which would otherwise pass with
    // nothing checked.
    EXPECT_EQ(kinds, 22u);
}

using DebianPackage = Scratch;

// Builds the package from the build tree into directory, the shell settings
// given before cpack; the .deb's path.
std::string build_package(const fs::path& directory, const std::string& settings,
                          const std::string& cpack_options = "")
{
    // The settings run in the same shell, just before cpack, in the build tree; -B chooses where
    // the package is written.
    const auto [built, log] = shell("cd " KA720_BUILD_DIR " && " + settings + " cpack -G DEB -B "
                                    + directory.string() + " " + cpack_options);
    EXPECT_EQ(built, 0) << log;
    // The path is built from the version and the architecture, not looked up, so callers check
    // that the file exists or compare what it holds.
    return (directory / ("ka720-optical_" KA720_VERSION "_amd64.deb")).string();
}

// Formats seconds as a UTC "YYYY-MM-DD HH:MM:SS"; for example, 0 gives "1970-01-01 00:00:00". This
// is the same form as the day and time that tar prints, so both sources add comparable strings to
// one set.
std::string utc(std::time_t seconds)
{
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%F %T", &parts);
    return text;
}

// Every time the package holds, in UTC: its ar members' and each entry's of
// its control and data archives.
std::set<std::string> times_in(const std::string& deb)
{
    std::set<std::string> times;
    const std::string bytes = read_text(deb);
    // "!<arch>\n", then for each member a header (name 16, time 12, owner
    // 6, group 6, mode 8, size 10, "`\n") and its bytes, padded to even.
    for (std::size_t header = 8; header + 60 <= bytes.size();) {
        times.insert(utc(std::stoll(bytes.substr(header + 16, 12))));
        const std::size_t size = std::stoul(bytes.substr(header + 48, 10));
        header += 60 + size + size % 2;
    }
    for (const char* archive : {"--ctrl-tarfile", "--fsys-tarfile"}) {
        // TZ=UTC0 makes tar print its times in UTC, and --full-time gives the seconds; the day and
        // time are the fourth and fifth fields.
        std::istringstream listing(
            shell("dpkg-deb " + std::string(archive) + " " + deb + " | TZ=UTC0 tar -tv --full-time").second);
        std::string mode, owner, size, day, time;
        for (std::string line; std::getline(listing, line);)
            if (std::istringstream(line) >> mode >> owner >> size >> day >> time)
                times.insert(day + ' ' + time);
    }
    // Being a set, the result has exactly one entry only when every time in the package is the
    // same.
    return times;
}

std::time_t changelog_date()
{
    // stoll stops at the trailing newline of the printed timestamp.
    return std::stoll(shell("dpkg-parsechangelog -l " KA720_BUILD_DIR "/packaging/changelog -S Timestamp").second);
}

// The same build tree gives the same package, byte for byte, whatever the
// builder's umask, time zone and locale; every time in it is the last
// commit's (the changelog's date outside a git checkout); Debian's judgement
// of both: no error and no warning.
TEST_F(DebianPackage, IsTheSameUnderAnotherUmaskTimeZoneAndLocaleAndPassesLintian)
{
    if (!have("cpack") || !have("dpkg-shlibdeps"))
        GTEST_SKIP() << "cpack or dpkg-dev is not installed";
    // Both builds unset SOURCE_DATE_EPOCH, so their times must come from the commit or the
    // changelog. They differ in umask, in time zone (including a minute offset) and in locale.
    const std::string first
        = build_package(scratch / "first", "umask 022 && env -u SOURCE_DATE_EPOCH TZ=ABC+11 LC_ALL=C LANG=C");
    const std::string second = build_package(
        scratch / "second", "umask 077 && env -u SOURCE_DATE_EPOCH TZ=XYZ-13:45 LC_ALL=C.UTF-8 LANG=C.UTF-8");
    ASSERT_TRUE(fs::is_regular_file(first));
    // cmp exits with 0 and prints nothing only for identical files.
    EXPECT_EQ(shell("cmp " + first + " " + second), std::make_pair(0, std::string()));

    const auto [logged, commit_time] = shell("git -C " KA720_SOURCE_DIR " log -1 --format=%ct");
    // The commit time is used only when there is a .git and git succeeded; otherwise the
    // changelog's date is expected.
    const bool checkout = fs::exists(KA720_SOURCE_DIR "/.git") && logged == 0;
    EXPECT_EQ(times_in(first), std::set<std::string>{utc(checkout ? std::stoll(commit_time) : changelog_date())});

    // A missing lintian counts as a failure, not a skip, once the package has been built.
    if (!have("lintian")) {
        ADD_FAILURE() << "lintian is not installed";
        return;
    }
    // Both packages are judged, since they must be the same.
    for (const std::string& deb : {first, second}) {
        const auto [judged, tags] = shell("lintian --fail-on error,warning " + deb);
        EXPECT_EQ(judged, 0) << deb << ":\n" << tags;
    }
}

// expected is a plain function pointer, so only a lambda without captures fits; it is called only
// after the build.
struct TimeSource {
    const char* name;
    const char* settings;
    const char* cpack_options;
    std::time_t (*expected)();
};

// The builder's SOURCE_DATE_EPOCH wins over the last commit; a tree that is
// not a git checkout takes the changelog's date.
TEST_F(DebianPackage, TakesItsTimesFromSourceDateEpochElseTheChangelogOutsideACheckout)
{
    if (!have("cpack") || !have("dpkg-shlibdeps"))
        GTEST_SKIP() << "cpack or dpkg-dev is not installed";
    // Points the packaging at scratch as its source directory; scratch is not a git checkout, so
    // the changelog's date is expected.
    const std::string unpacked = "-D CPACK_KA720_SOURCE_DIR=" + scratch.string();
    const TimeSource sources[] = {
        {"builders-time", "SOURCE_DATE_EPOCH=1700000000", "", [] { return std::time_t{1700000000}; }},
        {"unpacked-release", "env -u SOURCE_DATE_EPOCH", unpacked.c_str(), changelog_date},
    };
    for (const TimeSource& source : sources) {
        const std::string deb = build_package(scratch / source.name, source.settings, source.cpack_options);
        EXPECT_EQ(times_in(deb), std::set<std::string>{utc(source.expected())}) << source.name;
    }
    // A SOURCE_DATE_EPOCH that is not a number must stop cpack with a non-zero status.
    auto [refused, log]
        = shell("cd " KA720_BUILD_DIR " && SOURCE_DATE_EPOCH=yesterday cpack -G DEB -B " + (scratch / "refused").string());
    EXPECT_NE(refused, 0);
    // CMake wraps the message's lines.
    std::replace(log.begin(), log.end(), '\n', ' ');
    // Runs of spaces collapse to one, so the message matches the single-spaced needle however it
    // was wrapped.
    log.erase(std::unique(log.begin(), log.end(), [](char a, char b) { return a == ' ' && b == ' '; }), log.end());
    EXPECT_NE(log.find(" SOURCE_DATE_EPOCH=\"yesterday\" (set by the builder) is not a count of seconds. "),
              std::string::npos) << log;
}

TEST_F(DebianPackage, InstallsTheSameFilesAndRuns)
{
    if (!have("cpack") || !have("dpkg-shlibdeps"))
        GTEST_SKIP() << "cpack or dpkg-dev is not installed";
    // No extra settings: the package takes its times from the builder's environment as it is.
    const std::string deb = build_package(scratch, "");
    EXPECT_EQ(shell("dpkg-deb -f " + deb + " Package").second, "ka720-optical\n");
    const std::string depends = shell("dpkg-deb -f " + deb + " Depends").second;
    // Depends is checked by substring, so version constraints beside each name do not matter.
    for (const char* package : {"pciutils", "libstdc++6", "libc6"})
        EXPECT_NE(depends.find(package), std::string::npos) << depends;

    // Installed by dpkg into a tree of its own (its maintainer scripts work
    // there through DPKG_ROOT), then run from there.
    const fs::path root = scratch / "root";
    // dpkg needs only these two directories and an empty status file to treat root as its
    // database.
    fs::create_directories(root / "var/lib/dpkg/info");
    fs::create_directories(root / "var/lib/dpkg/updates");
    std::ofstream(root / "var/lib/dpkg/status").flush();
    // --force-depends lets dpkg install without the dependencies in the new tree, and
    // --force-script-chrootless runs the maintainer scripts without a chroot.
    const std::string dpkg = "dpkg --root=" + root.string() + " --force-depends --force-script-chrootless ";
    const auto [installed, dpkg_log] = shell(dpkg + "-i " + deb);
    ASSERT_EQ(installed, 0) << dpkg_log;
    for (const char* file : installed_files)
        EXPECT_TRUE(fs::is_regular_file(root / (KA720_INSTALL_PREFIX + 1) / file)) << file;
    const auto [ran, help] = shell((root / (KA720_INSTALL_PREFIX + 1) / "bin/ka720-optical").string()
                                   + " --help");
    EXPECT_EQ(ran, 0);
    // rfind with position 0 checks only that help starts with the text.
    EXPECT_EQ(help.rfind("Norvane Tesselon KA720 Optical Tool.\n", 0), 0u) << help;

    // The textfile directory made, the units enabled; disabled on removal.
    // deb-systemd-helper finds units only under /lib and /usr/lib, so only a
    // package for /usr (as Debian's are) has them enabled.
    const bool debian_prefix = std::string(KA720_INSTALL_PREFIX) == "/usr";
    EXPECT_TRUE(fs::is_directory(root / "var/lib/prometheus/node-exporter"));
    const fs::path daemon_link = root / "etc/systemd/system/multi-user.target.wants/ka720-optical.service";
    const fs::path timer_link = root / "etc/systemd/system/timers.target.wants/ka720-optical-status.timer";
    EXPECT_EQ(fs::is_symlink(daemon_link), debian_prefix);
    EXPECT_EQ(fs::is_symlink(timer_link), debian_prefix);
    // The daemon's settings: a conffile, every setting commented out, kept
    // when the package is removed (an operator's edits are not lost).
    const fs::path defaults = root / "etc/default/ka720-optical";
    // The defaults file is the package's only conffile.
    EXPECT_EQ(shell("dpkg-deb -I " + deb + " conffiles").second, "/etc/default/ka720-optical\n");
    std::istringstream settings(read_text(defaults));
    for (std::string line; std::getline(settings, line);)
        EXPECT_TRUE(line.empty() || line[0] == '#') << line;
    EXPECT_NE(read_text(defaults).find("#KA720_WATCH_INTERVAL=1\n"), std::string::npos);
    const auto [removed, remove_log] = shell(dpkg + "-r ka720-optical");
    ASSERT_EQ(removed, 0) << remove_log;
    // The conffile stays after removal, while the binary goes.
    EXPECT_TRUE(fs::is_regular_file(defaults));
    // symlink_status checks the link itself, so a link left dangling after removal would still
    // fail the test.
    EXPECT_FALSE(fs::exists(fs::symlink_status(daemon_link)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(timer_link)));
    EXPECT_FALSE(fs::exists(root / (KA720_INSTALL_PREFIX + 1) / "bin/ka720-optical"));
}

} // namespace
