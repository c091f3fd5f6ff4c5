#!/usr/bin/python3
"""Deterministic folder trees for the synchronisation benchmark.

  gen_tree.py create DIR --files N [--seed S] [--empty]
      Write a new tree of N regular files into DIR (which must not exist).
  gen_tree.py mutate DIR --files N [--seed S]
      DIR is a copy of a tree made by `create` with the same N and seed.
      Rewrite 1 % of its files (content changed, modification time one day
      later), delete 0.5 % and add 0.5 % (some of them in new folders).
      Prints "modified M deleted D added A" as the last line.

The tree for a given N and seed is the same on every run and machine: names,
sizes, content, and the modification times of files and folders. Only
random.Random.random() is used, the one method whose sequence Python keeps
stable across versions, and content comes from SHA-256 in counter mode.

Shape, scaled with N (figures for N = 100,000):
  - N / 20 folders (5,000), nested up to 8 deep below the root; every folder
    holds at least one file, so no folder is empty;
  - a .git folder with 5 % of the files (objects/xx/<38 hex>, 0.1-4 KiB each,
    in up to 256 object folders) plus HEAD, config, refs, hooks, logs;
  - other files mostly 0-16 KiB (3 % empty, otherwise 16 KiB * u^2, which
    puts the median near 4 KiB), and N / 12,500 files of 1-8 MiB (8);
  - about one name in eight non-ASCII (Latin accents, Greek, Cyrillic, CJK,
    Hangul, Devanagari, emoji), some names with spaces.
With --empty every file is empty and there are no large files (the names and
folders are the same as without it).
"""

import argparse
import hashlib
import os
import sys
import time

T0 = 1_700_000_000  # 2023-11-14, base of all modification times (seconds)
DAY = 86_400

ASCII_WORDS = (
    "src lib docs test tests assets build include data config scripts tools "
    "images img icons fonts styles vendor util utils core common api models "
    "views templates static public private report reports archive backup notes "
    "draft final summary invoice photo video music chapter module plugin theme "
    "locale cache sample example readme index main helper widget parser lexer "
    "2021 2022 2023 2024 q1 q2 q3 q4 alpha beta gamma delta release v1 v2"
).split()

NON_ASCII_WORDS = (
    "Überblick café naïve résumé Ångström ñandú façade Straße smörgåsbord "
    "Ελληνικά δοκιμή русский документы отчёт 日本語 資料 写真 测试 文档 "
    "한국어 사진 हिन्दी दस्तावेज़ 🎵musique 📁dossier données Übersicht"
).split()

WORDS_WITH_SPACES = ("New Folder", "Meeting notes", "Copy of draft", "old stuff", "Q3 numbers")

EXTENSIONS = (
    ".txt", ".md", ".c", ".h", ".cpp", ".py", ".rs", ".json", ".xml", ".csv",
    ".png", ".jpg", ".pdf", ".docx", ".html", ".css", ".js", ".log", ".bin", "",
)

POOL_SIZE = 1 << 20


class Rng:
    """Thin wrapper over random.Random that only draws random()."""

    def __init__(self, seed):
        import random
        self._r = random.Random(seed)
        self.random = self._r.random

    def below(self, n):
        return int(self.random() * n)

    def pick(self, seq):
        return seq[int(self.random() * len(seq))]


