// A Java program for the end-to-end test: a few named threads, one busy and
// two waiting, that a thread dump must show. With the argument "child" it
// also starts a child process, as services do, which stays in its group;
// with "hook" it says so when its shutdown hooks run.
public final class DumpTarget {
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
        Thread busy = new Thread(() -> {
            long n = 0;
            while (true) {
                n += System.nanoTime() % 7;
                if (n == 42) {
                    System.out.print("");
                }
            }
        }, "watchdog-e2e-busy");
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
        for (Thread t : new Thread[] {busy, sleeper, waiter}) {
            t.setDaemon(true);
            t.start();
        }
        // Ends by itself should a test fail to end it.
        Thread.sleep(120_000);
    }
}
