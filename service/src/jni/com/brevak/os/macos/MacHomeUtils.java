package jni.com.brevak.os.macos;

/**
 * The service's utilities for the system proxy settings, browsers and
 * applications. Every method runs on the calling thread.
 */
public class MacHomeUtils {
    static {
        System.loadLibrary("bvsystem");
    }

    /**
     * Writes the HTTP and HTTPS proxies into every network service of every
     * location (a null host or a port below 1 removes that protocol's proxy).
     * True when the preferences were walked and committed without an error.
     */
    public native boolean setProxy(String httpHost, int httpPort, String httpsHost, int httpsPort);

    /** Whether a known browser runs for the user (null: this login session). */
    public native boolean isBrowserRunning(String userName, boolean includeAll);

    public native String getBundleDisplayName(String path);

    /** Null unless the path is an application bundle. */
    public native String getBundleIdentifier(String path);

    public native boolean isApplicationAvailable(String bundleIdentifier);

    /**
     * The application's icon as 32 x 32 premultiplied pixels, 4096 bytes:
     * blue, green, red, alpha, rows from the top down; null when unknown.
     */
    public native byte[] getApplicationIconImage(String bundleIdentifier);
}
