/* The least a one-way sync has to ask of Linux, written by hand: the floor
 * that goals.sh and wine_floor.sh hold the Linux build against.
 *
 *   floor SOURCE TARGET add|sync [whole]
 *
 * Both trees are listed (readdir, types from the listing; with "sync" each
 * file's modification time too, by fstatat in its folder as it is listed),
 * sorted by component and merged. A folder only the source has is made
 * (mkdir), a file only the source has is copied (open, fstat, an exclusive
 * create, copy_file_range, futimens), and with "sync" a file only the target
 * has is deleted (unlink) and a file both have is copied over the target's
 * when the source's is newer.
 * Nothing else: no temporaries, no messages, no log. Links are passed over.
 *
 * With "whole", every copy is published whole, the least a sync must do to
 * leave the target old or new and never partial: a new file is written
 * unnamed (O_TMPFILE) and then linked under its name, an update is written
 * to a temporary beside the target's name and renamed onto it.
 *
 * Build: cc -O2 -o floor floor.c
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

typedef struct {
  char *path; /* below the root, components joined by '\1' so that sorting is by component */
  int folder;
  struct timespec time;
} Entry;

typedef struct {
  Entry *items;
  size_t count, room;
} List;

static void add(List *list, const char *path, int folder, struct timespec time) {
  if (list->count == list->room) {
    list->room = list->room ? list->room * 2 : 4096;
    list->items = realloc(list->items, list->room * sizeof(Entry));
  }
  list->items[list->count].path = strdup(path);
  list->items[list->count].folder = folder;
  list->items[list->count].time = time;
  list->count++;
}

static int by_path(const void *a, const void *b) { return strcmp(((const Entry *)a)->path, ((const Entry *)b)->path); }

static const char *real_path(const char *root, const char *relative, char *out) {
  size_t at = strlen(root);
  memcpy(out, root, at);
  out[at++] = '/';
  for (const char *c = relative; *c; ++c) out[at++] = *c == 1 ? '/' : *c;
  out[at] = 0;
  return out;
}

static void list_tree(const char *root, List *list, int with_times) {
  size_t *pending = malloc(sizeof(size_t) * 16);
  size_t pending_count = 0, pending_room = 16;
  static char folder_path[65536], relative[65536];
  long next = -1;
  for (;;) {
    const char *folder = next < 0 ? "" : list->items[next].path;
    DIR *dir = opendir(next < 0 ? root : real_path(root, folder, folder_path));
    if (dir) {
      struct dirent *entry;
      while ((entry = readdir(dir))) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        int type = entry->d_type;
        if (type == DT_UNKNOWN) {
          struct stat st;
          if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
          type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
        }
        if (type != DT_DIR && type != DT_REG) continue;
        struct timespec time = {0, 0};
        if (with_times && type == DT_REG) {
          struct stat st;
          if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
          time = st.st_mtim;
        }
        if (*folder)
          snprintf(relative, sizeof relative, "%s\1%s", folder, name);
        else
          snprintf(relative, sizeof relative, "%s", name);
        add(list, relative, type == DT_DIR, time);
        folder = next < 0 ? "" : list->items[next].path;
        if (type == DT_DIR) {
          if (pending_count == pending_room) pending = realloc(pending, sizeof(size_t) * (pending_room *= 2));
          pending[pending_count++] = list->count - 1;
        }
      }
      closedir(dir);
    }
    if (pending_count == 0) break;
    next = (long)pending[--pending_count];
  }
  free(pending);
  qsort(list->items, list->count, sizeof(Entry), by_path);
}

static int whole = 0;

/* The folder part of a path, for O_TMPFILE. */
static const char *folder_of(const char *path, char *out) {
  strcpy(out, path);
  char *slash = strrchr(out, '/');
  if (slash) *slash = 0;
  return out;
}

static int copy(const char *from, const char *to, int replace) {
  int in = open(from, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return -1;
  struct stat st;
  if (fstat(in, &st) != 0) return close(in), -1;
  static char temp[65536];
  int out;
  if (!whole) {
    out = open(to, O_WRONLY | O_CREAT | O_CLOEXEC | (replace ? O_TRUNC : O_EXCL), st.st_mode & 07777);
  } else if (!replace) {
    out = open(folder_of(to, temp), O_WRONLY | O_TMPFILE | O_CLOEXEC, st.st_mode & 07777);
  } else {
    snprintf(temp, sizeof temp, "%s.floor-tmp", to);
    out = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
  }
  if (out < 0) return close(in), -1;
  for (off_t left = st.st_size; left > 0;) {
    ssize_t done = copy_file_range(in, NULL, out, NULL, (size_t)left, 0);
    if (done <= 0) break;
    left -= done;
  }
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  futimens(out, times);
  int failed = 0;
  if (whole && !replace) failed = linkat(out, "", AT_FDCWD, to, AT_EMPTY_PATH) != 0;
  close(out);
  if (whole && replace) failed = rename(temp, to) != 0;
  close(in);
  return failed ? -1 : 0;
}

int main(int argc, char **argv) {
  if (argc != 4 && !(argc == 5 && strcmp(argv[4], "whole") == 0)) {
    fprintf(stderr, "usage: floor SOURCE TARGET add|sync [whole]\n");
    return 2;
  }
  whole = argc == 5;
  const int sync = strcmp(argv[3], "sync") == 0;
  const char *source = argv[1], *target = argv[2];
  List from = {0}, to = {0};
  list_tree(source, &from, sync);
  mkdir(target, 0777);
  list_tree(target, &to, sync);
  static char a[65536], b[65536];
  size_t i = 0, j = 0, copied = 0, deleted = 0, failed = 0;
  while (i < from.count || j < to.count) {
    const int order = i == from.count ? 1 : j == to.count ? -1 : strcmp(from.items[i].path, to.items[j].path);
    if (order < 0) {
      const Entry *e = &from.items[i++];
      real_path(target, e->path, b);
      if (e->folder) {
        if (mkdir(b, 0777) != 0) failed++;
      } else if (copy(real_path(source, e->path, a), b, 0) == 0) {
        copied++;
      } else {
        failed++;
      }
    } else if (order > 0) {
      const Entry *e = &to.items[j++];
      if (sync && !e->folder) {
        if (unlink(real_path(target, e->path, b)) == 0)
          deleted++;
        else
          failed++;
      }
    } else {
      const Entry *s = &from.items[i++], *t = &to.items[j++];
      if (!sync || s->folder || t->folder) continue;
      if (s->time.tv_sec > t->time.tv_sec || (s->time.tv_sec == t->time.tv_sec && s->time.tv_nsec > t->time.tv_nsec)) {
        if (copy(real_path(source, s->path, a), real_path(target, t->path, b), 1) == 0)
          copied++;
        else
          failed++;
      }
    }
  }
  printf("copied %zu, deleted %zu, failed %zu\n", copied, deleted, failed);
  return failed != 0;
}
