package jni.com.brevak.engine;

import static jni.com.brevak.testing.Check.equal;
import static jni.com.brevak.testing.Check.isTrue;
import static jni.com.brevak.testing.Check.raises;

import java.io.ByteArrayOutputStream;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.MessageDigest;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;

import jni.com.brevak.testing.Check;

/**
 * Drives every native method of BvlFile in a real JVM. The list files are
 * made here byte by byte, with Java's own SHA-1, so that the key derivation
 * is checked against an implementation that is not ours.
 */
public final class BvlFileTest {
    private static final long EPOCH_2001 = 978307200L;

    static byte[] key(String text) throws Exception {
        byte[] d = MessageDigest.getInstance("SHA-1").digest(text.getBytes(StandardCharsets.UTF_8));
        byte[] k = new byte[10];
        System.arraycopy(d, 0, k, 0, 10);
        return k;
    }

    /** A list of one bucket: header, index slot 0 (or the given slot), then the records. */
    static byte[] list(int type, long dateMicros, int domains, int slot, byte[]... records) {
        ByteArrayOutputStream data = new ByteArrayOutputStream();
        for (byte[] r : records) data.writeBytes(r);
        ByteBuffer b = ByteBuffer.allocate(36 + data.size()).order(ByteOrder.LITTLE_ENDIAN);
        b.put("bvlf".getBytes(StandardCharsets.US_ASCII)).putShort((short) 1).put((byte) type).put((byte) 0);
        b.putLong(dateMicros).putInt(domains).putInt(1).putLong(0).putInt(slot);
        b.put(data.toByteArray());
        return b.array();
    }

    static byte[] record(String domain, int... words) throws Exception {
        ByteBuffer b = ByteBuffer.allocate(10 + 2 * words.length).order(ByteOrder.LITTLE_ENDIAN);
        b.put(key(domain));
        for (int w : words) b.putShort((short) w);
        return b.array();
    }

    public static void main(String[] args) throws Exception {
        Check check = new Check();
        Path dir = Files.createTempDirectory("bvlfile");
        Path good = dir.resolve("good.bvl");
        Files.write(good, list(1, EPOCH_2001 * 1000000L, 2, 0,
                record("example.com", 0x0005),
                record("secure.com", 0x8005, 0x0009, 0x0000)));
        Path damaged = dir.resolve("damaged.bvl");
        Files.write(damaged, list(1, 0, 1, 5000, record("example.com", 0x0005)));
        Path missing = dir.resolve("missing.bvl");

        check.test("create opens a list file", () -> {
            long h = BvlFile.create(good.toString(), 0);
            isTrue(h != 0, "handle");
            isTrue(BvlFile.load(h), "load");
            isTrue(BvlFile.isValid(h), "isValid");
            equal(0L, BvlFile.getDate(h), "date of 2001-01-01");
            equal(2, BvlFile.getCountOfDomain(h), "domain count");
            BvlFile.destroy(h);
        });

        check.test("checkURL answers category, not listed and invalid", () -> {
            long h = BvlFile.create(good.toString(), 0);
            equal(5, BvlFile.checkURL(h, "http://example.com/page"), "host");
            equal(5, BvlFile.checkURL(h, "https://www.example.com/"), "www form, https fallback");
            equal(5, BvlFile.checkURL(h, "http://a.b.example.com/"), "subdomain");
            equal(9, BvlFile.checkURL(h, "https://secure.com/"), "https category");
            equal(5, BvlFile.checkURL(h, "http://secure.com/"), "http category");
            equal(65535, BvlFile.checkURL(h, "http://example.org/"), "not listed");
            raises(IllegalArgumentException.class, "Invalid URL", () -> BvlFile.checkURL(h, "example.com/x"));
            raises(IllegalArgumentException.class, "Invalid URL", () -> BvlFile.checkURL(h, "http://exa mple.com/"));
            // An international host is checked in its ASCII form; one that maps to a slash names no host.
            equal(65535, BvlFile.checkURL(h, "http://ex\u00e4mple.com/"), "international host");
            raises(IllegalArgumentException.class, "Invalid URL", () -> BvlFile.checkURL(h, "http://ex\uff0fample.com/"));
            equal(0, BvlFile.checkURL(h, null), "null URL");
            BvlFile.destroy(h);
        });

        check.test("a missing file with a type gives an empty list", () -> {
            long h = BvlFile.create(missing.toString(), 2);
            isTrue(h != 0, "handle");
            isTrue(!BvlFile.isValid(h), "not valid");
            isTrue(BvlFile.load(h), "load of any handle");
            equal(-EPOCH_2001, BvlFile.getDate(h), "date of an empty list");
            equal(0, BvlFile.getCountOfDomain(h), "no domains");
            raises(IllegalArgumentException.class, "List not loaded", () -> BvlFile.checkURL(h, "http://example.com/"));
            BvlFile.destroy(h);
        });

        check.test("a missing file without a type gives no handle", () -> {
            equal(0L, BvlFile.create(missing.toString(), 0), "type 0");
            equal(0L, BvlFile.create(null, 2), "null path");
        });

        check.test("handle 0 is no list", () -> {
            isTrue(!BvlFile.load(0), "load");
            isTrue(!BvlFile.isValid(0), "isValid");
            equal(0L, BvlFile.getDate(0), "date");
            equal(0, BvlFile.getCountOfDomain(0), "count");
            equal(0, BvlFile.checkURL(0, "http://example.com/"), "check");
            BvlFile.destroy(0);
        });

        check.test("a damaged record answers List not loaded", () -> {
            long h = BvlFile.create(damaged.toString(), 0);
            isTrue(h != 0 && BvlFile.isValid(h), "opens: damage is found by the check");
            raises(IllegalArgumentException.class, "List not loaded", () -> BvlFile.checkURL(h, "http://example.com/"));
            BvlFile.destroy(h);
        });

        check.test("checks from many threads", () -> {
            long h = BvlFile.create(good.toString(), 0);
            AtomicInteger wrong = new AtomicInteger();
            List<Thread> threads = new ArrayList<>();
            for (int t = 0; t < 8; t++) {
                Thread thread = new Thread(() -> {
                    for (int i = 0; i < 5000; i++) {
                        if (BvlFile.checkURL(h, "http://x" + i + ".example.com/") != 5) wrong.incrementAndGet();
                        if (BvlFile.checkURL(h, "http://x" + i + ".example.net/") != 65535) wrong.incrementAndGet();
                    }
                });
                threads.add(thread);
                thread.start();
            }
            for (Thread thread : threads) thread.join();
            equal(0, wrong.get(), "wrong answers");
            BvlFile.destroy(h);
        });

        for (Path p : new Path[] {good, damaged}) Files.deleteIfExists(p);
        Files.deleteIfExists(dir);
        check.finish();
    }
}
