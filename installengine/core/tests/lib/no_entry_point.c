/* A library that loads but lacks the install library's entry point. */
int no_entry_point_value(void) { return 1; }
