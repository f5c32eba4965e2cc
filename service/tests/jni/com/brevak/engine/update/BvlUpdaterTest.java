package jni.com.brevak.engine.update;

import static jni.com.brevak.testing.Check.equal;
import static jni.com.brevak.testing.Check.isTrue;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.MessageDigest;
import java.util.List;
import java.util.concurrent.TimeUnit;

import jni.com.brevak.engine.BvlFile;
import jni.com.brevak.engine.BvlUpdater;
import jni.com.brevak.testing.Check;

/**
 * Drives the native methods of BvlUpdater in a real JVM against a scripted
 * update server on 127.0.0.1 (tools/update-server, given as the argument).
 * List and patch files are made here byte by byte, with Java's own SHA-1.
 */
public final class BvlUpdaterTest {
    static byte[] key(String text) throws Exception {
        byte[] d = MessageDigest.getInstance("SHA-1").digest(text.getBytes(StandardCharsets.UTF_8));
        byte[] k = new byte[10];
        System.arraycopy(d, 0, k, 0, 10);
        return k;
    }

    /** A black list of one bucket with one 12-byte record: the domain with an http category. */
    static byte[] list(long dateMicros, String domain, int category) throws Exception {
        ByteBuffer b = ByteBuffer.allocate(48).order(ByteOrder.LITTLE_ENDIAN);
        b.put("bvlf".getBytes(StandardCharsets.US_ASCII)).putShort((short) 1).put((byte) 1).put((byte) 0);
        b.putLong(dateMicros).putInt(1).putInt(1).putLong(0).putInt(0);
        b.put(key(domain)).putShort((short) category);
        return b.array();
    }

    /** A patch file adding the domain with an http category. */
    static byte[] patch(long dateMicros, String domain, int category) throws Exception {
        ByteBuffer b = ByteBuffer.allocate(32 + 10 + 3 + 1).order(ByteOrder.LITTLE_ENDIAN);
        b.put("bvlp".getBytes(StandardCharsets.US_ASCII)).putShort((short) 1).put((byte) 1).put((byte) 0);
        b.putLong(dateMicros).putInt(1).put(new byte[12]);
        b.put(key(domain)).put((byte) 0x05).putShort((short) category).put((byte) 0xFF);
        return b.array();
    }

