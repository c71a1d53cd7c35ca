/* Starts a program and watches its window on the X display: prints when the window was mapped and when its
 * content reached the picture it settles on (visually complete), then, 3 s later, the resident memory of the
 * program's process tree, by process, and ends the program.
 * Usage: watch_window TITLE SHOT.ppm PROGRAM [ARG...]
 * Output, one line each: "mapped S", "painted S", "proc KIND RSS_KIB PSS_KIB" (KIND: native, web, network,
 * other), "total RSS_KIB PSS_KIB". The settled picture is written to SHOT.ppm; with WATCH_FRAMES set, every
 * distinct picture seen goes to standard error with its time and, as a small image, to SHOT.ppm.frameN.ppm. */
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kThumbW = 200, kThumbH = 150, kMaxFrames = 4096 };

typedef struct {
  double at;
  uint32_t px[kThumbW * kThumbH];
} Frame;

static double now_s(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

static void pause_ms(int ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, NULL);
}

static int title_is(Display *d, Window w, const char *title) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False), net_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char *data = NULL;
  int same = 0;
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success &&
      data) {
    same = strcmp((char *)data, title) == 0;
    XFree(data);
    return same;
  }
  char *name = NULL;
  if (XFetchName(d, w, &name) && name) {
    same = strcmp(name, title) == 0;
    XFree(name);
  }
  return same;
}

/* A viewable window with the title anywhere below the root (the window manager reparents clients). */
static Window find_window(Display *d, Window under, const char *title) {
  Window root, parent, *kids = NULL, found = 0;
  unsigned int n = 0;
  if (!XQueryTree(d, under, &root, &parent, &kids, &n)) return 0;
  for (unsigned int i = 0; i < n && !found; i++) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, kids[i], &a) || a.map_state != IsViewable) continue;
    if (title_is(d, kids[i], title))
      found = kids[i];
    else
      found = find_window(d, kids[i], title);
  }
  if (kids) XFree(kids);
  return found;
}

static int grab(Display *d, Window w, Frame *f, XImage **full) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a)) return 0;
  XImage *img = XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!img) return 0;
  for (int y = 0; y < kThumbH; y++)
    for (int x = 0; x < kThumbW; x++)
      f->px[y * kThumbW + x] = XGetPixel(img, x * a.width / kThumbW, y * a.height / kThumbH) & 0xffffff;
  f->at = now_s();
  if (full) {
    if (*full) XDestroyImage(*full);
    *full = img;
  } else {
    XDestroyImage(img);
  }
  return 1;
}

/* Share of sampled pixels that differ: a caret or a small animation stays under the tolerance. */
static double difference(const Frame *a, const Frame *b) {
  int n = 0;
  for (int i = 0; i < kThumbW * kThumbH; i++) n += a->px[i] != b->px[i];
  return (double)n / (kThumbW * kThumbH);
}

/* A page has drawn once the window holds more than 16 colours (an empty view holds one or two). */
static int drawn(const Frame *f) {
  uint32_t seen[17];
  int n = 0;
  for (int i = 0; i < kThumbW * kThumbH; i++) {
    int known = 0;
    for (int j = 0; j < n && !known; j++) known = seen[j] == f->px[i];
    if (known) continue;
    if (n == 16) return 1;
    seen[n++] = f->px[i];
  }
  return 0;
}

static void write_ppm(const char *path, XImage *img) {
  FILE *f = fopen(path, "wb");
  if (!f) return;
  fprintf(f, "P6\n%d %d\n255\n", img->width, img->height);
  for (int y = 0; y < img->height; y++)
    for (int x = 0; x < img->width; x++) {
      unsigned long p = XGetPixel(img, x, y);
      unsigned char rgb[3] = {(p >> 16) & 255, (p >> 8) & 255, p & 255};
      fwrite(rgb, 1, 3, f);
    }
  fclose(f);
}

static long ppid_of(long pid) {
  char path[64], buf[512];
  snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  FILE *f = fopen(path, "r");
  if (!f) return -1;
  long ppid = -1;
  if (fgets(buf, sizeof buf, f)) {
    char *close = strrchr(buf, ')');
    if (close) sscanf(close + 2, "%*c %ld", &ppid);
  }
  fclose(f);
  return ppid;
}

static int in_tree(long pid, long top) {
  for (int depth = 0; pid > 1 && depth < 64; depth++) {
    if (pid == top) return 1;
    pid = ppid_of(pid);
  }
  return 0;
}

