package jni.com.brevak.demo;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.List;
import java.util.Set;
import java.util.concurrent.TimeUnit;
import java.util.function.Predicate;
import jni.com.brevak.os.macos.OSXMessageQueue;

/**
 * The message queue's steps of the road: the console user as logind's seat
 * file changes, and the application monitor with a policy of refused bundle
 * identifiers. The callbacks arrive on the queue's own thread; they only
 * record what came, and the road's thread waits for it and reports it.
 */
final class QueueSteps {
    static final Set<String> REFUSED = Set.of("org.example.games");
    static final Path SEATS = Paths.get("/run/systemd/seats");

    /** One callback as it arrived. */
    static final class Event {
        final String kind, identifier, user;
        final long pid;
        final boolean answer;

        Event(String kind, long pid, String identifier, String user, boolean answer) {
            this.kind = kind; this.pid = pid; this.identifier = identifier; this.user = user; this.answer = answer;
        }

        @Override public String toString() {
            switch (kind) {
                case "sessionDidChange": return "sessionDidChange(" + user + ")";
                case "shouldStartApplication":
                    return "shouldStartApplication(" + pid + ", " + identifier + ", " + user + ") -> " + answer;
                case "didStartApplication": return "didStartApplication(" + pid + ", " + identifier + ", " + user + ")";
                default: return kind + "(" + pid + ")";
            }
        }
    }

    /** The callback target: records every callback and answers with the policy. */
    static final class Queue extends OSXMessageQueue {
        private final List<Event> events = new ArrayList<>();

        synchronized void add(Event e) {
            events.add(e);
            notifyAll();
        }

        /** The first event after index from that matches, waiting up to millis; null when none came. */
        synchronized Event await(int from, Predicate<Event> match, long millis) throws InterruptedException {
            long end = System.currentTimeMillis() + millis;
            for (;;) {
                for (int i = from; i < events.size(); i++) {
                    if (match.test(events.get(i))) return events.get(i);
                }
                long left = end - System.currentTimeMillis();
                if (left <= 0) return null;
                wait(left);
            }
        }

        synchronized int size() { return events.size(); }

        synchronized List<Event> since(int from) { return new ArrayList<>(events.subList(from, events.size())); }

        @Override public void sessionDidChange(String userName) {
            add(new Event("sessionDidChange", 0, null, userName, false));
        }

        @Override public boolean shouldStartApplication(long pid, String bundleIdentifier, String userName) {
            boolean allowed = bundleIdentifier == null || !REFUSED.contains(bundleIdentifier.toLowerCase());
            add(new Event("shouldStartApplication", pid, bundleIdentifier, userName, allowed));
            return allowed;
        }

        @Override public void didStartApplication(long pid, String bundleIdentifier, String userName) {
            add(new Event("didStartApplication", pid, bundleIdentifier, userName, false));
        }

        @Override public void didStopApplication(long pid) {
            add(new Event("didStopApplication", pid, null, null, false));
        }
    }

    private final DemoService demo;
    private final Transcript out;
    private final Queue queue;
    private long handle, monitor;

    private QueueSteps(DemoService demo, Queue queue) {
        this.demo = demo;
        this.out = demo.out;
        this.queue = queue;
    }

    /** The steps, or null (reported) when the bridge cannot be loaded. */
    static QueueSteps create(DemoService demo) {
        demo.out.section("Message queue: the console user");
        try {
            return new QueueSteps(demo, new Queue());
        } catch (LinkageError e) {
            demo.out.notRun("message queue and console user", "bvsystem is not built: " + e.getMessage());
            demo.out.section("Application monitor");
            demo.out.notRun("application monitor", "bvsystem is not built");
            return null;
        }
    }

    /** Writes logind's seat file the way logind does: a temporary name, then a rename. */
    static void seat(String session, int uid) throws IOException {
        Path tmp = SEATS.resolve(".seat0.tmp");
        Files.write(tmp, ("# This is private data. Do not parse.\nIS_SEAT0=1\nCAN_MULTI_SESSION=1\nACTIVE=" + session
                + "\nACTIVE_UID=" + uid + "\nSESSIONS=" + session + "\nUIDS=" + uid + "\n").getBytes(StandardCharsets.UTF_8));
        Files.move(tmp, SEATS.resolve("seat0"), StandardCopyOption.ATOMIC_MOVE, StandardCopyOption.REPLACE_EXISTING);
    }

