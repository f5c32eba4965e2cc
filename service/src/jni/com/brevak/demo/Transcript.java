package jni.com.brevak.demo;

/**
 * The demo's readable account of the road: one section per step, one line
 * per outcome, and a tally of outcomes that were wrong and of steps that
 * could not run.
 */
final class Transcript {
    private int checked, wrong, notRun;

    void section(String title) {
        System.out.println();
        System.out.println("== " + title);
    }

    void note(String text) {
        System.out.println("          " + text);
    }

    /** Records one outcome; returns ok so that callers can chain on it. */
    boolean expect(String what, boolean ok, String detail) {
        checked++;
        if (!ok) wrong++;
        System.out.println("   " + (ok ? "ok     " : "WRONG  ") + what + (detail.isEmpty() ? "" : ": " + detail));
        return ok;
    }

    boolean expectEqual(String what, Object expected, Object actual) {
        boolean ok = expected == null ? actual == null : expected.equals(actual);
        return expect(what, ok, ok ? String.valueOf(actual) : "got " + actual + ", expected " + expected);
    }

    void notRun(String what, String why) {
        notRun++;
        System.out.println("   --     " + what + ": not run (" + why + ")");
    }

    int wrong() { return wrong; }

    int notRun() { return notRun; }

    void summary() {
        System.out.println();
        System.out.println("== Summary: " + checked + " outcomes checked, " + wrong + " wrong, "
                + notRun + " steps not run");
    }
}