    static byte[] patchResponse(byte[]... files) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        out.writeBytes(("bvlp 1 " + files.length + "\n").getBytes(StandardCharsets.US_ASCII));
        long date = 1;
        for (byte[] f : files) {
            out.writeBytes(("patch " + date++ + " " + f.length + "\n").getBytes(StandardCharsets.US_ASCII));
            out.writeBytes(f);
        }
        return out.toByteArray();
    }

    static String hex(byte[] bytes) {
        StringBuilder s = new StringBuilder();
        for (byte b : bytes) s.append(String.format("%02x", b & 0xFF));
        return s.toString();
    }

    /** One scripted response: status, body, piece size and delay. */
    static String step(int status, byte[] body, int chunk, double delay) {
        return "{\"status\": " + status + ", \"body\": \"" + hex(body) + "\", \"chunk\": " + chunk + ", \"delay\": " + delay
                + "}";
    }

    static final class Server implements AutoCloseable {
        final Process process;
        final int port;
        final Path log;

        Server(String program, Path dir, String... steps) throws Exception {
            log = dir.resolve("requests.log");
            Files.deleteIfExists(log);
            Path script = dir.resolve("script.json");
            Files.writeString(script, "{\"log\": \"" + log + "\", \"responses\": [" + String.join(", ", steps) + "]}");
            Path portFile = dir.resolve("port");
            Files.deleteIfExists(portFile);
            process = new ProcessBuilder("python3", program, "--port", "0", "--port-file", portFile.toString(), "--script",
                    script.toString()).inheritIO().start();
            for (int i = 0; i < 500 && !Files.exists(portFile); i++) Thread.sleep(10);
            port = Integer.parseInt(Files.readString(portFile).trim());
        }

        String url() { return "http://127.0.0.1:" + port + "/update/bvl.php"; }

        List<String> requests() throws Exception {
            return Files.exists(log) ? Files.readAllLines(log) : List.of();
        }

        @Override
        public void close() throws Exception {
            process.destroy();
            process.waitFor(5, TimeUnit.SECONDS);
        }
    }

    public static void main(String[] args) throws Exception {
        String program = args[0];
        Path dir = Files.createTempDirectory("bvl-updater-test");
        Path listPath = dir.resolve("list.bvlf");
        Check check = new Check();

        check.test("create refuses what is not a list", () -> {
            equal(0L, BvlUpdater.create(0), "create(0)");
            Files.write(listPath, list(100_000_000L, "a.example", 1));
            long list = BvlFile.create(listPath.toString(), 0);
            long updater = BvlUpdater.create(list);
            isTrue(updater != 0, "an updater for a list");
            equal(0L, BvlUpdater.create(updater), "an updater is not a list");
            equal(false, BvlUpdater.run(0, "http://127.0.0.1:1/"), "run(0)");
            BvlUpdater.abort(0);
            BvlUpdater.destroy(0);
            BvlUpdater.destroy(updater);
            BvlFile.destroy(list);
        });

        check.test("run applies patches, fails on status 500, outlives the list handle", () -> {
            Files.write(listPath, list(100_000_000L, "a.example", 1));
            try (Server server = new Server(program, dir,
                    step(500, new byte[0], 0, 0),
                    step(200, patchResponse(patch(200_000_000L, "b.example", 2)), 0, 0),
                    step(200, patchResponse(patch(300_000_000L, "c.example", 3)), 1, 0.001))) {
                long list = BvlFile.create(listPath.toString(), 0);
                long updater = BvlUpdater.create(list);
                equal(false, BvlUpdater.run(updater, server.url()), "status 500");
                equal(true, BvlUpdater.run(updater, server.url()), "patch");
                equal(2, BvlFile.checkURL(list, "http://b.example/"), "b.example after the update");
                equal(1, BvlFile.checkURL(list, "http://a.example/"), "a.example kept");
                equal(200L * 1000 * 1000 / 1000000 - 978307200L, BvlFile.getDate(list), "new date");
                BvlFile.destroy(list);
                equal(true, BvlUpdater.run(updater, server.url()), "after the list handle is gone");
                BvlUpdater.destroy(updater);
                long reopened = BvlFile.create(listPath.toString(), 0);
                equal(3, BvlFile.checkURL(reopened, "http://c.example/"), "c.example in the file");
                BvlFile.destroy(reopened);
                List<String> requests = server.requests();
                equal(3, requests.size(), "requests");
                isTrue(requests.get(0).contains("\"body\": \"type=black&date=100000000\""), requests.get(0));
                isTrue(requests.get(2).contains("\"body\": \"type=black&date=200000000\""), requests.get(2));
                for (String r : requests) isTrue(r.contains("\"ok\": true"), r);
            }
        });

        check.test("abort during a slow transfer, then every run does nothing", () -> {
            Files.write(listPath, list(100_000_000L, "a.example", 1));
            byte[] slow = patchResponse(patch(200_000_000L, "b.example", 2));
            try (Server server = new Server(program, dir, step(200, slow, 1, 0.02), step(200, slow, 0, 0))) {
                long list = BvlFile.create(listPath.toString(), 0);
                long updater = BvlUpdater.create(list);
                Thread aborter = new Thread(() -> {
                    try {
                        Thread.sleep(300);
                    } catch (InterruptedException e) {
                        return;
                    }
                    BvlUpdater.abort(updater);
                });
                aborter.start();
                equal(false, BvlUpdater.run(updater, server.url()), "aborted run");
                aborter.join();
                equal(65535, BvlFile.checkURL(list, "http://b.example/"), "nothing applied");
                equal(true, BvlUpdater.run(updater, server.url()), "run after abort");
                equal(1, server.requests().size(), "no request after abort");
                BvlUpdater.destroy(updater);
                BvlFile.destroy(list);
                try (var files = Files.list(dir)) {
                    equal(0L, files.filter(p -> p.getFileName().toString().startsWith("bv")).count(), "temporary files");
                }
            }
        });

        removeAll(dir);
        check.finish();
    }

    private static void removeAll(Path dir) throws IOException {
        try (var paths = Files.walk(dir)) {
            for (Path p : paths.sorted(java.util.Comparator.reverseOrder()).toList()) Files.deleteIfExists(p);
        }
    }
}
