/* The floor of the running door: what a plain C program does when it does
 * the door's work with plain host calls and nothing else.
 *
 * It reads the files the door reads at start-up (its records, its list
 * files) and writes its own node file, like the door; then it draws: for
 * every node it opens, reads and closes the node file and appends that
 * node's line of a drawing the door made, writing to the line whenever 4 KiB
 * have collected (as the door's line does) and the rest at the drawing's end.
 * Between drawings it waits on the line, waking as often as it is told (the
 * door's own rate in the same run); a byte from the line (the caller's key)
 * or a hang-up ends it.
 *
 *   door_floor LINE [options]
 *   LINE: --connect PORT      a TCP connection to 127.0.0.1:PORT (the caller)
 *         --unix PATH         a unix socket at PATH, one client waited for
 *                             (the viewer); a line "type ..." ends it with
 *                             "ok" and "end 0"
 *   --node K         the node it runs on (default 1)
 *   --system DIR     DIR/CONFIG.K and DIR/NODES/VHDOOR.K read at start-up,
 *                    DIR/NODES/NODE.K rewritten in place
 *   --lists DIR      DIR/pelorind.cnf and DIR/Pelorind.Nde read at start-up
 *   --nodes DIR N    DIR/NODE.1 .. DIR/NODE.N read at every drawing
 *   --first FILE     the bytes of the first drawing (none: no first drawing)
 *   --redraw FILE    the bytes of every later drawing (none: the first's)
 *   --pause MS       between drawings (0: one drawing, then the wait); a
 *                    drawing without bytes only reads the node files (a
 *                    local session's)
 *   --update FILE    bytes written to the line every --update-every MS
 *                    (a viewer's screen updates)
 *   --wakes HZ       wakes about this often while waiting, its drawings and
 *                    updates included
 */

#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#define CHUNK 4096

struct bytes {
  char *data;
  size_t size;
};

static int line = -1;
static char out[CHUNK * 2];
static size_t out_len;

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static void die(const char *what) {
  perror(what);
  exit(2);
}

static void write_all(const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = send(line, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) exit(0); /* the caller hung up */
    p += w;
    n -= (size_t)w;
  }
}

static void put(const char *p, size_t n) {
  while (n > 0) {
    size_t take = CHUNK - out_len < n ? CHUNK - out_len : n;
    memcpy(out + out_len, p, take);
    out_len += take;
    p += take;
    n -= take;
    if (out_len == CHUNK) {
      write_all(out, out_len);
      out_len = 0;
    }
  }
}

static void flush_out(void) {
  if (out_len) write_all(out, out_len);
  out_len = 0;
}

static struct bytes read_whole(const char *path) {
  struct bytes b = {0, 0};
  int fd = open(path, O_RDONLY);
  if (fd < 0) return b;
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_size > 0) {
    b.data = malloc((size_t)st.st_size);
    ssize_t r = b.data ? read(fd, b.data, (size_t)st.st_size) : -1;
    b.size = r > 0 ? (size_t)r : 0;
  }
  close(fd);
  return b;
}

static void read_file(const char *path) {
  struct bytes b = read_whole(path);
  free(b.data);
}

/* The lines of a drawing: each ends after its LF. */
struct lines {
  const char **at;
  size_t *len;
  size_t count;
};

static struct lines split(struct bytes b) {
  struct lines l = {0, 0, 0};
  size_t cap = 64;
  l.at = malloc(cap * sizeof *l.at);
  l.len = malloc(cap * sizeof *l.len);
  size_t start = 0;
  for (size_t i = 0; i < b.size; ++i) {
    if (b.data[i] != '\n' && i + 1 != b.size) continue;
    if (l.count == cap) {
      cap *= 2;
      l.at = realloc(l.at, cap * sizeof *l.at);
      l.len = realloc(l.len, cap * sizeof *l.len);
    }
    l.at[l.count] = b.data + start;
    l.len[l.count++] = i + 1 - start;
    start = i + 1;
  }
  return l;
}

static const char *nodes_dir;
static int node_count;

/* One drawing: two heading lines, then a node file and a line for each node,
 * then the lines that are left. */
static void draw(const struct lines *l) {
  char path[4096];
  unsigned char rec[106];
  size_t next = 0;
  for (; next < 2 && next < l->count; ++next) put(l->at[next], l->len[next]);
  for (int n = 1; n <= node_count; ++n) {
    snprintf(path, sizeof path, "%s/NODE.%d", nodes_dir, n);
    int fd = open(path, O_RDONLY);
    if (fd >= 0) {
      if (read(fd, rec, sizeof rec) < 0) die("read");
      close(fd);
    }
    if (next < l->count) {
      put(l->at[next], l->len[next]);
      ++next;
    }
  }
  for (; next < l->count; ++next) put(l->at[next], l->len[next]);
  flush_out();
}

