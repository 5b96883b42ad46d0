// quorvelle-backend: the local backend. (Being built up; the service is wired in below as it lands.)
#include <cstdio>

int main() {
  std::fputs("quorvelle-backend: not ready yet\n", stderr);
  return 1;
}
