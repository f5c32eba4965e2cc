package jni.com.brevak.demo;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.time.Instant;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.concurrent.TimeUnit;
import jni.com.brevak.engine.BvlFile;
import jni.com.brevak.engine.BvlUpdater;
import jni.com.brevak.os.macos.MacHomeUtils;
import jni.com.brevak.os.macos.OSXUserProvider;

/**
 * A small service that plays the resident service's part with the real
 * libraries: console user and application monitor through the message
 * queue, list checks and updates, the agent in the user's session, the
 * proxy settings, users and browsers. It prints what happens at each step
 * and, with --check, exits 1 when any outcome is wrong or any step could
 * not run.
 *
 * The stage (accounts, logind's seat file, bundles, network preferences,
 * lists, update server, the user's session bus) is set by tests/demo/road.sh
 * inside a throw-away copy of the machine.
 */
public final class DemoService {
    /** Seconds between 1970-01-01 and 2001-01-01, the epoch of list dates. */
    static final long EPOCH_2001 = 978307200L;
    static final long MAY_2024 = 1714521600L, JUNE_2024 = 1717200000L;
    static final String PREFERENCES = "/Library/Preferences/SystemConfiguration/preferences.plist";
    static final int PROXY_PORT = 3128;

    final Transcript out = new Transcript();
    final Map<String, String> options;
    final String user, otherUser;
    final int uid, otherUid;
    long black, white;
    AgentChannel channel;
    Process agent;
    final List<Process> started = new ArrayList<>();

    DemoService(Map<String, String> options) {
        this.options = options;
        user = options.getOrDefault("user", "ann");
        otherUser = options.getOrDefault("other-user", "ben");
        uid = Integer.parseInt(options.getOrDefault("uid", "1501"));
        otherUid = Integer.parseInt(options.getOrDefault("other-uid", "1502"));
    }

    public static void main(String[] args) throws Exception {
        Map<String, String> options = new HashMap<>();
        boolean check = false;
        for (int i = 0; i < args.length; i++) {
            if (args[i].equals("--check")) {
                check = true;
            } else if (args[i].startsWith("--") && i + 1 < args.length) {
                options.put(args[i].substring(2), args[++i]);
            } else {
                System.err.println("usage: DemoService [--check] [--NAME VALUE]...");
                System.exit(2);
            }
        }
        DemoService demo = new DemoService(options);
        try {
            demo.road();
        } finally {
            demo.cleanUp();
        }
        demo.out.summary();
        if (check && (demo.out.wrong() > 0 || demo.out.notRun() > 0)) System.exit(1);
        System.exit(0);
    }

    interface Step {
        void run() throws Exception;
    }

    /** Runs one step; an exception is a wrong outcome of that step, and the road goes on. */
    void step(String name, Step body) {
        try {
            body.run();
        } catch (Exception | LinkageError e) {
            out.expect(name, false, "raised " + e);
        }
    }

    QueueSteps queue;

    void road() {
        step("message queue", () -> {
            queue = QueueSteps.create(this);
            if (queue != null) queue.start();
        });
        step("lists", this::lists);
        step("updates", this::update);
        step("agent", this::agentSteps);
        step("application monitor", () -> {
            if (queue != null) queue.applications();
        });
        step("proxy", this::proxy);
        step("users and browsers", this::usersAndBrowsers);
        step("shutting down", () -> shutDown(queue));
    }

    // ---- lists ----------------------------------------------------------

    static String answer(long list, String url) {
        try {
            int category = BvlFile.checkURL(list, url);
            return category == 65535 ? "not listed" : "listed " + category;
        } catch (IllegalArgumentException e) {
            return "Invalid URL".equals(e.getMessage()) ? "invalid" : "not loaded";
        }
    }

    static String date(long list) {
        return Instant.ofEpochSecond(BvlFile.getDate(list) + EPOCH_2001).toString().replace("T00:00:00Z", "");
    }

