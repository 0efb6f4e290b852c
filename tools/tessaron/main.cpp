// tessaron: the command-line host of the codec (placeholder until the host lands).
#include <cstdio>
int main() {
  std::puts("tessaron: the Tessaron DVCPRO HD codec host");
  return 0;
}
