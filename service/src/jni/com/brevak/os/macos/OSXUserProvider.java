package jni.com.brevak.os.macos;

import java.util.HashMap;

/** The computer's visible user accounts and their pictures. */
public class OSXUserProvider {
    static {
        System.loadLibrary("bvsystem");
    }

    /** Short name to full name (null when the account has none); null on failure. */
    public native HashMap<String, String> getUserNames();

    /** The user's picture as a PNG file at its own size; null when there is none. */
    public native byte[] getUserPicturePNG(String shortName);
}
