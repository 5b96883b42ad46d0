// quorvelle-espeak: one accent's espeak-ng engine, which quorvelle-backend starts as its child
// (backend/english/EspeakEngine.h); not meant to be run by hand.
#include <cstdio>

#include "backend/english/EspeakEngine.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("quorvelle-espeak: quorvelle-backend runs this program itself (argument: uk or us)\n", stderr);
    return 2;
  }
  return quorvelle::backend::espeak_engine::serve(argv[1]);
}
