/* An audio module of another version of the program, as the file is after an upgrade while the program
   runs: its player must never be asked for. */
#include <stdlib.h>

__attribute__((visibility("default"))) const char* quorvelle_audio_module_version(void) {
  return "0.0.1/0";
}

__attribute__((visibility("default"))) void* quorvelle_create_audio_player(void* logLine) {
  (void)logLine;
  abort();
}
