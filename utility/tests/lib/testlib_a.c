/* Returns fixed numbers; testlib_shared_name gives 1 here, 2 in testlib_b.c. */
int testlib_a_value(void) { return 41; }
int testlib_shared_name(void) { return 1; }
