// A Java program for the profile's end-to-end test: one thread spinning in a
// method of its own, and one RUNNABLE thread parked in a socket read that
// never gets a byte (a thread a count of samples would weigh as much as the
// spinning one, and processor time weighs nothing).
import java.io.InputStream;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;

public final class ProfileTarget {
    static long sink;

    // The spinning thread's work, in a method of its own for its frame to show.
    static void spinHere() {
        long n = 0;
        while (true) {
            n += System.nanoTime() % 7;
            if (n == 42) {
                sink = n;
            }
        }
    }

    public static void main(String[] args) throws Exception {
        ServerSocket server = new ServerSocket(0, 1, InetAddress.getLoopbackAddress());
        Socket client = new Socket(InetAddress.getLoopbackAddress(), server.getLocalPort());
        Socket accepted = server.accept();
        Thread reader = new Thread(() -> {
            try {
                InputStream in = accepted.getInputStream();
                sink = in.read();
            } catch (Exception e) {
                sink = -1;
            }
        }, "profile-e2e-reader");
        reader.setDaemon(true);
        reader.start();
        Thread busy = new Thread(ProfileTarget::spinHere, "profile-e2e-spinner");
        busy.setDaemon(true);
        busy.start();
        System.out.println("profile-target: pid " + ProcessHandle.current().pid());
        System.out.flush();
        Thread.sleep(600_000);
        client.close();
    }
}
