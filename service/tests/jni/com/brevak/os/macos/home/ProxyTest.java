package jni.com.brevak.os.macos.home;

import static jni.com.brevak.os.macos.home.Fixtures.at;

import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeSet;
import jni.com.brevak.os.macos.MacHomeUtils;
import jni.com.brevak.testing.Check;

/**
 * setProxy against network preferences in the macOS layout: two locations,
 * a service shared by both, and a service without a Proxies entity that is
 * visited last.
 */
public final class ProxyTest {
    static final String PATH = "/Library/Preferences/SystemConfiguration/preferences.plist";
    static final String[] SERVICES = {"ETH-0001", "WIFI-0002"};
    static final List<String> ELEVEN = Arrays.asList("HTTPProxy", "HTTPPort", "HTTPEnable", "HTTPSProxy",
            "HTTPSPort", "HTTPSEnable", "ExceptionsList", "SOCKSEnable", "GopherEnable",
            "ProxyAutoConfigEnable", "ProxyAutoDiscoveryEnable");

    static String link(String id) {
        return "<key>" + id + "</key><dict><key>__LINK__</key><string>/NetworkServices/" + id + "</string></dict>";
    }

    static String location(String id, String name, String... services) {
        StringBuilder order = new StringBuilder(), links = new StringBuilder();
        for (String s : services) {
            order.append("<string>").append(s).append("</string>");
            links.append(link(s));
        }
        return "<key>" + id + "</key><dict><key>UserDefinedName</key><string>" + name + "</string>"
                + "<key>Network</key><dict><key>Global</key><dict><key>IPv4</key><dict>"
                + "<key>ServiceOrder</key><array>" + order + "</array></dict></dict>"
                + "<key>Service</key><dict>" + links + "</dict></dict></dict>";
    }

    static void writeFixture() throws Exception {
        String services =
                "<key>ETH-0001</key><dict><key>UserDefinedName</key><string>Ethernet</string>"
                + "<key>Proxies</key><dict><key>ExceptionsList</key><array><string>*.local</string>"
                + "<string>169.254/16</string></array><key>FTPPassive</key><integer>1</integer>"
                + "<key>SOCKSEnable</key><true/><key>ProxyAutoConfigEnable</key><integer>1</integer>"
                + "</dict></dict>"
                + "<key>WIFI-0002</key><dict><key>UserDefinedName</key><string>Wi-Fi</string>"
                + "<key>Proxies</key><dict/></dict>"
                + "<key>BT-0003</key><dict><key>UserDefinedName</key><string>Bluetooth PAN</string></dict>";
        String sets = location("SET-HOME", "Automatic", "BT-0003", "ETH-0001", "WIFI-0002")
                + location("SET-WORK", "Office", "WIFI-0002");
        Fixtures.write(PATH, Fixtures.plist("<dict><key>CurrentSet</key><string>/Sets/SET-HOME</string>"
                + "<key>NetworkServices</key><dict>" + services + "</dict>"
                + "<key>Sets</key><dict>" + sets + "</dict></dict>"));
    }

    @SuppressWarnings("unchecked")
    static Map<String, Object> proxies(Object doc, String service) {
        return (Map<String, Object>) at(doc, "NetworkServices", service, "Proxies");
    }

    static Object stamp() throws Exception {
        Path p = Paths.get(PATH);
        return Files.getAttribute(p, "unix:ino") + "/" + Files.getLastModifiedTime(p).toMillis() + "/"
                + Arrays.hashCode(Files.readAllBytes(p));
    }

