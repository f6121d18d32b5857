/* The tests' libjvm.so: a library of that name, which the stand-in maps
   (STAND_IN_LIBJVM) as a JVM maps HotSpot's, so that --all's search finds
   it. It holds one function, never called. */
int stand_in_libjvm_version(void);
int stand_in_libjvm_version(void) { return 1; }