    void lists() throws IOException {
        out.section("Filter lists: open the black and the white list, check URLs");
        String folder = options.get("lists");
        try {
            black = BvlFile.create(folder + "/black.bvl", 1);
            white = BvlFile.create(folder + "/white.bvl", 2);
        } catch (LinkageError e) {
            out.notRun("lists", "bvengine is not built: " + e.getMessage());
            return;
        }
        out.expect("BvlFile.create black.bvl", black != 0 && BvlFile.isValid(black)
                && BvlFile.getDate(black) + EPOCH_2001 == MAY_2024,
                "dated " + date(black) + ", " + BvlFile.getCountOfDomain(black) + " domains");
        out.expect("BvlFile.create white.bvl", white != 0 && BvlFile.isValid(white)
                && BvlFile.getDate(white) + EPOCH_2001 == MAY_2024,
                "dated " + date(white) + ", " + BvlFile.getCountOfDomain(white) + " domains");

        // Every sample URL against the black list, with the answers that
        // bvltool check gives for them.
        Path expected = Paths.get(options.get("samples"), "lists", "sample-urls.black.expected");
        int count = 0;
        List<String> mismatches = new ArrayList<>();
        for (String line : Files.readAllLines(expected, StandardCharsets.UTF_8)) {
            int tab = line.indexOf('\t');
            if (tab < 0) continue;
            count++;
            String url = line.substring(0, tab), want = line.substring(tab + 1), got = answer(black, url);
            if (!want.equals(got)) mismatches.add(url + " -> " + got + " (expected " + want + ")");
        }
        out.expect("checkURL of " + count + " sample URLs on the black list", count > 0 && mismatches.isEmpty(),
                mismatches.isEmpty() ? "each answer as bvltool check gives it" : String.join("; ", mismatches));
        String[][] shown = {
            {"http://casino.example/", "listed 2", "black"},
            {"https://mixed.example/", "listed 7", "black"},
            {"http://video.example/watch/adult/123", "listed 1", "black"},
            {"http://unlisted.example/", "not listed", "black"},
            {"not a url", "invalid", "black"},
            {"http://school.example/", "listed 0", "white"},
            {"http://video.example/kids/cartoons", "listed 0", "white"},
            {"http://casino.example/", "not listed", "white"},
        };
        for (String[] c : shown) {
            out.expectEqual(String.format("%-6s %s", c[2], c[0]), c[1], answer(c[2].equals("black") ? black : white, c[0]));
        }
    }

    // ---- updates --------------------------------------------------------

    void update() {
        out.section("List updates from the local update server");
        if (black == 0 || white == 0) {
            out.notRun("updates", "the lists are not open");
            return;
        }
        String url = options.get("update-url");
        out.note("update URL " + url);
        long updater;
        try {
            updater = BvlUpdater.create(black);
        } catch (LinkageError e) {
            out.notRun("updates", "BvlUpdater is not available: " + e.getMessage());
            return;
        }
        boolean ran = BvlUpdater.run(updater, url);
        BvlUpdater.destroy(updater);
        out.expect("black list: BvlUpdater.run (patch answer)", ran && BvlFile.getDate(black) + EPOCH_2001 == JUNE_2024,
                "returned " + ran + ", list now dated " + date(black) + ", " + BvlFile.getCountOfDomain(black) + " domains");
        out.expectEqual("black  http://social.example/ (added)", "listed 4", answer(black, "http://social.example/"));
        out.expectEqual("black  https://203.0.113.7/ (removed)", "not listed", answer(black, "https://203.0.113.7/"));
        out.expectEqual("black  http://a.b.badhost.example/ (category 5 -> 7)", "listed 7",
                answer(black, "http://a.b.badhost.example/"));
        out.expectEqual("black  http://casino.example/ (unchanged)", "listed 2", answer(black, "http://casino.example/"));

        updater = BvlUpdater.create(white);
        ran = BvlUpdater.run(updater, url);
        out.expect("white list: BvlUpdater.run (whole-list answer)", ran && BvlFile.getDate(white) + EPOCH_2001 == JUNE_2024,
                "returned " + ran + ", list now dated " + date(white) + ", " + BvlFile.getCountOfDomain(white) + " domains");
        out.expectEqual("white  http://museum.example/ (added)", "listed 0", answer(white, "http://museum.example/"));
        ran = BvlUpdater.run(updater, url);
        out.expect("white list: a second run finds nothing new", ran && BvlFile.getDate(white) + EPOCH_2001 == JUNE_2024,
                "returned " + ran + ", still dated " + date(white));
        BvlUpdater.destroy(updater);
    }

    // ---- agent ----------------------------------------------------------

