// The program whose thread dumps are the fixtures (see README.md): it prints
// its process id, then waits to be sent SIGQUIT. One thread is busy, one waits
// on a lock it holds, and three sleep under names that hold line feeds, quotes
// and text that looks like the lines a dump begins and ends with. With the
// argument "deadlock" two more threads lock each other out. With "virtual"
// (Java 21 and later) a virtual thread is busy too, a few calls deep and
// holding a lock, so that a dump shows it mounted on its carrier.
public final class DumpFixture {
    static volatile long sink;

    static void spin() {
        long n = 0;
        while (true) {
            n += System.nanoTime() % 7;
            sink = n;
        }
    }

    static void start(Runnable body, String name) {
        Thread t = new Thread(body, name);
        t.setDaemon(true);
        t.start();
    }

    static void sleepForever() {
        try {
            Thread.sleep(Long.MAX_VALUE);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    static void lockBoth(Object first, Object second) {
        synchronized (first) {
            try {
                Thread.sleep(200);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            synchronized (second) {
                sink++;
            }
        }
    }

    // The virtual thread's work: `depth` calls deeper, spin with a lock held.
    static void spinInVirtual(int depth) {
        if (depth > 0) {
            spinInVirtual(depth - 1);
            return;
        }
        synchronized (DumpFixture.class) {
            spin();
        }
    }

    // Starts spinInVirtual on a virtual thread. Thread.ofVirtual is there from
    // Java 21 on; the program is built for Java 17 too, so it is called by name.
    static void startVirtual() throws Exception {
        Object builder = Thread.class.getMethod("ofVirtual").invoke(null);
        Runnable work = () -> spinInVirtual(4);
        Class.forName("java.lang.Thread$Builder").getMethod("start", Runnable.class)
                .invoke(builder, work);
    }

    public static void main(String[] args) throws Exception {
        start(DumpFixture::spin, "dumps-busy");
        Object lock = new Object();
        start(() -> {
            synchronized (lock) {
                try {
                    lock.wait();
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
            }
        }, "dumps-waiter");
        start(DumpFixture::sleepForever, "a\n\"fake\" #1 prio=5 os_prio=0 tid=0x1 nid=0x1 runnable");
        start(DumpFixture::sleepForever, "b\n2024-01-01 00:00:00\nFull thread dump fake VM:\n");
        start(DumpFixture::sleepForever,
              "c\nHeap\n garbage-first heap   total 1K, used 1K\nJNI global refs: 1, weak refs: 0\n");
        if (args.length > 0 && args[0].equals("deadlock")) {
            Object left = new Object();
            Object right = new Object();
            start(() -> lockBoth(left, right), "dumps-lock-a");
            start(() -> lockBoth(right, left), "dumps-lock-b");
        }
        if (args.length > 0 && args[0].equals("virtual")) {
            startVirtual();
        }
        System.out.println("dump-fixture: pid " + ProcessHandle.current().pid());
        System.out.flush();
        // Ends by itself should it not be ended.
        Thread.sleep(120_000);
    }
}
