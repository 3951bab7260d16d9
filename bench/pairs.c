/*
 * pairs RUNS A B...: starts A and each of B... in turn, RUNS rounds, with an
 * empty environment and every standard stream on /dev/null. Prints one line
 * per program, A first:
 *   median_us maxrss_kib ratio
 * the median wall time of a run in microseconds, the largest peak resident
 * size in KiB, and the median over the rounds of A's time divided by this
 * program's time in the same round (1 for A itself). Then one more line: the
 * spawner's own peak resident size. A child's peak includes what it had
 * before exec, which is the spawner's own: build this statically so that
 * floor stays below what is measured.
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
    if (argc < 4) {
        fprintf(stderr, "usage: pairs RUNS A B...\n");
        return 2;
    }
    const int runs = atoi(argv[1]);
    const int programs = argc - 2;
    char **program = argv + 2;
    double *times = malloc(sizeof *times * (size_t)runs * (size_t)programs);
    double *ratios = malloc(sizeof *ratios * (size_t)runs);
    long *maxrss = calloc((size_t)programs, sizeof *maxrss);
    if (runs < 1 || !times || !ratios || !maxrss)
        return 2;
#define TIME(p, round) times[(size_t)(p) * (size_t)runs + (size_t)(round)]

    for (int i = 0; i < runs / 10; ++i) /* warm the page cache and the caches */
        for (int p = 0; p < programs; ++p)
            run_once(program[p], &maxrss[p]);
    for (int i = 0; i < runs; ++i) {
        /* Rotate which goes first, so none always runs on a warmer machine. */
        for (int k = 0; k < programs; ++k) {
            const int p = (i + k) % programs;
            TIME(p, i) = run_once(program[p], &maxrss[p]);
        }
    }
    for (int p = 0; p < programs; ++p) {
        for (int i = 0; i < runs; ++i)
            ratios[i] = TIME(0, i) / TIME(p, i);
        const double ratio = median(ratios, runs);
        printf("%.1f %ld %.3f\n", median(&TIME(p, 0), runs), maxrss[p], ratio);
    }
    struct rusage self;
    getrusage(RUSAGE_SELF, &self);
    printf("%ld\n", self.ru_maxrss);
    free(times);
    free(ratios);
    free(maxrss);
    return 0;
}
