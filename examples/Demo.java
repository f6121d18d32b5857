// The demo's target: quiet for a few seconds, then every processor kept busy
// by threads named "busy-worker-N" for a while, and again, so that the
// watchdog sees the load climb and has the JVM print its threads. Two workers
// a processor: with other programs busy on the machine too, the JVM still gets
// most of the processors' time, which is what SCOPE process measures.
public final class Demo {
    private static volatile boolean busy = false;

    public static void main(String[] args) throws Exception {
        int workers = 2 * Runtime.getRuntime().availableProcessors();
        for (int i = 1; i <= workers; i++) {
            Thread worker = new Thread(Demo::crunchNumbers, "busy-worker-" + i);
            worker.setDaemon(true);
            worker.start();
        }
        while (true) {
            System.out.println("demo: quiet for 5 s");
            busy = false;
            Thread.sleep(5_000);
            System.out.println("demo: " + workers + " busy workers for 8 s");
            busy = true;
            Thread.sleep(8_000);
        }
    }

    private static void crunchNumbers() {
        double x = 0;
        while (true) {
            if (busy) {
                for (int i = 0; i < 1_000_000; i++) {
                    x += Math.sqrt(i + x % 3);
                }
            } else {
                try {
                    Thread.sleep(50);
                } catch (InterruptedException e) {
                    return;
                }
            }
            if (x < 0) {
                System.out.println(x);
            }
        }
    }
}
