// A JVM with many threads for the per-break cost: N threads (the argument,
// 500 by default) that wait, as the pools of a large service do.
public final class ManyThreads {
    public static void main(String[] args) throws Exception {
        int count = args.length > 0 ? Integer.parseInt(args[0]) : 500;
        Object lock = new Object();
        for (int i = 0; i < count; i++) {
            Thread t = new Thread(() -> {
                synchronized (lock) {
                    try {
                        lock.wait();
                    } catch (InterruptedException e) {
                        Thread.currentThread().interrupt();
                    }
                }
            }, "pool-worker-" + i);
            t.setDaemon(true);
            t.start();
        }
        System.out.println("many-threads: ready");
        Thread.sleep(600_000);
    }
}
