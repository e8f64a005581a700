/* The floor of bytes sent back to back to a caller: a plain C program that
 * writes the same text to a TCP connection in the chunks the door's line
 * writes (4 KiB), and nothing else.
 *
 *   stream_floor PORT FILE BYTES
 * connects to 127.0.0.1:PORT; at every byte it receives there it writes
 * BYTES bytes (FILE's text over and over); the connection's end ends it.
 */

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#define CHUNK 4096

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: stream_floor PORT FILE BYTES\n");
    return 64;
  }
  signal(SIGPIPE, SIG_IGN);
  FILE *f = fopen(argv[2], "rb");
  if (!f) return 66;
  static char text[65536];
  size_t text_len = fread(text, 1, sizeof text, f);
  fclose(f);
  const size_t total = (size_t)strtoull(argv[3], NULL, 10);
  if (text_len == 0) return 65;

  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons((unsigned short)atoi(argv[1]));
  if (fd < 0 || connect(fd, (struct sockaddr *)&a, sizeof a) != 0) return 69;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  char chunk[CHUNK];
  for (;;) {
    char go;
    if (recv(fd, &go, 1, 0) <= 0) return 0;
    size_t at = 0;
    for (size_t sent = 0; sent < total;) {
      size_t n = total - sent < CHUNK ? total - sent : CHUNK;
      for (size_t i = 0; i < n; ++i) {
        chunk[i] = text[at];
        if (++at == text_len) at = 0;
      }
      for (size_t off = 0; off < n;) {
        ssize_t w = send(fd, chunk + off, n - off, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return 0;
        off += (size_t)w;
      }
      sent += n;
    }
  }
}