    boolean expectSession(String what, int from, String user) throws InterruptedException {
        Event e = queue.await(from, ev -> ev.kind.equals("sessionDidChange") && user.equals(ev.user), 5000);
        if (e == null) {
            return out.expect(what, false, "no sessionDidChange(" + user + "); came " + queue.since(from));
        }
        return out.expect(what, true, e.toString());
    }

    void start() throws Exception {
        int from = queue.size();
        handle = queue.create();
        if (!out.expect("OSXMessageQueue.create", handle != 0, handle != 0 ? "queue thread running" : "returned 0")) return;
        expectSession("at start-up, " + demo.user + " is at the console", from, demo.user);

        from = queue.size();
        seat("c2", demo.otherUid);
        out.note("logind: seat0 switches to session c2 of " + demo.otherUser);
        expectSession("console user changed", from, demo.otherUser);

        from = queue.size();
        seat("c1", demo.uid);
        out.note("logind: seat0 switches back to session c1 of " + demo.user);
        expectSession("console user changed back", from, demo.user);
    }

    void applications() throws Exception {
        out.section("Application monitor: the parents refuse " + REFUSED);
        if (handle == 0) {
            out.notRun("application monitor", "there is no message queue");
            return;
        }
        int from = queue.size();
        // The editor runs before the monitor starts, so that its first poll
        // finds it running the editor, not yet on its way there.
        String editorExe = "/Applications/Editor.app/Contents/MacOS/editor";
        Process editor = demo.startAs(demo.uid, editorExe);
        out.note(demo.user + " starts Text Editor (pid " + editor.pid() + ")");
        long editorPid = editor.pid();
        monitor = queue.startApplicationMonitor(handle);
        if (!out.expect("startApplicationMonitor", monitor != 0, monitor != 0 ? "polling every 0.75 s" : "returned 0")) return;
        Event asked = queue.await(from, e -> e.kind.equals("shouldStartApplication") && e.pid == editorPid, 5000);
        out.expect("asked about Text Editor", asked != null && "org.example.editor".equals(asked.identifier)
                && demo.user.equals(asked.user) && asked.answer, String.valueOf(asked));
        Event started = queue.await(from, e -> e.kind.equals("didStartApplication") && e.pid == editorPid, 5000);
        out.expect("Text Editor reported as started", started != null, String.valueOf(started));

        int gamesFrom = queue.size();
        Process games = demo.startAs(demo.uid, "/Applications/Games.app/Contents/MacOS/games");
        long gamesPid = games.pid();
        out.note(demo.user + " starts Games (pid " + gamesPid + ")");
        asked = queue.await(gamesFrom, e -> e.kind.equals("shouldStartApplication") && e.pid == gamesPid, 5000);
        out.expect("asked about Games", asked != null && "org.example.games".equals(asked.identifier)
                && demo.user.equals(asked.user) && !asked.answer, String.valueOf(asked));
        boolean ended = games.waitFor(5, TimeUnit.SECONDS);
        out.expect("Games refused: ended by SIGTERM", ended && games.exitValue() == 128 + 15,
                ended ? "exit status " + games.exitValue() : "still running");
        out.expect("Games never reported as started",
                queue.await(gamesFrom, e -> e.kind.equals("didStartApplication") && e.pid == gamesPid, 1000) == null, "");

        // The service ends an application on its own: identifier and user
        // match ignoring case.
        int stopFrom = queue.size();
        int result = queue.terminateApplication(handle, monitor, "ORG.Example.Editor", demo.user.toUpperCase());
        ended = editor.waitFor(5, TimeUnit.SECONDS);
        out.expect("terminateApplication(ORG.Example.Editor, " + demo.user.toUpperCase() + ")",
                result == 0 && ended && editor.exitValue() == 128 + 15,
                "returned " + result + ", " + (ended ? "exit status " + editor.exitValue() : "still running"));
        Event stopped = queue.await(stopFrom, e -> e.kind.equals("didStopApplication") && e.pid == editorPid, 5000);
        out.expect("Text Editor reported as stopped", stopped != null, String.valueOf(stopped));

        for (Event e : queue.since(from)) {
            if (e.pid != editorPid && e.pid != gamesPid && !e.kind.equals("sessionDidChange")) out.note("also: " + e);
        }
        queue.stopApplicationMonitor(handle, monitor);
        monitor = 0;
        out.note("stopApplicationMonitor");
    }

    void stop() {
        if (handle == 0) return;
        if (monitor != 0) queue.stopApplicationMonitor(handle, monitor);
        queue.destroy(handle);
        handle = monitor = 0;
        out.note("message queue destroyed");
    }
}
