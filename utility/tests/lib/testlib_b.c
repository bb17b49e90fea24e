/* Returns fixed numbers; testlib_shared_name gives 2 here, 1 in testlib_a.c. */
int testlib_b_value(void) { return 42; }
int testlib_shared_name(void) { return 2; }