static void report_memory(long top) {
  long total_rss = 0, total_pss = 0;
  DIR *dir = opendir("/proc");
  struct dirent *e;
  while ((e = readdir(dir))) {
    char *end;
    long pid = strtol(e->d_name, &end, 10);
    if (*end || pid <= 0 || !in_tree(pid, top)) continue;
    char path[64], line[256], comm[64] = "";
    snprintf(path, sizeof path, "/proc/%ld/comm", pid);
    FILE *f = fopen(path, "r");
    if (!f) continue;
    if (fgets(comm, sizeof comm, f)) comm[strcspn(comm, "\n")] = 0;
    fclose(f);
    snprintf(path, sizeof path, "/proc/%ld/smaps_rollup", pid);
    if (!(f = fopen(path, "r"))) continue;
    long rss = 0, pss = 0;
    while (fgets(line, sizeof line, f)) {
      sscanf(line, "Rss: %ld", &rss);
      sscanf(line, "Pss: %ld", &pss);
    }
    fclose(f);
    const char *kind = pid == top                               ? "native"
                       : strncmp(comm, "WebKitWebProces", 15) == 0 ? "web"
                       : strncmp(comm, "WebKitNetworkPr", 15) == 0 ? "network"
                                                                   : "other";
    printf("proc %s %ld %ld\n", kind, rss, pss);
    total_rss += rss;
    total_pss += pss;
  }
  closedir(dir);
  printf("total %ld %ld\n", total_rss, total_pss);
}

/* Windows come and go while the tree is walked: a vanished one is simply skipped. */
static int ignore_error(Display *d, XErrorEvent *e) {
  (void)d;
  (void)e;
  return 0;
}

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: watch_window TITLE SHOT.ppm PROGRAM [ARG...]\n");
    return 2;
  }
  const char *title = argv[1], *shot = argv[2];
  Display *d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "watch_window: no display\n");
    return 1;
  }
  XSetErrorHandler(ignore_error);
  const double start = now_s();
  pid_t child = fork();
  if (child == 0) {
    execvp(argv[3], argv + 3);
    _exit(127);
  }
  Window w = 0;
  while (!w && now_s() - start < 60) {
    if (waitpid(child, NULL, WNOHANG) == child) break;
    w = find_window(d, DefaultRootWindow(d), title);
    if (!w) pause_ms(5);
  }
  if (!w) {
    fprintf(stderr, "watch_window: no window '%s'\n", title);
    kill(child, SIGTERM);
    return 1;
  }
  printf("mapped %.3f\n", now_s() - start);
  fflush(stdout);

  /* Frames are kept only when they change; the picture has settled once a drawn page has held for 2 s. */
  static Frame frames[kMaxFrames];
  int count = 0;
  XImage *last_full = NULL;
  double changed_at = now_s();
  while (now_s() - start < 120) {
    Frame *f = &frames[count < kMaxFrames ? count : kMaxFrames - 1];
    if (!grab(d, w, f, &last_full)) break;
    if (count == 0 || difference(f, &frames[count - 1]) > 0) {
      if (count < kMaxFrames) count++;
      changed_at = f->at;
    } else if (f->at - changed_at > 2.0 && drawn(f)) {
      break;
    }
    pause_ms(10);
  }
  if (count == 0) {
    fprintf(stderr, "watch_window: the window could not be read\n");
    kill(child, SIGTERM);
    return 1;
  }
  const Frame *final = &frames[count - 1];
  double painted = final->at;
  for (int i = 0; i < count; i++)
    if (difference(&frames[i], final) < 0.005) {
      painted = frames[i].at;
      break;
    }
  printf("painted %.3f\n", painted - start);
  if (getenv("WATCH_FRAMES"))
    for (int i = 0; i < count; i++) {
      fprintf(stderr, "frame %.3f drawn %d off %.3f\n", frames[i].at - start, drawn(&frames[i]),
              difference(&frames[i], final));
      char path[4096];
      snprintf(path, sizeof path, "%s.frame%d.ppm", shot, i);
      FILE *f = fopen(path, "wb");
      if (!f) continue;
      fprintf(f, "P6\n%d %d\n255\n", kThumbW, kThumbH);
      for (int j = 0; j < kThumbW * kThumbH; j++) {
        unsigned char rgb[3] = {(frames[i].px[j] >> 16) & 255, (frames[i].px[j] >> 8) & 255, frames[i].px[j] & 255};
        fwrite(rgb, 1, 3, f);
      }
      fclose(f);
    }
  if (last_full) write_ppm(shot, last_full);
  fflush(stdout);

  pause_ms(3000);
  report_memory(child);
  fflush(stdout);
  kill(child, SIGTERM);
  for (int i = 0; i < 500 && waitpid(child, NULL, WNOHANG) != child; i++) pause_ms(10);
  kill(child, SIGKILL);
  waitpid(child, NULL, 0);
  XCloseDisplay(d);
  return 0;
}
