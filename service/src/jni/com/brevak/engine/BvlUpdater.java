package jni.com.brevak.engine;

/**
 * Keeps a filter list current from the update server. An updater is a
 * handle (the address of a native updater object, 0 = none) made for a list
 * handle of {@link BvlFile}; it holds the list alive until it is destroyed.
 */
public final class BvlUpdater {
    static {
        System.loadLibrary("bvengine");
    }

    private BvlUpdater() {}

    /** A new updater for the list handle; 0 when the handle is not a list. */
    public static native long create(long list);

    /** Frees the updater; never while run is active on it. */
    public static native void destroy(long updater);

    /**
     * Asks the update server at url (the default update URL when null) for news of the list and
     * applies them. Blocks for the whole update; false when it failed or was aborted while
     * receiving.
     */
    public static native boolean run(long updater, String url);

    /** Stops a running update and every later one of this updater; any thread may call it. */
    public static native void abort(long updater);
}
