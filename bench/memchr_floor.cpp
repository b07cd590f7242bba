// Floor (a): read the file in 64 KiB blocks and find every 0xFF with
// memchr, the least work a marker scanner can do. Prints the count so the
// search cannot be optimised away.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: memchr_floor FILE\n");
    return 2;
  }
  const int fd = ::open(argv[1], O_RDONLY);
  if (fd < 0) return 2;
  static unsigned char block[1 << 16];
  unsigned long long found = 0;
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0) return 2;
    if (n == 0) break;
    const unsigned char* p = block;
    const unsigned char* end = block + n;
    while (p < end) {
      const void* hit = std::memchr(p, 0xFF, static_cast<std::size_t>(end - p));
      if (hit == nullptr) break;
      ++found;
      p = static_cast<const unsigned char*>(hit) + 1;
    }
  }
  std::printf("%llu\n", found);
  return 0;
}
