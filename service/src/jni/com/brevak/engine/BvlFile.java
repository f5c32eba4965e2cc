package jni.com.brevak.engine;

/**
 * A filter list file opened by the native engine. Lists are held as handles
 * (the address of a native list object, 0 = none) that the engine creates
 * and frees; the service only keeps the numbers.
 */
public final class BvlFile {
    static {
        System.loadLibrary("bvengine");
    }

    private BvlFile() {}

    /** Opens the list at path; for a file that cannot be read, an empty list of type (0: none, 1 black, 2 white). */
    public static native long create(String path, int type);

    public static native boolean load(long handle);

    public static native void destroy(long handle);

    /** The list's date in seconds since 2001-01-01 00:00 UTC. */
    public static native long getDate(long handle);

    public static native int getCountOfDomain(long handle);

    /**
     * The category (0 to 16382) under which the list holds the URL, or 65535 when it does not.
     * Throws IllegalArgumentException "Invalid URL" or "List not loaded".
     */
    public static native int checkURL(long handle, String url);

    public static native boolean isValid(long handle);
}
