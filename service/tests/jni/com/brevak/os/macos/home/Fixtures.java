package jni.com.brevak.os.macos.home;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.net.StandardProtocolFamily;
import java.net.UnixDomainSocketAddress;
import java.nio.ByteBuffer;
import java.nio.channels.ServerSocketChannel;
import java.nio.channels.SocketChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;

/** Shared pieces of the home utilities' tests: files, bundles, the system log, plists. */
final class Fixtures {
    private Fixtures() {}

    /** Exits with 77 (skipped) unless running inside the sandbox. */
    static void requireSandbox() {
        if (System.getenv("BV_SANDBOX") == null) {
            System.out.println("skipped: needs the sandbox (writes /Library, /Applications, /etc/passwd)");
            System.exit(77);
        }
    }

    static void write(String path, String text) throws IOException {
        write(path, text.getBytes(StandardCharsets.UTF_8));
    }

    static void write(String path, byte[] bytes) throws IOException {
        Path p = Paths.get(path);
        Files.createDirectories(p.getParent());
        Files.write(p, bytes);
    }

    static void run(String... command) throws Exception {
        Process p = new ProcessBuilder(command).inheritIO().start();
        if (p.waitFor() != 0) throw new IllegalStateException("failed: " + String.join(" ", command));
    }

    static String plist(String body) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>\n";
    }

    /**
     * An application bundle at path; its executable is a copy of sleep, so a
     * process started from it shows the bundle's executable as its image.
     */
    static void bundle(String path, String infoBody) throws Exception {
        write(path + "/Contents/Info.plist", plist("<dict>" + infoBody + "</dict>"));
        Files.createDirectories(Paths.get(path, "Contents", "MacOS"));
        Files.createDirectories(Paths.get(path, "Contents", "Resources"));
    }

    static String executable(String bundlePath, String name) throws Exception {
        Path exe = Paths.get(bundlePath, "Contents", "MacOS", name);
        Files.copy(Paths.get("/bin/sleep"), exe, StandardCopyOption.REPLACE_EXISTING);
        exe.toFile().setExecutable(true, false);
        return exe.toString();
    }

    /** Starts exe as the given user and group; the caller destroys it. */
    static Process startAs(int uid, String exe) throws Exception {
        Process p = new ProcessBuilder("setpriv", "--reuid=" + uid, "--regid=" + uid, "--clear-groups",
                exe, "120").inheritIO().start();
        // Wait until the process runs the bundle's executable, not setpriv.
        for (int i = 0; i < 200; i++) {
            Path link = Paths.get("/proc", Long.toString(p.pid()), "exe");
            try {
                if (Files.readSymbolicLink(link).toString().equals(exe)) return p;
            } catch (IOException ignored) {
            }
            Thread.sleep(10);
        }
        throw new IllegalStateException("did not start: " + exe);
    }

    /** A listener on /dev/log that keeps every line the process logs. */
    static final class SystemLog implements AutoCloseable {
        private final ServerSocketChannel server;
        private final List<String> lines = new ArrayList<>();
        private final Thread thread;

        SystemLog() throws IOException {
            Files.deleteIfExists(Paths.get("/dev/log"));
            server = ServerSocketChannel.open(StandardProtocolFamily.UNIX);
            server.bind(UnixDomainSocketAddress.of("/dev/log"));
            thread = new Thread(this::serve, "system log");
            thread.setDaemon(true);
            thread.start();
        }

        private void serve() {
            try {
                for (;;) {
                    SocketChannel client = server.accept();
                    Thread reader = new Thread(() -> read(client));
                    reader.setDaemon(true);
                    reader.start();
                }
            } catch (IOException closed) {
            }
        }

        private void read(SocketChannel client) {
            ByteArrayOutputStream line = new ByteArrayOutputStream();
            ByteBuffer buffer = ByteBuffer.allocate(4096);
            try {
                while (client.read(buffer) > 0) {
                    buffer.flip();
                    while (buffer.hasRemaining()) {
                        byte b = buffer.get();
                        if (b == 0 || b == '\n') {
                            add(line.toString(StandardCharsets.UTF_8));
                            line.reset();
                        } else {
                            line.write(b);
                        }
                    }
                    buffer.clear();
                }
            } catch (IOException ignored) {
            }
        }

        private synchronized void add(String line) {
            if (!line.isEmpty()) lines.add(line);
            notifyAll();
        }

        /** The messages (after the syslog header) logged so far, waiting briefly for stragglers. */
        synchronized List<String> messages(int atLeast) throws InterruptedException {
            long end = System.currentTimeMillis() + 2000;
            while (lines.size() < atLeast && System.currentTimeMillis() < end) wait(50);
            List<String> out = new ArrayList<>();
            for (String line : lines) {
                // "<11>Mmm dd hh:mm:ss ident: message" or "<11>Mmm dd hh:mm:ss ident[pid]: message"
                int colon = line.indexOf(": ", line.indexOf('>') + 16);
                out.add(colon < 0 ? line : line.substring(colon + 2));
            }
            return out;
        }

        synchronized void clear() { lines.clear(); }

        @Override
        public void close() throws IOException { server.close(); }
    }

    /** Reads an XML property list into maps, lists, strings, Longs and Booleans. */
    static Object readPlist(String path) throws Exception {
        return jni.com.brevak.demo.Plist.read(path);
    }

    @SuppressWarnings("unchecked")
    static Object at(Object node, String... keys) {
        for (String key : keys) {
            if (!(node instanceof Map)) return null;
            node = ((Map<String, Object>) node).get(key);
        }
        return node;
    }

    static byte[] readAll(InputStream in) throws IOException { return in.readAllBytes(); }
}
