// A small service for the profile's load measurement: an HTTP server on
// com.sun.net.httpserver (a port given, on the loopback) whose answer costs
// a little processor time (a hash over a few kilobytes), served by a pool of
// 8 threads, beside 200 threads that wait as a large service's pools do.
import com.sun.net.httpserver.HttpServer;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.nio.charset.StandardCharsets;
import java.util.concurrent.Executors;

public final class HttpService {
    static long work(byte[] data) {
        long h = 1125899906842597L;
        for (int round = 0; round < 8; round++) {
            for (byte b : data) {
                h = 31 * h + b;
            }
        }
        return h;
    }

    public static void main(String[] args) throws Exception {
        final int port = Integer.parseInt(args[0]);
        final Object lock = new Object();
        for (int i = 0; i < 200; i++) {
            Thread t = new Thread(() -> {
                synchronized (lock) {
                    try {
                        lock.wait();
                    } catch (InterruptedException e) {
                        Thread.currentThread().interrupt();
                    }
                }
            }, "pool-waiter-" + i);
            t.setDaemon(true);
            t.start();
        }
        final byte[] data = new byte[4096];
        for (int i = 0; i < data.length; i++) {
            data[i] = (byte) i;
        }
        HttpServer server = HttpServer.create(
            new InetSocketAddress(InetAddress.getLoopbackAddress(), port), 128);
        server.createContext("/", exchange -> {
            byte[] body = Long.toString(work(data)).getBytes(StandardCharsets.US_ASCII);
            exchange.sendResponseHeaders(200, body.length);
            try (OutputStream out = exchange.getResponseBody()) {
                out.write(body);
            }
        });
        server.setExecutor(Executors.newFixedThreadPool(8));
        server.start();
        System.out.println("http-service: ready");
    }
}
