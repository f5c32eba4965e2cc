package jni.com.brevak.demo;

/**
 * The message queue's steps of the road: the console user and the
 * application monitor. The bridge's queue class is not part of this build
 * yet, so these steps say that they cannot run.
 */
final class QueueSteps {
    private QueueSteps() {}

    static QueueSteps create(DemoService demo) {
        demo.out.section("Message queue: console user");
        demo.out.notRun("message queue and console user", "jni.com.brevak.os.macos.OSXMessageQueue is not built yet");
        demo.out.section("Application monitor");
        demo.out.notRun("application monitor", "jni.com.brevak.os.macos.OSXMessageQueue is not built yet");
        return null;
    }

    void start() {}

    void applications() {}

    void stop() {}
}
