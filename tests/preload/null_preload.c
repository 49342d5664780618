/* A library to preload that does nothing: a run with it must give what a
   run without it gives. */
void brn_null_preload(void) {}
