package jni.com.brevak.os.macos;

/**
 * The service's message queue: one native thread that reports the console
 * user and runs the application monitors. Every callback below runs on that
 * thread; the service overrides them. Handles are native addresses, 0 = none.
 */
public class OSXMessageQueue {
    static {
        System.loadLibrary("bvsystem");
    }

    /** Starts the queue thread with this object as the callback target; 0 on failure. */
    public native long create();

    /** Ends the queue thread (stop its monitors first). Nothing for 0. */
    public native void destroy(long queue);

    /** A monitor polling on the queue thread; 0 on failure. */
    public native long startApplicationMonitor(long queue);

    /** Stops and frees the monitor. Nothing unless both handles are set. */
    public native void stopApplicationMonitor(long queue, long monitor);

    /**
     * Sends SIGTERM to every process of the application for the user (both
     * compared ignoring case; a null user matches nobody). Always 0.
     */
    public native int terminateApplication(long queue, long monitor, String bundleIdentifier, String userName);

    /** The console user's short name, or null at the login window or with nobody there. */
    public void sessionDidChange(String userName) {
    }

    /** Whether the application that pid runs for the user may go on. */
    public boolean shouldStartApplication(long pid, String bundleIdentifier, String userName) {
        return true;
    }

    public void didStartApplication(long pid, String bundleIdentifier, String userName) {
    }

    public void didStopApplication(long pid) {
    }
}
