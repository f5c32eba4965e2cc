package jni.com.brevak.os.macos.home;

import java.awt.image.BufferedImage;
import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.util.HashMap;
import java.util.Map;
import javax.imageio.ImageIO;
import jni.com.brevak.os.macos.OSXUserProvider;
import jni.com.brevak.testing.Check;

/** Visible accounts and account pictures, against fixture passwd, shadow and pictures. */
public final class UsersTest {
    static final String PASSWD =
            "root:x:0:0:root:/root:/bin/bash\n"
            + "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
            + "svc:x:200:200:Service Account:/var/empty:/usr/bin/false\n"
            + "alice:x:1000:1000:Alice Liddell,,,:/home/alice:/bin/bash\n"
            + "bob:x:1001:1001::/home/bob:/bin/zsh\n"
            + "carol:*:1002:1002:Carol:/home/carol:/bin/sh\n"
            + "dave:x:1003:1003:Dave:/home/dave:\n"
            + "erin:x:1500:1500:Erin:/home/erin:/bin/zsh\n"
            + "sysop:x:999:999:Service With A Shell:/var/lib/sysop:/bin/bash\n"
            + "fred:x:60001:60001:Fred:/home/fred:/bin/bash\n"
            + "gina:x:1004:1004:Gina:/home/gina:/opt/odd/shell\n"
            + "hank:x:1005:1005:Hank:/home/hank:/usr/sbin/nologin\n";
    static final String SHADOW =
            "root:$6$abc$def:19000:0:99999:7:::\n"
            + "daemon:*:19000:0:99999:7:::\n"
            + "svc:!:19000:0:99999:7:::\n"
            + "alice:$6$xyz$uvw:19000:0:99999:7:::\n"
            + "bob:!:19000:0:99999:7:::\n"
            + "erin:$6$xyz$uvw:19000:0:99999:7:::\n";
    // The login range in hexadecimal and octal (1000 to 60000).
    static final String LOGIN_DEFS = "# login settings\nUID_MIN\t\t0x3E8\nUID_MAX\t\t0165140\nGID_MIN 1000\n";
    static final String SHELLS = "# login shells\n/bin/sh\n/bin/bash\n/bin/zsh\n/usr/bin/false\n";

    static byte[] encode(BufferedImage image, String format) throws Exception {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        Check.isTrue(ImageIO.write(image, format, out), "encoder for " + format);
        return out.toByteArray();
    }

    static BufferedImage picture(int width, int height) {
        BufferedImage image = new BufferedImage(width, height, BufferedImage.TYPE_INT_ARGB);
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                image.setRGB(x, y, ((x ^ y) & 0xff) << 24 | (x & 0xff) << 16 | (y & 0xff) << 8 | 0x40);
            }
        }
        return image;
    }

    static BufferedImage decode(byte[] png) throws Exception {
        Check.isTrue(png != null, "a picture");
        Check.isTrue(png.length > 8 && png[1] == 'P' && png[2] == 'N' && png[3] == 'G', "PNG signature");
        BufferedImage image = ImageIO.read(new ByteArrayInputStream(png));
        Check.isTrue(image != null, "decodable PNG");
        return image;
    }

    public static void main(String[] args) throws Exception {
        Fixtures.requireSandbox();
        Check check = new Check();
        OSXUserProvider users = new OSXUserProvider();
        Fixtures.write("/etc/passwd", PASSWD);
        Fixtures.write("/etc/shadow", SHADOW);
        Fixtures.write("/etc/login.defs", LOGIN_DEFS);
        Fixtures.write("/etc/shells", SHELLS);
        Fixtures.run("rm", "-rf", "/var/lib/AccountsService");

        BufferedImage alice = picture(512, 512);
        Fixtures.write("/var/lib/AccountsService/icons/alice", encode(alice, "png"));
        BufferedImage bobFace = new BufferedImage(40, 30, BufferedImage.TYPE_INT_RGB);
        Fixtures.write("/var/lib/AccountsService/faces/bob.jpg", encode(bobFace, "jpg"));
        Fixtures.write("/var/lib/AccountsService/users/bob",
                "[User]\nLanguage=\nIcon=/var/lib/AccountsService/faces/bob.jpg\nSystemAccount=false\n");
        Fixtures.write("/var/lib/AccountsService/icons/carol", encode(alice, "png"));
        Fixtures.write("/var/lib/AccountsService/icons/root", "not an image");

        check.test("visible users with their full names", () -> {
            HashMap<String, String> names = users.getUserNames();
            Check.isTrue(names != null, "a map");
            Check.equal(HashMap.class, names.getClass(), "a real java.util.HashMap");
            Map<String, String> expected = new HashMap<>();
            expected.put("alice", "Alice Liddell");
            expected.put("erin", "Erin");
            Check.equal(expected, names, "root, ids outside the login range, no login shell, a shell not in"
                    + " /etc/shells and a locked password (bob's \"!\", carol's \"*\") are hidden");
        });

        check.test("a 512 x 512 picture comes back as a 512 x 512 PNG, pixel for pixel", () -> {
            BufferedImage back = decode(users.getUserPicturePNG("ALICE"));
            Check.equal(512, back.getWidth(), "width");
            Check.equal(512, back.getHeight(), "height");
            for (int y = 0; y < 512; y += 7) {
                for (int x = 0; x < 512; x += 5) {
                    if (back.getRGB(x, y) != alice.getRGB(x, y)) Check.fail("pixel " + x + "," + y);
                }
            }
        });

        check.test("the picture named by the account service, here a JPEG", () -> {
            BufferedImage back = decode(users.getUserPicturePNG("bob"));
            Check.equal(40, back.getWidth(), "width");
            Check.equal(30, back.getHeight(), "height");
        });

        check.test("hidden accounts still have pictures; no or damaged picture gives null", () -> {
            Check.isTrue(users.getUserPicturePNG("Carol") != null, "carol");
            Check.equal(null, users.getUserPicturePNG("root"), "damaged picture");
            Check.equal(null, users.getUserPicturePNG("daemon"), "no picture");
            Check.equal(null, users.getUserPicturePNG("nosuchuser"), "unknown user");
            Check.equal(null, users.getUserPicturePNG(null), "null");
        });

        check.test("no readable passwd file: null", () -> {
            Fixtures.run("rm", "-f", "/etc/passwd");
            Check.equal(null, users.getUserNames(), "names");
            Check.equal(null, users.getUserPicturePNG("alice"), "picture");
        });
        check.finish();
    }
}
