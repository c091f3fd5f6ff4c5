/* The least a one-way sync has to ask of Windows, written by hand on
 * kernel32 alone: the floor that wine_floor.sh holds kelvane.exe against.
 *
 *   floor_win32.exe SOURCE TARGET add|sync [whole]
 *
 * Both trees are listed (FindFirstFileExW with the basic information and the
 * large fetch, on extended paths; times and attributes from the listing),
 * sorted and merged. A folder only the source has is made (CreateDirectoryW),
 * a file only the source has is copied (CopyFileW, which fails rather than
 * replace), and with "sync" a file only the target has is deleted
 * (DeleteFileW) and one the source has newer is copied over it. Nothing else:
 * no temporaries, no holds, no messages, no log. Links are passed over.
 *
 * With "whole", every copy is published whole, the least a sync must do to
 * leave the target old or new and never partial: CopyFileW to a temporary
 * beside the target's name, then MoveFileExW onto the name (replacing only
 * where the copy is an update).
 *
 * Build: x86_64-w64-mingw32-gcc -O2 -municode -o floor_win32.exe floor_win32.c
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

typedef struct {
  wchar_t *path; /* below the root, components joined by L'\x01' so that sorting is by component */
  ULONGLONG time;
  int folder;
} Entry;

typedef struct {
  Entry *items;
  size_t count, room;
} List;

static void add(List *list, const wchar_t *path, ULONGLONG time, int folder) {
  if (list->count == list->room) {
    list->room = list->room ? list->room * 2 : 4096;
    list->items = realloc(list->items, list->room * sizeof(Entry));
  }
  list->items[list->count].path = _wcsdup(path);
  list->items[list->count].time = time;
  list->items[list->count].folder = folder;
  list->count++;
}

static int by_path(const void *a, const void *b) { return wcscmp(((const Entry *)a)->path, ((const Entry *)b)->path); }

static wchar_t *extended(const wchar_t *path) {
  wchar_t full[32768];
  DWORD length = GetFullPathNameW(path, 32768, full, NULL);
  wchar_t *out = malloc((length + 8) * sizeof(wchar_t));
  wcscpy(out, L"\\\\?\\");
  wcscat(out, full);
  while (length > 3 && out[wcslen(out) - 1] == L'\\') out[wcslen(out) - 1] = 0;
  return out;
}

/* The real path of an entry: the root, a backslash, the path with its
 * separators put back. */
static const wchar_t *real_path(const wchar_t *root, const wchar_t *relative, wchar_t *out) {
  size_t at = wcslen(root);
  wmemcpy(out, root, at);
  out[at++] = L'\\';
  for (const wchar_t *c = relative; *c; ++c) out[at++] = *c == 1 ? L'\\' : *c;
  out[at] = 0;
  return out;
}

static void list_tree(const wchar_t *root, List *list) {
  /* Folders still to list, by their index in list (-1: the root). */
  size_t *pending = malloc(sizeof(size_t) * 16);
  size_t pending_count = 0, pending_room = 16;
  static wchar_t pattern[32768], relative[32768];
  ptrdiff_t next = -1;
  for (;;) {
    const wchar_t *folder = next < 0 ? L"" : list->items[next].path;
    if (next < 0) {
      swprintf(pattern, 32768, L"%ls\\*", root);
    } else {
      real_path(root, folder, pattern);
      wcscat(pattern, L"\\*");
    }
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileExW(pattern, FindExInfoBasic, &data, FindExSearchNameMatch, NULL,
                                     FIND_FIRST_EX_LARGE_FETCH);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const wchar_t *name = data.cFileName;
        if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
        if (*folder)
          swprintf(relative, 32768, L"%ls\x01%ls", folder, name);
        else
          wcscpy(relative, name);
        const int is_folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        add(list, relative, ((ULONGLONG)data.ftLastWriteTime.dwHighDateTime << 32) | data.ftLastWriteTime.dwLowDateTime,
            is_folder);
        /* list->items may have moved: folder is looked up again. */
        folder = next < 0 ? L"" : list->items[next].path;
        if (is_folder) {
          if (pending_count == pending_room) pending = realloc(pending, sizeof(size_t) * (pending_room *= 2));
          pending[pending_count++] = list->count - 1;
        }
      } while (FindNextFileW(search, &data));
      FindClose(search);
    }
    if (pending_count == 0) break;
    next = (ptrdiff_t)pending[--pending_count];
  }
  free(pending);
  qsort(list->items, list->count, sizeof(Entry), by_path);
}

static wchar_t temp[32768];

/* The copy of from onto to: straight onto the name, or whole by way of a
 * temporary. */
static BOOL copy_file(const wchar_t *from, const wchar_t *to, int replace, int whole) {
  if (!whole) return CopyFileW(from, to, !replace);
  swprintf(temp, sizeof temp / sizeof temp[0], L"%ls.floor-tmp", to);
  if (!CopyFileW(from, temp, TRUE)) return FALSE;
  if (MoveFileExW(temp, to, replace ? MOVEFILE_REPLACE_EXISTING : 0)) return TRUE;
  DeleteFileW(temp);
  return FALSE;
}

int wmain(int argc, wchar_t **argv) {
  if (argc != 4 && !(argc == 5 && wcscmp(argv[4], L"whole") == 0)) {
    fwprintf(stderr, L"usage: floor_win32 SOURCE TARGET add|sync [whole]\n");
    return 2;
  }
  const int sync = wcscmp(argv[3], L"sync") == 0;
  const int whole = argc == 5;
  wchar_t *source = extended(argv[1]), *target = extended(argv[2]);
  List from = {0}, to = {0};
  list_tree(source, &from);
  if (GetFileAttributesW(target) == INVALID_FILE_ATTRIBUTES) CreateDirectoryW(target, NULL);
  list_tree(target, &to);
  static wchar_t a[32768], b[32768];
  size_t i = 0, j = 0, copied = 0, deleted = 0, failed = 0;
  while (i < from.count || j < to.count) {
    const int order = i == from.count ? 1 : j == to.count ? -1 : wcscmp(from.items[i].path, to.items[j].path);
    if (order < 0) {
      const Entry *e = &from.items[i++];
      real_path(target, e->path, b);
      if (e->folder) {
        if (!CreateDirectoryW(b, NULL)) failed++;
      } else if (copy_file(real_path(source, e->path, a), b, 0, whole)) {
        copied++;
      } else {
        failed++;
      }
    } else if (order > 0) {
      const Entry *e = &to.items[j++];
      if (sync && !e->folder) {
        if (DeleteFileW(real_path(target, e->path, b)))
          deleted++;
        else
          failed++;
      }
    } else {
      const Entry *s = &from.items[i++], *t = &to.items[j++];
      if (sync && !s->folder && !t->folder && s->time > t->time) {
        if (copy_file(real_path(source, s->path, a), real_path(target, t->path, b), 1, whole))
          copied++;
        else
          failed++;
      }
    }
  }
  printf("copied %zu, deleted %zu, failed %zu\n", copied, deleted, failed);
  return failed != 0;
}
