/*
 * pairs RUNS A B: starts A and B alternately, RUNS times each, with an empty
 * environment and every standard stream on /dev/null, and prints for each
 * the median wall time of a run in microseconds and the largest peak
 * resident size in KiB, then the spawner's own peak resident size:
 *   median_a median_b maxrss_a maxrss_b maxrss_self
 * A child's peak includes what it had before exec, which is the spawner's
 * own: build this statically so that floor stays below what is measured.
 */
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

static double now_us(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

/* One run: its wall time, and its peak resident size folded into *maxrss. */
static double run_once(const char *program, long *maxrss)
{
    char *argv[] = {(char *)program, NULL};
    char *envp[] = {NULL};
    posix_spawn_file_actions_t streams;
    posix_spawn_file_actions_init(&streams);
    for (int fd = 0; fd < 3; ++fd)
        posix_spawn_file_actions_addopen(&streams, fd, "/dev/null", fd ? 01 : 0, 0);

    const double start = now_us();
    pid_t pid;
    if (posix_spawn(&pid, program, &streams, NULL, argv, envp) != 0) {
        perror(program);
        exit(1);
    }
    int status;
    struct rusage usage;
    wait4(pid, &status, 0, &usage);
    const double elapsed = now_us() - start;
    posix_spawn_file_actions_destroy(&streams);

    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "%s did not exit with status 0\n", program);
        exit(1);
    }
    if (usage.ru_maxrss > *maxrss)
        *maxrss = usage.ru_maxrss;
    return elapsed;
}

static int by_value(const void *a, const void *b)
{
    const double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

static double median(double *values, int count)
{
    qsort(values, (size_t)count, sizeof *values, by_value);
    return count % 2 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: pairs RUNS A B\n");
        return 2;
    }
    const int runs = atoi(argv[1]);
    double *a = malloc(sizeof *a * (size_t)runs), *b = malloc(sizeof *b * (size_t)runs);
    long rss_a = 0, rss_b = 0;
    if (runs < 1 || !a || !b)
        return 2;

    for (int i = 0; i < runs / 10; ++i) { /* warm the page cache and the caches */
        run_once(argv[2], &rss_a);
        run_once(argv[3], &rss_b);
    }
    for (int i = 0; i < runs; ++i) {
        /* Alternate which goes first, so neither always runs on a warmer machine. */
        if (i % 2) {
            a[i] = run_once(argv[2], &rss_a);
            b[i] = run_once(argv[3], &rss_b);
        } else {
            b[i] = run_once(argv[3], &rss_b);
            a[i] = run_once(argv[2], &rss_a);
        }
    }
    struct rusage self;
    getrusage(RUSAGE_SELF, &self);
    printf("%.1f %.1f %ld %ld %ld\n", median(a, runs), median(b, runs), rss_a, rss_b,
           self.ru_maxrss);
    free(a);
    free(b);
    return 0;
}
