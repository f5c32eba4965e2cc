package jni.com.brevak.demo;

import java.io.DataInputStream;
import java.io.EOFException;
import java.io.IOException;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.Socket;
import java.net.StandardSocketOptions;
import java.nio.ByteBuffer;
import java.nio.channels.SelectionKey;
import java.nio.channels.Selector;
import java.nio.channels.ServerSocketChannel;
import java.nio.channels.SocketChannel;
import java.nio.charset.StandardCharsets;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;

/**
 * The service's end of the agent protocol: listens on 127.0.0.1:25681,
 * accepts one agent at a time, and reads its frames on a thread of its own.
 *
 * The listener is Java's default (dual-stack) socket, as a service written
 * without care for address families would open it: the agent finds it among
 * the IPv6 sockets of the system as ::ffff:127.0.0.1 and trusts it when the
 * super-user owns it.
 *
 * Frames are a 24-byte header of big-endian words ("spp ", reference, kind,
 * code, argument, length) and the payload. The agent sends typed strings:
 * 'S', a big-endian length, the bytes.
 */
public final class AgentChannel implements AutoCloseable {
    public static final int PORT = 25681;
    private static final int MAGIC = 0x73707020; // "spp "
    private static final int MAX_PAYLOAD = 32768;

    /** One frame as it came from the agent. */
    public static final class Frame {
        public final int kind, code, argument;
        public final byte[] payload;

        Frame(int kind, int code, int argument, byte[] payload) {
            this.kind = kind; this.code = code; this.argument = argument; this.payload = payload;
        }

        /** The text of a typed-string payload, or null when it is not one. */
        public String typedString() {
            if (payload.length < 5 || payload[0] != 'S') return null;
            int length = ByteBuffer.wrap(payload, 1, 4).getInt();
            if (length != payload.length - 5) return null;
            return new String(payload, 5, length, StandardCharsets.UTF_8);
        }

        @Override public String toString() {
            String text = typedString();
            return "kind " + kind + ", code " + code + (text != null ? ", \"" + text + "\"" : "");
        }
    }

    private final ServerSocketChannel server;
    private final BlockingQueue<Frame> received = new LinkedBlockingQueue<>();
    private volatile Socket agent;

    public AgentChannel() throws IOException {
        server = ServerSocketChannel.open();
        server.setOption(StandardSocketOptions.SO_REUSEADDR, true);
        server.bind(new InetSocketAddress(InetAddress.getByName("127.0.0.1"), PORT));
    }

    /** Waits for the agent to connect; false on time-out. A new connection replaces the last one. */
    public boolean accept(long timeoutMillis) throws IOException {
        SocketChannel accepted;
        server.configureBlocking(false);
        try (Selector selector = Selector.open()) {
            server.register(selector, SelectionKey.OP_ACCEPT);
            if (selector.select(Math.max(1, timeoutMillis)) == 0) return false;
            accepted = server.accept();
        }
        if (accepted == null) return false;
        accepted.configureBlocking(true);
        Socket socket = accepted.socket();
        if (agent != null) agent.close();
        agent = socket;
        Thread reader = new Thread(() -> readFrames(socket), "agent-reader");
        reader.setDaemon(true);
        reader.start();
        return true;
    }

    private void readFrames(Socket socket) {
        try (DataInputStream in = new DataInputStream(socket.getInputStream())) {
            for (;;) {
                int magic = in.readInt();
                in.readInt(); // reference
                int kind = in.readInt(), code = in.readInt(), argument = in.readInt(), length = in.readInt();
                if (magic != MAGIC || length < 0 || length > MAX_PAYLOAD) {
                    socket.close();
                    return;
                }
                byte[] payload = new byte[length];
                in.readFully(payload);
                received.add(new Frame(kind, code, argument, payload));
            }
        } catch (EOFException e) {
            // the agent went away
        } catch (IOException e) {
            // closed
        }
    }

    /** The next frame from the agent, or null after the time-out. */
    public Frame next(long timeoutMillis) throws InterruptedException {
        return received.poll(timeoutMillis, TimeUnit.MILLISECONDS);
    }

    private void send(int kind, int code, int argument, byte[] payload) throws IOException {
        if (agent == null) throw new IOException("no agent connected");
        ByteBuffer frame = ByteBuffer.allocate(24 + payload.length);
        frame.putInt(MAGIC).putInt(0).putInt(kind).putInt(code).putInt(argument).putInt(payload.length).put(payload);
        OutputStream out = agent.getOutputStream();
        out.write(frame.array());
        out.flush();
    }

    /** Shows title and message in the agent's session (notification: kind 2, code 1). */
    public void sendNotification(String title, String message) throws IOException {
        send(2, 1, 0, (title + "*" + message).getBytes(StandardCharsets.UTF_8));
    }

    /** Asks for the browser list (a request: kind word 256, code 1 in the high half of word 4). */
    public void requestBrowserList() throws IOException {
        send(256, 1, 1 << 16, new byte[0]);
    }

    /** Ends the agent (kind 1, code 2). */
    public void sendQuit() throws IOException {
        send(1, 2, 0, new byte[0]);
    }

    @Override public void close() throws IOException {
        if (agent != null) agent.close();
        server.close();
    }
}
