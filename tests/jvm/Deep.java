// A Java program for the profile's deep-stack test: a thread with a stack of
// 1 GiB calls a method of its own as many times deep as its argument says,
// prints "deep: pid P at depth N", then spins there, RUNNABLE, so that its stack
// weighs in every dump's profile. Run with -Xint (no frame is inlined away)
// and -XX:MaxJavaStackTraceDepth=0 (a dump prints every frame).
public final class Deep {
    static volatile long sink;

    static void recurse(int n, int depth) {
        if (n > 0) {
            recurse(n - 1, depth);
            sink = n;
            return;
        }
        System.out.println("deep: pid " + ProcessHandle.current().pid() + " at depth " + depth);
        System.out.flush();
        long x = 0;
        while (true) {
            x += System.nanoTime() % 7;
            if (x == 42) {
                sink = x;
            }
        }
    }

    public static void main(String[] args) throws Exception {
        int depth = Integer.parseInt(args[0]);
        Thread deep = new Thread(null, () -> recurse(depth, depth), "deep", 1L << 30);
        deep.setDaemon(true);
        deep.start();
        deep.join();
    }
}