def make_pool(seed):
    key = f"kelvane-bench-{seed}".encode()
    blocks = (hashlib.sha256(key + i.to_bytes(4, "little")).digest()
              for i in range(POOL_SIZE // 32))
    return b"".join(blocks)


def name_word(rng):
    x = rng.random()
    if x < 0.125:
        return rng.pick(NON_ASCII_WORDS)
    if x < 0.145:
        return rng.pick(WORDS_WITH_SPACES)
    return rng.pick(ASCII_WORDS)


def unique(taken, base):
    name = base
    k = 2
    while name in taken:
        name = f"{base}_{k}"
        k += 1
    taken.add(name)
    return name


class Plan:
    """The complete description of one tree, computed before anything is written."""

    def __init__(self, n, seed, empty):
        if n < 40:
            raise SystemExit("gen_tree: --files must be at least 40")
        rng = Rng(seed)
        self.folders = [""]          # relative paths, parents before children; "" is the root
        self.depth = [0]
        self.taken = [set()]         # names used in each folder (files and folders alike)
        self.files = []              # (folder index, name, size, mtime_ns)
        self.file_count = [0]

        n_git = max(8, round(n * 0.05))
        n_folders = max(4, round(n / 20))
        n_big = max(1, n // 12_500)  # drawn in empty trees too, so names do not depend on --empty

        # .git: fixed layout plus object folders holding small files.
        def add_folder(parent, name):
            self.taken[parent].add(name)
            path = name if parent == 0 else self.folders[parent] + "/" + name
            self.folders.append(path)
            self.depth.append(self.depth[parent] + 1)
            self.taken.append(set())
            self.file_count.append(0)
            return len(self.folders) - 1

        def add_file(folder, name, size):
            self.taken[folder].add(name)
            mtime = (T0 + rng.below(365 * DAY)) * 1_000_000_000 + rng.below(1_000_000_000)
            self.files.append((folder, name, 0 if empty else size, mtime))
            self.file_count[folder] += 1

        git = add_folder(0, ".git")
        objects = add_folder(git, "objects")
        refs = add_folder(git, "refs")
        heads = add_folder(refs, "heads")
        hooks = add_folder(git, "hooks")
        info = add_folder(git, "info")
        logs = add_folder(git, "logs")
        fixed = [(git, "HEAD", 21), (git, "config", 230), (git, "description", 73),
                 (heads, "main", 41), (hooks, "pre-commit.sample", 1643),
                 (info, "exclude", 240), (logs, "HEAD", 1800)]
        for folder, name, size in fixed:
            add_file(folder, name, size)
        n_objects = n_git - len(fixed)
        n_object_folders = max(1, min(256, n_objects // 20))
        hex_digits = "0123456789abcdef"
        object_folders = [add_folder(objects, f"{i:02x}") for i in range(n_object_folders)]
        for i in range(n_objects):
            folder = object_folders[i] if i < n_object_folders else rng.pick(object_folders)
            while True:
                name = "".join(hex_digits[rng.below(16)] for _ in range(38))
                if name not in self.taken[folder]:
                    break
            add_file(folder, name, 100 + rng.below(4000))

        # Ordinary folders: a random recursive tree below the root.
        ordinary = [0]
        while len(self.folders) < n_folders:
            parent = rng.pick(ordinary)
            # Favour shallow parents, so most files sit 3 to 6 folders deep.
            if self.depth[parent] >= 8 or rng.random() < self.depth[parent] / 8:
                continue
            base = name_word(rng)
            if rng.random() < 0.3:
                base += f"-{rng.below(100)}"
            ordinary.append(add_folder(parent, unique(self.taken[parent], base)))

        # Ordinary files: one per ordinary folder first, then spread unevenly.
        n_plain = n - len(self.files)
        weights = [0.05 + rng.random() ** 3 for _ in ordinary]
        cumulative = []
        acc = 0.0
        for w in weights:
            acc += w
            cumulative.append(acc)
        import bisect
        big_slots = set()
        while len(big_slots) < n_big:
            big_slots.add(rng.below(n_plain))
        for i in range(n_plain):
            if i < len(ordinary):
                folder = ordinary[i]
            else:
                folder = ordinary[min(len(ordinary) - 1, bisect.bisect_right(cumulative, rng.random() * acc))]
            base = name_word(rng)
            if rng.random() < 0.6:
                base += f"{rng.below(1000)}"
            name = unique(self.taken[folder], base + rng.pick(EXTENSIONS))
            if i in big_slots:
                size = (1 + rng.below(8)) * (1 << 20) + rng.below(1 << 16)
            elif rng.random() < 0.03:
                size = 0
            else:
                size = 1 + int(16_384 * rng.random() ** 2)
            add_file(folder, name, size)

    def file_path(self, entry):
        folder, name, _, _ = entry
        return name if folder == 0 else self.folders[folder] + "/" + name


def write_file(path, size, mtime_ns, pool, tag):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        if size:
            header = tag.to_bytes(8, "little")
            remaining = size
            offset = (tag * 7919) % POOL_SIZE
            first = True
            while remaining:
                chunk = min(remaining, POOL_SIZE - offset)
                data = pool[offset:offset + chunk]
                if first:
                    data = (header + data[len(header):])[:chunk]
                    first = False
                os.write(fd, data)
                remaining -= chunk
                offset = 0
        os.utime(fd, ns=(mtime_ns, mtime_ns))
    finally:
        os.close(fd)


def set_folder_times(root, folders):
    # Children first, so setting a parent's time is the last touch of it.
    for rel in reversed(folders):
        path = os.path.join(root, rel) if rel else root
        os.utime(path, ns=(T0 * 1_000_000_000,) * 2, follow_symlinks=False)


def create(root, n, seed, empty):
    started = time.monotonic()
    plan = Plan(n, seed, empty)
    if os.path.lexists(root):
        raise SystemExit(f"gen_tree: {root} exists already")
    os.makedirs(root)
    for rel in plan.folders[1:]:
        os.mkdir(os.path.join(root, rel))
    pool = None if empty else make_pool(seed)
    total = 0
    for tag, entry in enumerate(plan.files):
        _, _, size, mtime = entry
        write_file(os.path.join(root, plan.file_path(entry)), size, mtime, pool, tag)
        total += size
    set_folder_times(root, plan.folders)
    print(f"created {len(plan.files)} files in {len(plan.folders) - 1} folders, "
          f"{total / (1 << 20):.1f} MiB, in {time.monotonic() - started:.1f} s")


def mutate(root, n, seed):
    started = time.monotonic()
    plan = Plan(n, seed, False)
    rng = Rng(f"{seed}-mutate")
    pool = make_pool(f"{seed}-mutate")
    files = plan.files
    n_mod = max(1, round(n * 0.01))
    n_del = max(1, round(n * 0.005))
    n_add = max(1, round(n * 0.005))

    chosen = set()
    modified = []
    while len(modified) < n_mod:
        i = rng.below(len(files))
        if i not in chosen:
            chosen.add(i)
            modified.append(i)
    remaining = list(plan.file_count)
    deleted = []
    while len(deleted) < n_del:
        i = rng.below(len(files))
        folder = files[i][0]
        # Keep at least one file in every folder, so no folder becomes empty.
        if i not in chosen and remaining[folder] > 1:
            chosen.add(i)
            remaining[folder] -= 1
            deleted.append(i)

    tag = len(files) + 1_000_000
    for i in modified:
        folder, name, size, mtime = files[i]
        if rng.random() < 0.5:
            size = max(1, size + rng.below(2049) - 1024)  # a different size half of the time
        write_file(os.path.join(root, plan.file_path(files[i])), size, mtime + DAY * 1_000_000_000, pool, tag)
        tag += 1
    for i in deleted:
        os.unlink(os.path.join(root, plan.file_path(files[i])))

    added = 0
    new_folder_times = []
    while added < n_add:
        folder = rng.below(len(plan.folders))
        if rng.random() < 0.2:
            # A new folder (sometimes two levels) holding one to three files.
            for _ in range(1 + rng.below(2)):
                name = unique(plan.taken[folder], "new " + name_word(rng))
                path = (plan.folders[folder] + "/" if folder else "") + name
                os.mkdir(os.path.join(root, path))
                plan.folders.append(path)
                plan.taken.append(set())
                new_folder_times.append(path)
                folder = len(plan.folders) - 1
            count = 1 + rng.below(3)
        else:
            count = 1
        for _ in range(min(count, n_add - added)):
            name = unique(plan.taken[folder], "added " + name_word(rng) + rng.pick(EXTENSIONS))
            rel = (plan.folders[folder] + "/" if folder else "") + name
            size = 1 + int(16_384 * rng.random() ** 2)
            mtime = (T0 + 400 * DAY) * 1_000_000_000 + rng.below(1_000_000_000)
            write_file(os.path.join(root, rel), size, mtime, pool, tag)
            tag += 1
            added += 1
    set_folder_times(root, plan.folders)
    print(f"mutated in {time.monotonic() - started:.1f} s")
    print(f"modified {len(modified)} deleted {len(deleted)} added {added}")


def main(argv):
    parser = argparse.ArgumentParser(description="deterministic benchmark trees")
    parser.add_argument("action", choices=("create", "mutate"))
    parser.add_argument("dir")
    parser.add_argument("--files", type=int, default=100_000)
    parser.add_argument("--seed", default="1")
    parser.add_argument("--empty", action="store_true", help="empty files only (create)")
    args = parser.parse_args(argv)
    if args.action == "create":
        create(args.dir, args.files, args.seed, args.empty)
    else:
        if args.empty:
            parser.error("--empty applies to create only")
        mutate(args.dir, args.files, args.seed)


if __name__ == "__main__":
    main(sys.argv[1:])
