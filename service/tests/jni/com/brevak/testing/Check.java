package jni.com.brevak.testing;

import java.util.ArrayList;
import java.util.List;

/**
 * A very small test harness for JVM tests: named cases, plain assertions,
 * a closing summary and a non-zero exit status when anything failed.
 */
public final class Check {
    public interface Case { void run() throws Exception; }

    private final List<String> failures = new ArrayList<>();
    private int passed;

    public void test(String name, Case body) {
        try {
            body.run();
            passed++;
            System.out.println("ok   " + name);
        } catch (Throwable t) {
            failures.add(name);
            System.out.println("FAIL " + name + ": " + t);
            t.printStackTrace(System.out);
        }
    }

    public static void fail(String message) { throw new AssertionError(message); }

    public static void isTrue(boolean condition, String what) {
        if (!condition) fail(what);
    }

    public static void equal(Object expected, Object actual, String what) {
        if (expected == null ? actual != null : !expected.equals(actual))
            fail(what + ": expected <" + expected + "> but was <" + actual + ">");
    }

    /** Runs body and requires it to throw exactly type with the given message (null: any message). */
    public static void raises(Class<? extends Throwable> type, String message, Case body) {
        try {
            body.run();
        } catch (Throwable t) {
            if (!type.equals(t.getClass())) fail("expected " + type.getName() + " but got " + t);
            if (message != null && !message.equals(t.getMessage()))
                fail("expected message <" + message + "> but was <" + t.getMessage() + ">");
            return;
        }
        fail("expected " + type.getName() + " to be thrown");
    }

    /** Prints the summary and exits: 0 when every case passed. */
    public void finish() {
        System.out.println(passed + " passed, " + failures.size() + " failed");
        System.exit(failures.isEmpty() ? 0 : 1);
    }
}
