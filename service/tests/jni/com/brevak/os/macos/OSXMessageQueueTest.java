package jni.com.brevak.os.macos;

import java.io.File;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;

import jni.com.brevak.testing.Check;

/**
 * The message queue against real peers: the login manager's seat file under
 * a private /run/systemd, real processes started from test bundles under
 * /Applications as unprivileged users. Runs inside the sandbox
 * (run-queue-test.sh).
 */
public final class OSXMessageQueueTest {
    static final Path SEATS = Path.of("/run/systemd/seats");
    static final String NULL = "<null>";

    /** A target that records every callback and answers from a table. */
    static class Recorder extends OSXMessageQueue {
        final LinkedBlockingQueue<String> sessions = new LinkedBlockingQueue<>();
        final LinkedBlockingQueue<String> events = new LinkedBlockingQueue<>();
        final Map<String, Boolean> answers = new ConcurrentHashMap<>();
        volatile Thread callbackThread;
        volatile Runnable onStart;

        @Override public void sessionDidChange(String userName) {
            callbackThread = Thread.currentThread();
            sessions.add(userName == null ? NULL : userName);
        }
        @Override public boolean shouldStartApplication(long pid, String id, String user) {
            events.add("should " + pid + " " + id + " " + user);
            return answers.getOrDefault(id, true);
        }
        @Override public void didStartApplication(long pid, String id, String user) {
            // Read before the event is visible: a test that sets onStart after
            // seeing this start must not have it run for this very start.
            Runnable r = onStart;
            events.add("start " + pid + " " + id + " " + user);
            if (r != null) r.run();
        }
        @Override public void didStopApplication(long pid) {
            events.add("stop " + pid);
        }

        /** The next event that mentions pid, or null after the timeout. */
        String next(long pid, double seconds) throws InterruptedException {
            long end = System.nanoTime() + (long) (seconds * 1e9);
            for (;;) {
                long left = end - System.nanoTime();
                if (left <= 0) return null;
                String e = events.poll(left, TimeUnit.NANOSECONDS);
                if (e == null) return null;
                if (e.split(" ")[1].equals(Long.toString(pid))) return e;
            }
        }
    }

    static void writeSeat(String active, Integer uid) throws Exception {
        // logind renames its files into place; the monitor wakes on that.
        Path tmp = SEATS.resolve(".seat0.tmp");
        StringBuilder text = new StringBuilder("# written by the test\nIS_SEAT0=1\n");
        if (active != null) text.append("ACTIVE=").append(active).append('\n');
        if (uid != null) text.append("ACTIVE_UID=").append(uid).append('\n');
        Files.writeString(tmp, text);
        Files.move(tmp, SEATS.resolve("seat0"), StandardCopyOption.ATOMIC_MOVE, StandardCopyOption.REPLACE_EXISTING);
    }

    static void writeSession(String id, String cls) throws Exception {
        Path tmp = Path.of("/run/systemd/sessions/." + id);
        Files.writeString(tmp, "CLASS=" + cls + "\nACTIVE=1\n");
        Files.move(tmp, Path.of("/run/systemd/sessions/" + id), StandardCopyOption.ATOMIC_MOVE,
                   StandardCopyOption.REPLACE_EXISTING);
    }