    void agentSteps() throws Exception {
        out.section("Agent: bvagent in " + user + "'s session, on 127.0.0.1:" + AgentChannel.PORT);
        String agentPath = options.getOrDefault("agent", "");
        if (agentPath.isEmpty()) {
            out.notRun("agent", "bvagent is not built");
            return;
        }
        // Another program (a test of the agent, say) may hold the port for a while.
        long end = System.currentTimeMillis() + 30000;
        for (boolean told = false; channel == null; ) {
            try {
                channel = new AgentChannel();
            } catch (java.net.BindException busy) {
                if (System.currentTimeMillis() > end) throw busy;
                if (!told) out.note("port " + AgentChannel.PORT + " is busy; waiting for it");
                told = true;
                Thread.sleep(200);
            }
        }
        ProcessBuilder pb = new ProcessBuilder("setpriv", "--reuid=" + uid, "--regid=" + uid, "--clear-groups", agentPath);
        pb.environment().put("DBUS_SESSION_BUS_ADDRESS", options.getOrDefault("bus", ""));
        pb.environment().put("HOME", "/tmp");
        pb.redirectErrorStream(true).redirectOutput(ProcessBuilder.Redirect.INHERIT);
        agent = pb.start();
        out.note("started bvagent as " + user + " (pid " + agent.pid() + ")");
        if (!out.expect("bvagent connected", channel.accept(15000), "")) return;
        AgentChannel.Frame hello = channel.next(5000);
        out.expect("hello", hello != null && hello.kind == 1 && hello.code == 1 && user.equals(hello.typedString()),
                String.valueOf(hello));

        // A page that the black list holds is blocked: the user is told.
        String url = "http://www.casino.example/roulette";
        int category = -1;
        if (black != 0) category = BvlFile.checkURL(black, url);
        if (out.expect("checkURL " + url, category == 2, "listed " + category + ", so the page is blocked")) {
            String title = "Page blocked", message = "www.casino.example is not allowed (category " + category + ")";
            channel.sendNotification(title, message);
            String shown = waitForNotification(title, 5000);
            out.expectEqual("notification shown on " + user + "'s desktop", title + " / " + message, shown);
        }

        channel.requestBrowserList();
        AgentChannel.Frame list = channel.next(5000);
        out.expect("browser list", list != null && list.kind == 1 && list.code == 3
                && "/Applications/Firefox Nightly.app/Contents/MacOS".equals(list.typedString()), String.valueOf(list));
    }

    /** Title and message of the first notification with this title, as the desktop showed it. */
    String waitForNotification(String title, long millis) throws Exception {
        Path shown = Paths.get(options.getOrDefault("shown", "/nonexistent"));
        long end = System.currentTimeMillis() + millis;
        do {
            if (Files.exists(shown)) {
                for (String line : Files.readAllLines(shown, StandardCharsets.UTF_8)) {
                    int tab = line.indexOf('\t');
                    if (tab >= 0 && line.substring(0, tab).equals(title)) {
                        return line.substring(0, tab) + " / " + line.substring(tab + 1);
                    }
                }
            }
            Thread.sleep(50);
        } while (System.currentTimeMillis() < end);
        return null;
    }

    // ---- proxy ----------------------------------------------------------

    void proxy() throws Exception {
        out.section("Proxy: set the HTTP and HTTPS proxy of every network service, then remove it");
        MacHomeUtils utils;
        try {
            utils = new MacHomeUtils();
        } catch (LinkageError e) {
            out.notRun("proxy", "bvsystem is not built: " + e.getMessage());
            return;
        }
        boolean set = utils.setProxy("127.0.0.1", PROXY_PORT, "127.0.0.1", PROXY_PORT);
        out.expect("setProxy(127.0.0.1, " + PROXY_PORT + ", 127.0.0.1, " + PROXY_PORT + ")", set, "returned " + set);
        Object prefs = Plist.read(PREFERENCES);
        for (String service : new String[] {"ETH-0001", "WIFI-0002"}) {
            Object proxies = Plist.at(prefs, "NetworkServices", service, "Proxies");
            String name = String.valueOf(Plist.at(prefs, "NetworkServices", service, "UserDefinedName"));
            boolean ok = "127.0.0.1".equals(Plist.at(proxies, "HTTPProxy"))
                    && Long.valueOf(PROXY_PORT).equals(Plist.at(proxies, "HTTPPort"))
                    && Long.valueOf(1).equals(Plist.at(proxies, "HTTPEnable"))
                    && "127.0.0.1".equals(Plist.at(proxies, "HTTPSProxy"))
                    && Long.valueOf(PROXY_PORT).equals(Plist.at(proxies, "HTTPSPort"))
                    && List.of("127.0.0.1").equals(Plist.at(proxies, "ExceptionsList"));
            out.expect(name + " proxies", ok, "HTTP " + Plist.at(proxies, "HTTPProxy") + ":" + Plist.at(proxies, "HTTPPort")
                    + ", HTTPS " + Plist.at(proxies, "HTTPSProxy") + ":" + Plist.at(proxies, "HTTPSPort")
                    + ", exceptions " + Plist.at(proxies, "ExceptionsList"));
        }
        boolean removed = utils.setProxy(null, 0, null, 0);
        out.expect("setProxy(null, 0, null, 0)", removed, "returned " + removed);
        prefs = Plist.read(PREFERENCES);
        for (String service : new String[] {"ETH-0001", "WIFI-0002"}) {
            Object proxies = Plist.at(prefs, "NetworkServices", service, "Proxies");
            String name = String.valueOf(Plist.at(prefs, "NetworkServices", service, "UserDefinedName"));
            out.expect(name + " proxies removed", proxies instanceof Map && Plist.at(proxies, "HTTPProxy") == null
                    && Plist.at(proxies, "HTTPSProxy") == null && Plist.at(proxies, "ExceptionsList") == null,
                    "left " + proxies);
        }
    }

