// A Java program for the SCOPE thread and WARMUP tests: threads that use the
// processor in known shares. Its arguments:
//   spin N         one thread "watchdog-spin" that keeps a processor busy,
//                  among N threads "watchdog-idle-K" that sleep
//   idle N         N threads "watchdog-idle-K" that sleep, and nothing else
//   share K P      K threads "watchdog-share-K", each busy for P % of every
//                  100 ms of wall time, asleep the rest
//   startup S      two threads busy for the first S seconds, then nothing but
//                  sleep ("load: quiet" once they have stopped)
//   turns          two threads "watchdog-turn-0" and "watchdog-turn-1" that
//                  take turns: each busy for a whole second of wall time,
//                  then asleep while the other is busy
//   pool N         N threads "http-nio-8080-exec-1" to "-N", as Tomcat names
//                  its workers (the system keeps 15 bytes of each name, the
//                  same for all): the first two keep a processor busy each,
//                  the others sleep
import java.util.ArrayList;
import java.util.List;

public final class ThreadLoad {
    static volatile long sink;

    static void spinFor(long nanos) {
        final long end = System.nanoTime() + nanos;
        long n = 0;
        while (System.nanoTime() < end) {
            n += System.nanoTime() % 7;
        }
        sink = n;
    }

    static void spinForever() {
        long n = 0;
        while (true) {
            n += System.nanoTime() % 7;
            if (n == 42) {
                sink = n;
            }
        }
    }

    static void sleepFor(long millis) {
        try {
            Thread.sleep(millis);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    static Thread start(String name, Runnable work) {
        Thread thread = new Thread(work, name);
        thread.setDaemon(true);
        thread.start();
        return thread;
    }

    public static void main(String[] args) throws Exception {
        System.out.println("load: pid " + ProcessHandle.current().pid());
        List<Thread> started = new ArrayList<>();
        switch (args[0]) {
            case "spin": {
                final int idle = Integer.parseInt(args[1]);
                for (int i = 0; i < idle; ++i) {
                    started.add(start("watchdog-idle-" + i, () -> sleepFor(Long.MAX_VALUE)));
                }
                started.add(start("watchdog-spin", ThreadLoad::spinForever));
                break;
            }
            case "idle": {
                final int idle = Integer.parseInt(args[1]);
                for (int i = 0; i < idle; ++i) {
                    started.add(start("watchdog-idle-" + i, () -> sleepFor(Long.MAX_VALUE)));
                }
                break;
            }
            case "share": {
                final int count = Integer.parseInt(args[1]);
                final long busyNanos = Long.parseLong(args[2]) * 1_000_000L;
                for (int i = 0; i < count; ++i) {
                    started.add(start("watchdog-share-" + i, () -> {
                        // Busy up to P ms into each 100 ms of wall time, then
                        // asleep to its end: never more than P % of it.
                        long period = System.nanoTime();
                        while (true) {
                            final long busyUntil = period + busyNanos;
                            while (System.nanoTime() < busyUntil) {
                                sink += System.nanoTime() % 7;
                            }
                            period += 100_000_000L;
                            final long left = period - System.nanoTime();
                            if (left > 0) {
                                sleepFor(left / 1_000_000L);
                            } else {
                                period = System.nanoTime();
                            }
                        }
                    }));
                }
                break;
            }
            case "startup": {
                final long nanos = Long.parseLong(args[1]) * 1_000_000_000L;
                final Thread a = start("watchdog-start-0", () -> spinFor(nanos));
                final Thread b = start("watchdog-start-1", () -> spinFor(nanos));
                a.join();
                b.join();
                System.out.println("load: quiet");
                break;
            }
            case "turns": {
                final long origin = System.nanoTime();
                final long second = 1_000_000_000L;
                for (int i = 0; i < 2; ++i) {
                    final int turn = i;
                    started.add(start("watchdog-turn-" + i, () -> {
                        while (true) {
                            final long slot = (System.nanoTime() - origin) / second;
                            final long slotEnd = origin + (slot + 1) * second;
                            if (slot % 2 == turn) {
                                while (System.nanoTime() < slotEnd) {
                                    sink += System.nanoTime() % 7;
                                }
                            } else {
                                sleepFor(Math.max(1L, (slotEnd - System.nanoTime()) / 1_000_000L));
                            }
                        }
                    }));
                }
                break;
            }
            case "pool": {
                final int count = Integer.parseInt(args[1]);
                for (int i = 1; i <= count; ++i) {
                    final Runnable work = i <= 2 ? ThreadLoad::spinForever
                                                 : () -> sleepFor(Long.MAX_VALUE);
                    started.add(start("http-nio-8080-exec-" + i, work));
                }
                break;
            }
            default:
                throw new IllegalArgumentException(args[0]);
        }
        System.out.println("load: ready");
        System.out.flush();
        sleepFor(Long.MAX_VALUE);
    }
}
