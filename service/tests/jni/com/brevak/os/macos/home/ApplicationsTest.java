package jni.com.brevak.os.macos.home;

import java.awt.image.BufferedImage;
import java.io.ByteArrayOutputStream;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.nio.file.StandardOpenOption;
import java.util.ArrayList;
import java.util.List;
import javax.imageio.ImageIO;
import jni.com.brevak.os.macos.MacHomeUtils;
import jni.com.brevak.testing.Check;

/**
 * Browsers running for a user, bundle names and identifiers, availability
 * and icons, against fixture bundles in /Applications and real processes
 * started from them.
 */
public final class ApplicationsTest {
    static final int KID = 5001, TEEN = 5002;

    static String info(String identifier, String more) {
        return "<key>CFBundleIdentifier</key><string>" + identifier + "</string>"
                + "<key>CFBundlePackageType</key><string>APPL</string>" + more;
    }

    /** A pattern that shows premultiplication, channel order and orientation. */
    static BufferedImage pattern(int width, int height, int block) {
        BufferedImage image = new BufferedImage(width, height, BufferedImage.TYPE_INT_ARGB);
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                int bx = x / block, by = y / block;
                int a = (bx + by) % 3 == 0 ? 255 : 60 + 5 * bx, r = 200 - 6 * by, g = 8 * bx, b = 7 * by;
                image.setRGB(x, y, (a << 24) | (r << 16) | (g << 8) | b);
            }
        }
        return image;
    }

    static byte[] png(BufferedImage image) throws Exception {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        ImageIO.write(image, "png", out);
        return out.toByteArray();
    }

    /** An icon family holding the given PNG entries. */
    static byte[] icns(byte[]... entries) throws Exception {
        ByteArrayOutputStream body = new ByteArrayOutputStream();
        for (byte[] e : entries) {
            body.write("ic07".getBytes());
            int n = e.length + 8;
            body.write(new byte[] {(byte) (n >> 24), (byte) (n >> 16), (byte) (n >> 8), (byte) n});
            body.write(e);
        }
        int total = body.size() + 8;
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        out.write("icns".getBytes());
        out.write(new byte[] {(byte) (total >> 24), (byte) (total >> 16), (byte) (total >> 8), (byte) total});
        body.writeTo(out);
        return out.toByteArray();
    }

    /** The expected 32 x 32 drawing of an image whose size fits without scaling at (left, top). */
    static byte[] expectedIcon(BufferedImage image, int left, int top) {
        byte[] out = new byte[4096];
        for (int y = 0; y < image.getHeight(); y++) {
            for (int x = 0; x < image.getWidth(); x++) {
                int argb = image.getRGB(x, y), a = argb >>> 24;
                int i = ((top + y) * 32 + left + x) * 4;
                out[i] = (byte) (((argb & 0xff) * a + 127) / 255);
                out[i + 1] = (byte) ((((argb >> 8) & 0xff) * a + 127) / 255);
                out[i + 2] = (byte) ((((argb >> 16) & 0xff) * a + 127) / 255);
                out[i + 3] = (byte) a;
            }
        }
        return out;
    }

    static void sameBytes(byte[] expected, byte[] actual, String what) {
        Check.isTrue(actual != null, what + ": no icon");
        Check.equal(expected.length, actual.length, what + ": length");
        for (int i = 0; i < expected.length; i++) {
            if (expected[i] != actual[i]) {
                Check.fail(what + ": pixel " + (i / 4) + " byte " + (i % 4) + " expected "
                        + (expected[i] & 0xff) + " but was " + (actual[i] & 0xff));
            }
        }
    }

    public static void main(String[] args) throws Exception {
        Fixtures.requireSandbox();
        Check check = new Check();
        MacHomeUtils utils = new MacHomeUtils();
        Fixtures.SystemLog log = new Fixtures.SystemLog();

        Fixtures.run("rm", "-rf", "/Applications");
        Files.write(Paths.get("/etc/passwd"), ("kid:x:" + KID + ":" + KID + "::/nonexistent:/bin/sh\n"
                + "teen:x:" + TEEN + ":" + TEEN + "::/nonexistent:/bin/sh\n").getBytes(),
                StandardOpenOption.APPEND);
        // Identifiers that differ from the known browsers only in letter case.
        Fixtures.bundle("/Applications/Firefox.app", info("ORG.Mozilla.FireFox",
                "<key>CFBundleExecutable</key><string>firefox</string>"));
        Fixtures.bundle("/Applications/Safari.app", info("com.apple.safari",
                "<key>CFBundleExecutable</key><string>Safari</string>"));
        Fixtures.bundle("/Applications/Utilities/Editor.app", info("org.example.Editor",
                "<key>CFBundleExecutable</key><string>editor</string>"
                + "<key>CFBundleDisplayName</key><string>Text Editor</string>"
                + "<key>CFBundleIconFile</key><string>editor.png</string>"));
        Fixtures.bundle("/Applications/Wide.app", info("org.example.wide",
                "<key>CFBundleIconFile</key><string>Wide</string>"));
        Fixtures.bundle("/Applications/Plain.app", info("org.example.plain", ""));
        Fixtures.bundle("/Applications/Lost.app", info("org.example.lost",
                "<key>CFBundleIconFile</key><string>gone.png</string>"));
        // A bundle that is not an application: no ".app", no APPL type.
        Fixtures.bundle("/Library/Widgets/Clock.wdgt",
                "<key>CFBundleIdentifier</key><string>org.example.clock</string>"
                + "<key>CFBundleName</key><string>Clock</string>");

        BufferedImage icon = pattern(32, 32, 1);
        // The icon theme's generic application icon, in a theme of our own.
        BufferedImage generic = pattern(32, 32, 4);
        Fixtures.run("rm", "-rf", "/usr/share/icons/Adwaita", "/usr/local/share/icons");
        Fixtures.write("/usr/share/icons/Adwaita/index.theme", "[Icon Theme]\nName=Adwaita\nInherits=hicolor\n"
                + "Directories=16x16/mimetypes,32x32/mimetypes\n\n[16x16/mimetypes]\nSize=16\nType=Fixed\n\n"
                + "[32x32/mimetypes]\nSize=32\nType=Fixed\n");
        Fixtures.write("/usr/share/icons/Adwaita/16x16/mimetypes/application-x-executable.png", png(pattern(16, 16, 1)));
        Fixtures.write("/usr/share/icons/Adwaita/32x32/mimetypes/application-x-executable.png", png(generic));
        Fixtures.write("/Applications/Utilities/Editor.app/Contents/Resources/editor.png", png(icon));
        Fixtures.write("/Applications/Wide.app/Contents/Resources/Wide.icns",
                icns(png(pattern(16, 16, 1)), png(pattern(64, 32, 2))));

        List<Process> running = new ArrayList<>();
        try {
            String safari = Fixtures.executable("/Applications/Safari.app", "Safari");
            String firefox = Fixtures.executable("/Applications/Firefox.app", "firefox");
            String editor = Fixtures.executable("/Applications/Utilities/Editor.app", "editor");
            running.add(Fixtures.startAs(KID, safari));
            running.add(Fixtures.startAs(KID, editor));
            running.add(Fixtures.startAs(0, firefox));

            check.test("a user running only Safari: false unless includeAll", () -> {
                Check.isTrue(!utils.isBrowserRunning("kid", false), "base set");
                Check.isTrue(utils.isBrowserRunning("kid", true), "all browsers");
            });

            check.test("a browser whose identifier differs in letter case counts", () -> {
                Check.isTrue(!utils.isBrowserRunning("teen", true), "nothing runs for teen yet");
                running.add(Fixtures.startAs(TEEN, firefox));
                Check.isTrue(utils.isBrowserRunning("teen", false), "firefox for teen");
            });

            check.test("a tool outside any bundle that carries its own information list", () -> {
                Check.isTrue(!utils.isBrowserRunning("kid", false), "nothing yet");
                Fixtures.write("/usr/local/libexec/opera-helper.plist", Fixtures.plist("<dict>"
                        + info("COM.OperaSoftware.opera", "") + "</dict>"));
                Fixtures.run("objcopy", "--add-section",
                        "__info_plist=/usr/local/libexec/opera-helper.plist",
                        "--set-section-flags", "__info_plist=alloc,readonly",
                        "/bin/sleep", "/usr/local/libexec/opera-helper");
                running.add(Fixtures.startAs(KID, "/usr/local/libexec/opera-helper"));
                Check.isTrue(utils.isBrowserRunning("kid", false), "the embedded identifier counts");
            });

            check.test("an unknown user: false and one log line", () -> {
                log.clear();
                Check.isTrue(!utils.isBrowserRunning("nosuchuser", true), "result");
                Check.equal(List.of("user nosuchuser does not exists"), log.messages(1), "log");
            });

            check.test("the super-user: false without a walk, although a browser runs as root", () -> {
                Check.isTrue(!utils.isBrowserRunning("root", true), "root");
            });

            check.test("no user: the browsers of this login session", () -> {
                Check.isTrue(utils.isBrowserRunning(null, false), "firefox runs in this session");
            });

            check.test("bundle display names and identifiers", () -> {
                Check.equal("Text Editor", utils.getBundleDisplayName("/Applications/Utilities/Editor.app"), "display name key");
                Check.equal("Plain", utils.getBundleDisplayName("/Applications/Plain.app/"), "folder name without .app");
                Check.equal("Clock", utils.getBundleDisplayName("/Library/Widgets/Clock.wdgt"), "not an application");
                Check.equal("Widgets", utils.getBundleDisplayName("/Library/Widgets"), "plain folder");
                Check.equal(null, utils.getBundleDisplayName("/Applications/Missing.app"), "missing");
                Check.equal(null, utils.getBundleDisplayName(null), "null");
                Check.equal("org.example.Editor", utils.getBundleIdentifier("/Applications/Utilities/Editor.app"), "identifier");
                Check.equal(null, utils.getBundleIdentifier("/Library/Widgets/Clock.wdgt"), "not an application");
                Check.equal(null, utils.getBundleIdentifier("/Applications/Missing.app"), "missing");
                Check.equal(null, utils.getBundleIdentifier(null), "null");
                Check.raises(UnsupportedOperationException.class, "This OS does not support this call!",
                        () -> utils.getBundleIdentifier("/Applications/\uD800.app"));
            });

            check.test("availability by identifier, ignoring case", () -> {
                Check.isTrue(utils.isApplicationAvailable("ORG.EXAMPLE.EDITOR"), "editor");
                Check.isTrue(!utils.isApplicationAvailable("org.example.clock"), "not an application folder");
                Check.isTrue(!utils.isApplicationAvailable("org.example.none"), "unknown");
                Check.isTrue(!utils.isApplicationAvailable(null), "null");
            });

            check.test("icons: 4096 bytes, premultiplied blue-green-red-alpha, top row first", () -> {
                sameBytes(expectedIcon(icon, 0, 0), utils.getApplicationIconImage("org.example.editor"), "png icon");
                // The 64 x 32 entry in 2 x 2 blocks, fitted to 32 x 16 and centred.
                sameBytes(expectedIcon(pattern(32, 16, 1), 0, 8), utils.getApplicationIconImage("org.example.wide"), "icns icon");
                Check.equal(null, utils.getApplicationIconImage("org.example.none"), "unknown application");
                sameBytes(expectedIcon(generic, 0, 0), utils.getApplicationIconImage("org.example.plain"),
                        "no icon file: the theme's generic application icon");
                sameBytes(expectedIcon(generic, 0, 0), utils.getApplicationIconImage("org.example.lost"),
                        "icon file missing: the generic icon");
            });

            check.test("no icon and no icon theme: null", () -> {
                Fixtures.run("rm", "-rf", "/usr/share/icons/Adwaita", "/usr/share/icons/hicolor");
                Check.equal(null, utils.getApplicationIconImage("org.example.plain"), "no icon file, no theme");
                Check.isTrue(utils.getApplicationIconImage("org.example.editor") != null, "its own icon still");
            });
        } finally {
            for (Process p : running) p.destroyForcibly().waitFor();
        }
        check.finish();
    }
}