static int connect_tcp(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons((unsigned short)port);
  if (fd < 0 || connect(fd, (struct sockaddr *)&a, sizeof a) != 0) die("connect");
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

static int accept_unix(const char *path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un a;
  memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  strncpy(a.sun_path, path, sizeof a.sun_path - 1);
  unlink(path);
  if (fd < 0 || bind(fd, (struct sockaddr *)&a, sizeof a) != 0 || listen(fd, 1) != 0) die("listen");
  int c = accept4(fd, NULL, NULL, SOCK_CLOEXEC);
  if (c < 0) die("accept");
  close(fd);
  unlink(path);
  return c;
}

static void draw_or_read(const struct lines *l) {
  if (l->count) {
    draw(l);
    return;
  }
  char path[4096];
  for (int n = 1; n <= node_count; ++n) {
    snprintf(path, sizeof path, "%s/NODE.%d", nodes_dir, n);
    read_file(path);
  }
}

int main(int argc, char **argv) {
  const char *unix_path = NULL, *system_dir = NULL, *lists_dir = NULL, *first = NULL, *redraw = NULL,
             *update = NULL;
  int port = -1, node = 1, pause_ms = 0, update_ms = 0;
  double wakes = 0;
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    const char *v = i + 1 < argc ? argv[i + 1] : NULL;
    if (!v) break;
    if (!strcmp(a, "--connect")) port = atoi(v);
    else if (!strcmp(a, "--unix")) unix_path = v;
    else if (!strcmp(a, "--node")) node = atoi(v);
    else if (!strcmp(a, "--system")) system_dir = v;
    else if (!strcmp(a, "--lists")) lists_dir = v;
    else if (!strcmp(a, "--nodes") && i + 2 < argc) {
      nodes_dir = v;
      node_count = atoi(argv[i + 2]);
      ++i;
    } else if (!strcmp(a, "--first")) first = v;
    else if (!strcmp(a, "--redraw")) redraw = v;
    else if (!strcmp(a, "--pause")) pause_ms = atoi(v);
    else if (!strcmp(a, "--update")) update = v;
    else if (!strcmp(a, "--update-every")) update_ms = atoi(v);
    else if (!strcmp(a, "--wakes")) wakes = atof(v);
    else {
      fprintf(stderr, "door_floor: unknown option %s\n", a);
      return 64;
    }
    ++i;
  }
  signal(SIGPIPE, SIG_IGN);
  line = unix_path ? accept_unix(unix_path) : port >= 0 ? connect_tcp(port) : -1;
  if (line < 0) {
    fprintf(stderr, "door_floor: no line\n");
    return 64;
  }

  char path[4096];
  if (system_dir) {
    snprintf(path, sizeof path, "%s/CONFIG.%d", system_dir, node);
    read_file(path);
    snprintf(path, sizeof path, "%s/NODES/VHDOOR.%d", system_dir, node);
    read_file(path);
  }
  if (lists_dir) {
    snprintf(path, sizeof path, "%s/pelorind.cnf", lists_dir);
    read_file(path);
    snprintf(path, sizeof path, "%s/Pelorind.Nde", lists_dir);
    read_file(path);
  }
  if (system_dir) {
    /* Its activity, as the door publishes it: the record rewritten in place. */
    snprintf(path, sizeof path, "%s/NODES/NODE.%d", system_dir, node);
    struct bytes rec = read_whole(path);
    int fd = open(path, O_WRONLY);
    if (fd >= 0) {
      if (rec.size && pwrite(fd, rec.data, rec.size, 0) < 0) die("pwrite");
      close(fd);
    }
    free(rec.data);
  }

  struct bytes first_bytes = first ? read_whole(first) : (struct bytes){0, 0};
  struct bytes redraw_bytes = redraw ? read_whole(redraw) : first_bytes;
  struct bytes update_bytes = update ? read_whole(update) : (struct bytes){0, 0};
  struct lines first_lines = split(first_bytes), redraw_lines = split(redraw_bytes);
  if (nodes_dir) draw_or_read(&first_lines);

  /* The wait: drawings and updates on their time, a look at the line at
   * least `wakes` times a second, the key. */
  /* The drawings and the updates are wakes too: the rest come between. */
  double extra = wakes;
  if (pause_ms > 0) extra -= 1000.0 / pause_ms;
  if (update_ms > 0 && update_bytes.size) extra -= 1000.0 / update_ms;
  const double wake_ms = extra > 0.01 ? 1000.0 / extra : -1;
  const double start = now_ms();
  double draw_due = pause_ms > 0 ? start + pause_ms : -1;
  double update_due = update_ms > 0 && update_bytes.size ? start + update_ms : -1;
  char request[256];
  size_t request_len = 0;
  for (;;) {
    const double t = now_ms();
    double left = wake_ms;
    if (draw_due >= 0 && (left < 0 || draw_due - t < left)) left = draw_due - t;
    if (update_due >= 0 && (left < 0 || update_due - t < left)) left = update_due - t;
    if (left < 0 && (draw_due >= 0 || update_due >= 0)) left = 0;
    struct pollfd p = {line, POLLIN, 0};
    int r = poll(&p, 1, left < 0 ? -1 : (int)(left + 0.999));
    if (r > 0) {
      char buf[512];
      ssize_t n = recv(line, buf, unix_path ? sizeof buf : 1, 0);
      if (n <= 0 || !unix_path) return 0;
      /* The viewer's requests: a key ("type ...") ends it, the rest (watch)
       * is taken as read. */
      for (ssize_t i = 0; i < n; ++i) {
        if (request_len < sizeof request - 1) request[request_len++] = buf[i];
        if (buf[i] != '\n') continue;
        request[request_len] = 0;
        if (!strncmp(request, "type ", 5)) {
          write_all("ok\nend 0\n", 10);
          return 0;
        }
        request_len = 0;
      }
      continue;
    }
    const double after = now_ms();
    if (draw_due >= 0 && after >= draw_due) {
      draw_due += pause_ms;
      draw_or_read(&redraw_lines);
    }
    if (update_due >= 0 && after >= update_due) {
      update_due += update_ms;
      write_all(update_bytes.data, update_bytes.size);
    }
  }
}