    /** /Applications/<name>.app with a copy of sleep as its executable. */
    static String makeBundle(String name, String identifier) throws Exception {
        Path contents = Path.of("/Applications", name + ".app", "Contents");
        Files.createDirectories(contents.resolve("MacOS"));
        Path exe = contents.resolve("MacOS").resolve(name.toLowerCase());
        Files.copy(Path.of("/bin/sleep"), exe, StandardCopyOption.REPLACE_EXISTING);
        exe.toFile().setExecutable(true, false);
        exe.toFile().setReadable(true, false);
        Files.writeString(contents.resolve("Info.plist"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            + "<key>CFBundleIdentifier</key><string>" + identifier + "</string>"
            + "<key>CFBundleExecutable</key><string>" + name.toLowerCase() + "</string>"
            + "</dict></plist>\n");
        for (Path p = contents.getParent(); p != null && !p.equals(Path.of("/")); p = p.getParent())
            p.toFile().setExecutable(true, false);
        return exe.toString();
    }

    /** Runs exe for the user (uid) with setpriv; root when uid is 0. */
    static Process run(String exe, int uid) throws Exception {
        List<String> cmd = new ArrayList<>();
        if (uid != 0) {
            cmd.add("setpriv");
            cmd.add("--reuid=" + uid);
            cmd.add("--regid=" + uid);
            cmd.add("--clear-groups");
        }
        cmd.add(exe);
        cmd.add("60");
        Process p = new ProcessBuilder(cmd).redirectErrorStream(true).start();
        return p;
    }

    static boolean ended(Process p, double seconds) throws InterruptedException {
        return p.waitFor((long) (seconds * 1000), TimeUnit.MILLISECONDS);
    }

    static boolean queueThreadRuns() throws Exception {
        File[] tasks = new File("/proc/self/task").listFiles();
        if (tasks == null) return false;
        for (File t : tasks) {
            try {
                if (Files.readString(t.toPath().resolve("comm")).trim().equals("OS X Event Queu")) return true;
            } catch (java.io.IOException gone) {
                // the task ended while we looked
            }
        }
        return false;
    }

    public static void main(String[] args) throws Exception {
        Check check = new Check();
        writeSession("c1", "user");
        writeSeat("c1", 4242);
        String appExe = makeBundle("Sample", "com.example.Sample");
        String refusedExe = makeBundle("Refused", "com.example.Refused");
        String triggerExe = makeBundle("Trigger", "com.example.Trigger");

        Recorder target = new Recorder();
        long queue = target.create();

        check.test("create starts the queue thread and reports the console user once", () -> {
            Check.isTrue(queue != 0, "create gives a handle");
            Check.isTrue(queueThreadRuns(), "thread \"OS X Event Queu\" runs");
            Check.equal("bvkid", target.sessions.poll(5, TimeUnit.SECONDS), "first report");
            Check.isTrue(target.callbackThread != Thread.currentThread(), "callback on the queue thread");
            writeSeat("c1", 4242);  // rewritten, same user
            Check.equal(null, target.sessions.poll(700, TimeUnit.MILLISECONDS), "no report without a change");
        });

        check.test("console user changes, login window and nobody give null", () -> {
            String[][] steps = {
                {"c2", "4244", "user", NULL},             // the user "loginwindow"
                {"c3", "4243", "user", "Loginwindow"},   // only the letter case differs
                {"c4", "4245", "greeter", NULL},         // a greeter is the login window
                {"c5", "4242", "user", "bvkid"},
                {null, null, null, NULL},                // nobody at the console
            };
            for (String[] s : steps) {
                if (s[0] == null) {
                    Files.delete(SEATS.resolve("seat0"));
                } else {
                    writeSession(s[0], s[2]);
                    writeSeat(s[0], Integer.valueOf(s[1]));
                }
                Check.equal(s[3], target.sessions.poll(5, TimeUnit.SECONDS), "report after " + s[0]);
            }
        });

        long monitor = target.startApplicationMonitor(queue);

        check.test("an allowed application is reported started and stopped", () -> {
            Check.isTrue(monitor != 0, "monitor handle");
            Process p = run(appExe, 65534);
            long pid = p.pid();
            Check.equal("should " + pid + " com.example.Sample nobody", target.next(pid, 5), "question");
            Check.equal("start " + pid + " com.example.Sample nobody", target.next(pid, 5), "started");
            p.destroy();
            Check.isTrue(ended(p, 5), "ended");
            Check.equal("stop " + pid, target.next(pid, 5), "stopped");
        });

        check.test("a refused application gets SIGTERM and no start", () -> {
            target.answers.put("com.example.Refused", false);
            Process p = run(refusedExe, 4245);
            long pid = p.pid();
            Check.equal("should " + pid + " com.example.Refused bvother", target.next(pid, 5), "question");
            Check.isTrue(ended(p, 2), "ended within a poll");
            Check.equal(143, p.exitValue(), "ended by SIGTERM");
            Check.equal(null, target.next(pid, 1.6), "nothing more for the pid");
        });

        check.test("processes of root are never asked about", () -> {
            Process p = run(appExe, 0);
            Check.equal(null, target.next(p.pid(), 2), "no question");
            p.destroy();
            p.waitFor();
        });

        check.test("terminateApplication matches identifier and user ignoring case; null user matches none", () -> {
            Process p = run(appExe, 65534);
            long pid = p.pid();
            Check.isTrue(target.next(pid, 5).startsWith("should"), "question");
            Check.isTrue(target.next(pid, 5).startsWith("start"), "started");
            Check.equal(0, target.terminateApplication(queue, monitor, "COM.EXAMPLE.sample", null), "null user");
            Check.equal(0, target.terminateApplication(queue, monitor, "com.example.Sample", "bvkid"), "other user");
            Check.equal(0, target.terminateApplication(queue, monitor, "com.example.Other", "nobody"), "other app");
            Check.isTrue(!ended(p, 1), "still running");
            Check.equal(0, target.terminateApplication(queue, monitor, "COM.EXAMPLE.sample", "NoBody"), "stop");
            Check.isTrue(ended(p, 2), "ended");
            Check.equal("stop " + pid, target.next(pid, 3), "stopped");
        });

        check.test("terminateApplication from inside a callback runs at once", () -> {
            Process first = run(appExe, 65534);
            Check.isTrue(target.next(first.pid(), 5).startsWith("should"), "question");
            Check.isTrue(target.next(first.pid(), 5).startsWith("start"), "started");
            CountDownLatch called = new CountDownLatch(1);
            int[] result = {-1};
            target.onStart = () -> {
                result[0] = target.terminateApplication(queue, monitor, "com.example.Sample", "nobody");
                called.countDown();
            };
            Process trigger = run(triggerExe, 65534);
            Check.isTrue(called.await(5, TimeUnit.SECONDS), "callback returned");
            target.onStart = null;
            Check.equal(0, result[0], "result");
            Check.isTrue(ended(first, 2), "ended");
            trigger.destroy();
            trigger.waitFor();
        });

        check.test("several threads inside terminateApplication each get their answer", () -> {
            List<Process> procs = new ArrayList<>();
            for (int i = 0; i < 4; i++) procs.add(run(appExe, 65534));
            for (Process p : procs) {
                Check.isTrue(target.next(p.pid(), 5).startsWith("should"), "question");
                Check.isTrue(target.next(p.pid(), 5).startsWith("start"), "started");
            }
            int n = 16;
            CountDownLatch go = new CountDownLatch(1);
            CountDownLatch done = new CountDownLatch(n);
            int[] results = new int[n];
            for (int i = 0; i < n; i++) {
                final int k = i;
                new Thread(() -> {
                    try {
                        go.await();
                        results[k] = target.terminateApplication(queue, monitor,
                            k == 0 ? "com.example.sample" : "com.example.none" + k, "nobody") + 1;
                    } catch (InterruptedException e) {
                        results[k] = -1;
                    }
                    done.countDown();
                }).start();
            }
            go.countDown();
            Check.isTrue(done.await(10, TimeUnit.SECONDS), "every caller returned");
            for (int i = 0; i < n; i++) Check.equal(1, results[i], "answer of caller " + i);
            for (Process p : procs) Check.isTrue(ended(p, 3), "ended");
        });

        check.test("zero handles do nothing", () -> {
            target.destroy(0);
            Check.equal(0L, target.startApplicationMonitor(0), "start with 0");
            target.stopApplicationMonitor(0, monitor);
            target.stopApplicationMonitor(queue, 0);
            Check.equal(0, target.terminateApplication(0, monitor, "com.example.Sample", "nobody"), "queue 0");
            Check.equal(0, target.terminateApplication(queue, 0, "com.example.Sample", "nobody"), "monitor 0");
            Check.equal(0, target.terminateApplication(queue, monitor, null, "nobody"), "null identifier");
        });

        check.test("destroy after stopApplicationMonitor ends the queue thread", () -> {
            target.stopApplicationMonitor(queue, monitor);
            target.destroy(queue);
            long end = System.nanoTime() + 5_000_000_000L;
            while (queueThreadRuns() && System.nanoTime() < end) Thread.sleep(20);
            Check.isTrue(!queueThreadRuns(), "queue thread gone");
        });

        check.test("calls with destroyed or stopped handles do nothing", () -> {
            Recorder late = new Recorder();
            long q = late.create();
            Check.isTrue(q != 0, "handle");
            long stopped = late.startApplicationMonitor(q);
            long running = late.startApplicationMonitor(q);
            Check.isTrue(stopped != 0 && running != 0, "monitor handles");
            late.stopApplicationMonitor(q, stopped);
            Check.equal(0, late.terminateApplication(q, stopped, "com.example.Sample", "nobody"), "stopped monitor");
            late.stopApplicationMonitor(q, stopped);
            late.destroy(q);  // with a monitor still running
            long end = System.nanoTime() + 10_000_000_000L;
            while (queueThreadRuns() && System.nanoTime() < end) Thread.sleep(20);
            Check.isTrue(!queueThreadRuns(), "queue thread gone");
            late.stopApplicationMonitor(q, running);
            Check.equal(0, late.terminateApplication(q, running, "com.example.Sample", "nobody"), "destroyed queue");
            late.destroy(q);
            Check.equal(0L, late.startApplicationMonitor(q), "monitor of a destroyed queue");
        });

        check.test("a second queue works after the first is gone", () -> {
            writeSeat("c1", 4242);
            Recorder again = new Recorder();
            long q = again.create();
            Check.isTrue(q != 0, "handle");
            Check.equal("bvkid", again.sessions.poll(5, TimeUnit.SECONDS), "first report");
            again.destroy(q);
        });

        check.finish();
    }
}
