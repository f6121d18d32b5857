// A Java program for the profile's test of a pool: four workers of a fixed
// pool that run short tasks (20 ms of processor time each, one every 25 ms
// in all) and wait parked for the next one the rest of the time, as a
// server's request threads do under a light load. Each worker is parked at
// most dumps; its processor time goes to tasks that run between them.
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;

public final class PoolTarget {
    static volatile long sink;

    static void task() {
        long end = System.nanoTime() + 20_000_000L;
        long n = 0;
        while (System.nanoTime() < end) {
            n += System.nanoTime() % 7;
        }
        sink = n;
    }

    public static void main(String[] args) throws Exception {
        ExecutorService pool = Executors.newFixedThreadPool(4);
        System.out.println("pool-target: ready");
        System.out.flush();
        while (true) {
            pool.submit(PoolTarget::task);
            Thread.sleep(25);
        }
    }
}