    /** The keys each service must hold after a call, besides those the user had set. */
    static void expectProxies(boolean http, boolean https) throws Exception {
        Object doc = Fixtures.readPlist(PATH);
        for (String service : SERVICES) {
            Map<String, Object> p = proxies(doc, service);
            Check.isTrue(p != null, service + " has a Proxies entity");
            Set<String> ours = new TreeSet<>(p.keySet());
            ours.retainAll(ELEVEN);
            Set<String> expected = new TreeSet<>();
            if (http) expected.addAll(Arrays.asList("HTTPProxy", "HTTPPort", "HTTPEnable"));
            if (https) expected.addAll(Arrays.asList("HTTPSProxy", "HTTPSPort", "HTTPSEnable"));
            if (http || https) {
                expected.addAll(Arrays.asList("ExceptionsList", "SOCKSEnable", "GopherEnable",
                        "ProxyAutoConfigEnable", "ProxyAutoDiscoveryEnable"));
            }
            Check.equal(expected, ours, service + " keys");
            if (http) {
                Check.equal("127.0.0.1", p.get("HTTPProxy"), service + " http host");
                Check.equal(3128L, p.get("HTTPPort"), service + " http port");
                Check.equal(1L, p.get("HTTPEnable"), service + " http enable is the number 1");
            }
            if (https) {
                Check.equal("proxy.example", p.get("HTTPSProxy"), service + " https host");
                Check.equal(3129L, p.get("HTTPSPort"), service + " https port");
                Check.equal(1L, p.get("HTTPSEnable"), service + " https enable");
            }
            if (http || https) {
                Check.equal(List.of("127.0.0.1"), p.get("ExceptionsList"), service + " exceptions");
                for (String key : new String[] {"SOCKSEnable", "GopherEnable", "ProxyAutoConfigEnable",
                        "ProxyAutoDiscoveryEnable"}) {
                    Check.equal(0L, p.get(key), service + " " + key + " is the number 0");
                }
            }
        }
        // A setting of the user's own that is not ours stays.
        Check.equal(1L, proxies(doc, "ETH-0001").get("FTPPassive"), "other keys are kept");
        Check.equal(null, at(doc, "NetworkServices", "BT-0003", "Proxies"), "no entity is created");
        Check.equal("/NetworkServices/WIFI-0002",
                at(doc, "Sets", "SET-WORK", "Network", "Service", "WIFI-0002", "__LINK__"), "links stay");
    }

    public static void main(String[] args) throws Exception {
        Fixtures.requireSandbox();
        Check check = new Check();
        MacHomeUtils utils = new MacHomeUtils();
        Fixtures.SystemLog log = new Fixtures.SystemLog();

        check.test("both proxies: every service of every location holds exactly the eleven keys", () -> {
            writeFixture();
            Check.isTrue(utils.setProxy("127.0.0.1", 3128, "proxy.example", 3129), "result");
            expectProxies(true, true);
        });

        check.test("a second identical call writes nothing", () -> {
            Object before = stamp();
            Thread.sleep(20);
            Check.isTrue(utils.setProxy("127.0.0.1", 3128, "proxy.example", 3129), "result");
            Check.equal(before, stamp(), "file untouched (inode, time, bytes)");
        });

        check.test("http only: the https keys go, the switches stay off", () -> {
            Check.isTrue(utils.setProxy("127.0.0.1", 3128, null, 3129), "result");
            expectProxies(true, false);
            Check.isTrue(utils.setProxy("127.0.0.1", 3128, "proxy.example", 0), "port 0 is no proxy");
            expectProxies(true, false);
        });

        check.test("no proxy: all eleven keys are removed", () -> {
            Check.isTrue(utils.setProxy(null, 3128, "proxy.example", -1), "result");
            expectProxies(false, false);
            Object before = stamp();
            Check.isTrue(utils.setProxy(null, 0, null, 0), "again");
            Check.equal(before, stamp(), "nothing written the second time");
        });

        check.test("a host that cannot be converted writes nothing and logs -50", () -> {
            log.clear();
            Object before = stamp();
            Check.isTrue(!utils.setProxy("bad\uD800host", 3128, "proxy.example", 3129), "result");
            Check.isTrue(!utils.setProxy("127.0.0.1", 3128, "\uDC00", 3129), "https host");
            // A NUL would cut the host short wherever it is read as text.
            Check.isTrue(!utils.setProxy("127.0.0.1\u0000.evil", 3128, "proxy.example", 3129), "NUL in http host");
            Check.isTrue(!utils.setProxy("127.0.0.1", 3128, "proxy.example\u0000", 3129), "NUL in https host");
            Check.equal(before, stamp(), "file untouched");
            Check.equal(List.of("undefined error in proxy set: -50 (paramErr)",
                    "undefined error in proxy set: -50 (paramErr)",
                    "undefined error in proxy set: -50 (paramErr)",
                    "undefined error in proxy set: -50 (paramErr)"), log.messages(4), "log lines");
        });

        check.test("missing or damaged preferences: false, a log line, nothing written", () -> {
            log.clear();
            Files.delete(Paths.get(PATH));
            Check.isTrue(!utils.setProxy("127.0.0.1", 3128, null, 0), "missing file");
            Check.isTrue(!Files.exists(Paths.get(PATH)), "no file is created");
            Fixtures.write(PATH, "this is no property list");
            Object before = stamp();
            Check.isTrue(!utils.setProxy("127.0.0.1", 3128, null, 0), "damaged file");
            Check.equal(before, stamp(), "damaged file untouched");
            Check.equal(List.of("undefined error in proxy set: 3003 (noConfigFile)",
                    "undefined error in proxy set: 1001 (failed)"), log.messages(2), "log lines");
        });

        check.finish();
    }
}
