// A Java program for the end-to-end test: a few named threads, one busy and
// two waiting, that a thread dump must show. With the argument "virtual" (Java
// 21 and later) the busy work runs on a virtual thread instead. With "child" it
// also starts a child process, as services do, which stays in its group;
// with "hook" it says so when its shutdown hooks run; with "ticker PATH" it
// prints a line every 100 ms and writes the count of them to PATH after each,
// so that a test sees that it runs on whatever becomes of its output.
import java.nio.file.Files;
import java.nio.file.Path;

public final class DumpTarget {
    static long sink;

    // The busy thread's work, in a method of its own for its stack to show.
    static void spin() {
        long n = 0;
        while (true) {
            n += System.nanoTime() % 7;
            if (n == 42) {
                sink = n;
            }
        }
    }

    // The virtual thread's work, under a name of its own for its stack to show.
    static void spinInVirtual() {
        spin();
    }

    // Starts spinInVirtual on a virtual thread. Thread.ofVirtual is there from
    // Java 21 on; the program is built for Java 17, so it is called by name.
    static void startVirtual() throws Exception {
        Object builder = Thread.class.getMethod("ofVirtual").invoke(null);
        Runnable work = DumpTarget::spinInVirtual;
        Class.forName("java.lang.Thread$Builder").getMethod("start", Runnable.class)
                .invoke(builder, work);
    }

    public static void main(String[] args) throws Exception {
        System.out.println("dump-target: pid " + ProcessHandle.current().pid());
        if (args.length > 0 && args[0].equals("hook")) {
            Runtime.getRuntime().addShutdownHook(new Thread(() -> {
                System.out.println("dump-target: shutdown hook ran");
                System.out.flush();
            }));
        }
        if (args.length > 0 && args[0].equals("child")) {
            Process child = new ProcessBuilder("sleep", "600").start();
            System.out.println("dump-target: child pid " + child.pid());
        }
        System.out.flush();
        Thread busy = new Thread(DumpTarget::spin, "watchdog-e2e-busy");
        Thread sleeper = new Thread(() -> {
            try {
                Thread.sleep(Long.MAX_VALUE);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }, "watchdog-e2e-sleeper");
        Object lock = new Object();
        Thread waiter = new Thread(() -> {
            synchronized (lock) {
                try {
                    lock.wait();
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
            }
        }, "watchdog-e2e-waiter");
        boolean virtual = args.length > 0 && args[0].equals("virtual");
        for (Thread t : virtual ? new Thread[] {sleeper, waiter} : new Thread[] {busy, sleeper, waiter}) {
            t.setDaemon(true);
            t.start();
        }
        if (virtual) {
            startVirtual();
        }
        if (args.length > 1 && args[0].equals("ticker")) {
            Path ticks = Path.of(args[1]);
            for (long tick = 1; tick <= 1200; tick++) {
                System.out.println("dump-target: tick " + tick);
                Files.writeString(ticks, Long.toString(tick));
                Thread.sleep(100);
            }
            return;
        }
        // Ends by itself should a test fail to end it.
        Thread.sleep(120_000);
    }
}
