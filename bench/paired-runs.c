// SPDX-FileCopyrightText: 2026 The errnote developers
// SPDX-License-Identifier: MIT
/*
 * paired-runs [-e] [-l LAUNCHER] RUNS A B...: starts A and each of B... in turn,
 * RUNS rounds, with an empty environment (with -e, this one's own) and
 * every standard stream on /dev/null; with -l, each through LAUNCHER (a
 * path), as LAUNCHER PROGRAM. Prints one line per program, A first:
 *   median_us maxrss_kib ratio minor_faults
 * the median wall time of a run in microseconds, the largest peak resident
 * size in KiB, the median over the rounds of A's time divided by this
 * program's time in the same round (1 for A itself), and the mean number
 * of minor page faults of a run, as wait4 reports them. Then one more line:
 * the spawner's own peak resident size. A child's peak includes what it had
 * before exec, which is the spawner's own: build this statically so that
 * floor stays below what is measured.
 */
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char **environ;

static double now_us(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

struct usage {
    long maxrss;
    long faults;
};

/* One run: its wall time; its peak resident size and page faults folded
 * into *usage. */
static const char *launcher;

static double run_once(const char *program, char **envp, struct usage *usage)
{
    char *argv[] = {(char *)program, NULL, NULL};
    if (launcher) {
        argv[0] = (char *)launcher;
        argv[1] = (char *)program;
    }
    posix_spawn_file_actions_t streams;
    posix_spawn_file_actions_init(&streams);
    for (int fd = 0; fd < 3; ++fd)
        posix_spawn_file_actions_addopen(&streams, fd, "/dev/null", fd ? 01 : 0, 0);

    const double start = now_us();
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &streams, NULL, argv, envp) != 0) {
        perror(program);
        exit(1);
    }
    int status;
    struct rusage rusage;
    wait4(pid, &status, 0, &rusage);
    const double elapsed = now_us() - start;
    posix_spawn_file_actions_destroy(&streams);

    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "%s did not exit with status 0\n", program);
        exit(1);
    }
    if (rusage.ru_maxrss > usage->maxrss)
        usage->maxrss = rusage.ru_maxrss;
    usage->faults += rusage.ru_minflt;
    return elapsed;
}

static int by_value(const void *a, const void *b)
{
    const double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

/* The median of `count` values, which it leaves as they were: the rounds
 * stay paired for every ratio taken after it. */
static double median(const double *values, int count)
{
    double *sorted = malloc(sizeof *sorted * (size_t)count);
    if (!sorted)
        exit(2);
    memcpy(sorted, values, sizeof *sorted * (size_t)count);
    qsort(sorted, (size_t)count, sizeof *sorted, by_value);
    const double middle =
        count % 2 ? sorted[count / 2] : (sorted[count / 2 - 1] + sorted[count / 2]) / 2;
    free(sorted);
    return middle;
}

int main(int argc, char **argv)
{
    char *empty[] = {NULL};
    char **envp = empty;
    if (argc > 1 && strcmp(argv[1], "-e") == 0) {
        envp = environ;
        ++argv;
        --argc;
    }
    if (argc > 2 && strcmp(argv[1], "-l") == 0) {
        launcher = argv[2];
        argv += 2;
        argc -= 2;
    }
    if (argc < 4) {
        fprintf(stderr, "usage: paired-runs [-e] [-l LAUNCHER] RUNS A B...\n");
        return 2;
    }
    const int runs = atoi(argv[1]);
    const int programs = argc - 2;
    char **program = argv + 2;
    double *times = malloc(sizeof *times * (size_t)runs * (size_t)programs);
    double *ratios = malloc(sizeof *ratios * (size_t)runs);
    struct usage *usage = calloc((size_t)programs, sizeof *usage);
    struct usage warming = {0, 0};
    if (runs < 1 || !times || !ratios || !usage)
        return 2;
#define TIME(p, round) times[(size_t)(p) * (size_t)runs + (size_t)(round)]

    for (int i = 0; i < runs / 10; ++i) /* warm the page cache and the caches */
        for (int p = 0; p < programs; ++p)
            run_once(program[p], envp, &warming);
    for (int i = 0; i < runs; ++i) {
        /* Rotate which goes first, so none always runs on a warmer machine. */
        for (int k = 0; k < programs; ++k) {
            const int p = (i + k) % programs;
            TIME(p, i) = run_once(program[p], envp, &usage[p]);
        }
    }
    for (int p = 0; p < programs; ++p) {
        for (int i = 0; i < runs; ++i)
            ratios[i] = TIME(0, i) / TIME(p, i);
        printf("%.1f %ld %.3f %.1f\n", median(&TIME(p, 0), runs), usage[p].maxrss,
               median(ratios, runs), (double)usage[p].faults / runs);
    }
    struct rusage self;
    getrusage(RUSAGE_SELF, &self);
    printf("%ld\n", self.ru_maxrss);
    free(times);
    free(ratios);
    free(usage);
    return 0;
}