    // ---- users and browsers ---------------------------------------------

    void usersAndBrowsers() throws Exception {
        out.section("Users and browsers");
        MacHomeUtils utils;
        OSXUserProvider users;
        try {
            utils = new MacHomeUtils();
            users = new OSXUserProvider();
        } catch (LinkageError e) {
            out.notRun("users and browsers", "bvsystem is not built: " + e.getMessage());
            return;
        }
        HashMap<String, String> names = users.getUserNames();
        String shownNames = "null";
        if (names != null) {
            TreeMap<String, String> family = new TreeMap<>();
            for (String name : new String[] {user, otherUser}) {
                if (names.containsKey(name)) family.put(name, names.get(name));
            }
            int others = names.size() - family.size();
            shownNames = family + (others > 0 ? " and " + others + " accounts of this machine" : "");
        }
        out.expect("getUserNames", names != null && "Ann Example".equals(names.get(user))
                && "Ben Example".equals(names.get(otherUser)), shownNames);
        out.expectEqual("getBundleIdentifier /Applications/Firefox Nightly.app", "org.mozilla.firefox",
                utils.getBundleIdentifier("/Applications/Firefox Nightly.app"));
        out.expectEqual("getBundleDisplayName /Applications/Editor.app", "Text Editor",
                utils.getBundleDisplayName("/Applications/Editor.app"));
        out.expectEqual("isApplicationAvailable org.mozilla.firefox", true, utils.isApplicationAvailable("org.mozilla.firefox"));
        out.expectEqual("isApplicationAvailable org.example.missing", false, utils.isApplicationAvailable("org.example.missing"));
        out.expectEqual("isBrowserRunning(" + user + ") before the browser starts", false, utils.isBrowserRunning(user, false));
        Process firefox = startAs(uid, "/Applications/Firefox Nightly.app/Contents/MacOS/firefox");
        out.note(user + " starts Firefox Nightly (pid " + firefox.pid() + ")");
        out.expectEqual("isBrowserRunning(" + user + ")", true, utils.isBrowserRunning(user, false));
        out.expectEqual("isBrowserRunning(" + otherUser + ")", false, utils.isBrowserRunning(otherUser, false));
        firefox.destroy();
        firefox.waitFor(5, TimeUnit.SECONDS);
    }

    // ---- end ------------------------------------------------------------

    void shutDown(QueueSteps queue) throws Exception {
        out.section("Shutting down");
        if (channel != null && agent != null && agent.isAlive()) {
            channel.sendQuit();
            boolean ended = agent.waitFor(5, TimeUnit.SECONDS);
            out.expect("quit: bvagent ended", ended && agent.exitValue() == 0,
                    ended ? "exit status " + agent.exitValue() : "still running");
        }
        if (queue != null) queue.stop();
        if (black != 0) BvlFile.destroy(black);
        if (white != 0) BvlFile.destroy(white);
        black = white = 0;
        out.note("lists released");
    }

    /** Starts an executable as the user; returns once it runs the executable itself. */
    Process startAs(int asUid, String exe) throws Exception {
        Process p = new ProcessBuilder("setpriv", "--reuid=" + asUid, "--regid=" + asUid, "--clear-groups", exe, "60")
                .redirectErrorStream(true).redirectOutput(ProcessBuilder.Redirect.INHERIT).start();
        started.add(p);
        Path link = Paths.get("/proc", Long.toString(p.pid()), "exe");
        for (int i = 0; i < 500; i++) {
            try {
                if (Files.readSymbolicLink(link).toString().equals(exe)) return p;
            } catch (IOException notYet) {
                // not started, or already gone
            }
            if (!p.isAlive()) return p;
            Thread.sleep(5);
        }
        return p;
    }

    void cleanUp() {
        for (Process p : started) p.destroyForcibly();
        if (agent != null) agent.destroyForcibly();
        try {
            if (channel != null) channel.close();
        } catch (IOException ignored) {
            // closing anyway
        }
    }

    static boolean exists(String path) {
        return path != null && !path.isEmpty() && new File(path).exists();
    }
}
