/* File input and output through the C library in the current directory: formatted
   writes and reads, lines, binary blocks larger than the library's and the host
   protocol's buffers, seeks from every origin, update modes, several files open at
   once, unbuffered streams, rename and remove. Every file is removed at the end. */
#include <stdlib.h>
#include "conf.h"

/* Writes files with known contents, reads them back by several routes and compares text, bytes,
   positions and counts. The functions in main share the three file names and depend on their
   order: update_modes reopens all three and leaves them closed on disk, and names then renames and
   removes them. A failed fopen that is checked records its verdict and leaves the function, so
   later checks may fail as a consequence. */
#define F1 "conf_fileio_1.tmp"
#define F2 "conf_fileio_2.tmp"
#define F3 "conf_fileio_3.tmp"
#define FR "conf_fileio_renamed.tmp"

/* block holds the pattern written, back what was read; each fread into back overwrites its start. */
static unsigned char block[20000], back[20000];

static void formatted(void)
{
    FILE *f = fopen(F1, "w");
    char line[80], word[16];
    int i, a, lines = 0;
    long sum = 0;
    double d;

    verdict("fopen w", f != NULL);
    if (!f)
        return;
    /* Multiples of 1/8 need at most three decimals, so %.3f prints them exactly and the reading
       loop can compare doubles with !=. */
    for (i = 0; i < 50; i++)
        fprintf(f, "line %d: %d %s %.3f\n", i, i * i - 100, i & 1 ? "odd" : "even", i / 8.0);
    fputs("last line without newline", f);
    check_i32("fclose", fclose(f), 0);

    f = fopen(F1, "r");
    verdict("fopen r", f != NULL);
    if (!f)
        return;
    /* The last line has no newline: fgets still returns it on reaching the end of the file, making
       51 lines. */
    while (fgets(line, sizeof line, f)) {
        lines++;
        hash_str(line);
    }
    check_i32("lines read", lines, 51);
    verdict("eof after the last line", feof(f) && !ferror(f));
    /* Also clears the end-of-file flag set by the loop above. */
    rewind(f);
    for (i = 0; i < 50; i++) {
        /* %15s leaves room for the terminator in word[16]; the final newline in the format skips
           the white space before the next record. */
        int n, got = fscanf(f, "line %d: %d %15s %lf\n", &n, &a, word, &d);

        /* Leaving at the first bad record keeps i as the number of good ones, which is checked
           next. */
        if (got != 4 || n != i || a != i * i - 100 || strcmp(word, i & 1 ? "odd" : "even") || d != i / 8.0)
            break;
        sum += a;
    }
    check_i32("fscanf records", i, 50);
    /* The squares of 0 to 49 sum to 40425, less 100 for each of the 50 records. */
    check_i32("fscanf sum", (int32_t)sum, 40425 - 5000);
    fclose(f);
    check_hash("lines", 0x1f854962);
}

static void binary(void)
{
    FILE *f;
    size_t i, n;
    long pos;
    int c;

    for (i = 0; i < sizeof block; i++)
        block[i] = (unsigned char)(i * 13 + (i >> 7));
    f = fopen(F2, "wb");
    verdict("fopen wb", f != NULL);
    if (!f)
        return;
    /* Pieces of 7, 3000 and 16993 bytes, so the later writes start at odd offsets. */
    n = fwrite(block, 1, 7, f);
    n += fwrite(block + 7, 1, 3000, f);
    n += fwrite(block + 3007, 1, sizeof block - 3007, f);
    check_u32("fwrite total", (uint32_t)n, sizeof block);
    fclose(f);

    f = fopen(F2, "rb");
    verdict("fopen rb", f != NULL);
    if (!f)
        return;
    n = fread(back, 1, sizeof back, f);
    verdict("fread all, same bytes", n == sizeof block && memcmp(block, back, n) == 0);
    verdict("fread at end gives 0", fread(back, 1, 16, f) == 0 && feof(f));
    check_i32("fseek end", fseek(f, 0, SEEK_END), 0);
    check_i32("ftell at end", (int32_t)ftell(f), (int32_t)sizeof block);
    fseek(f, 12345, SEEK_SET);
    c = fgetc(f);
    check_i32("byte at 12345", c, block[12345]);
    /* fgetc has moved the position to 12346, so this seek lands on 11345. */
    fseek(f, -1001, SEEK_CUR);
    pos = ftell(f);
    check_i32("ftell after SEEK_CUR -1001", (int32_t)pos, 12345 + 1 - 1001);
    n = fread(back, 1, 2500, f);
    verdict("2500 bytes after a backward seek", n == 2500 && memcmp(back, block + pos, n) == 0);
    fseek(f, -5, SEEK_END);
    n = fread(back, 1, 100, f);
    /* Only 5 of the 100 bytes asked for remain. */
    verdict("short read at the end", n == 5 && memcmp(back, block + sizeof block - 5, 5) == 0);
    fseek(f, 100, SEEK_SET);
    c = fgetc(f);
    /* Pushes back a byte that differs from the one in the file, so the next read shows whether it
       came from the push-back; the one after continues at offset 101. */
    ungetc(c ^ 0xFF, f);
    verdict("ungetc", fgetc(f) == (c ^ 0xFF) && fgetc(f) == block[101]);
    fclose(f);
}

static void update_modes(void)
{
    FILE *f, *g, *h;
    char buf[200];
    size_t n;

    f = fopen(F3, "w+");
    verdict("fopen w+", f != NULL);
    if (!f)
        return;
    fputs("0123456789abcdef", f);
    /* On an update stream C requires a seek or flush between writing and reading; the seek to 0
       below serves that purpose too. */
    fseek(f, 4, SEEK_SET);
    fputs("XY", f);
    fseek(f, 0, SEEK_SET);
    /* Leaves one byte of buf for the terminator. */
    n = fread(buf, 1, sizeof buf - 1, f);
    buf[n] = '\0';
    check_str("w+ overwrite in place", buf, "0123XY6789abcdef");
    fclose(f);

    /* r+ keeps the contents, so the three characters replace "def". */
    f = fopen(F3, "r+");
    fseek(f, -3, SEEK_END);
    fputs("!!!", f);
    fclose(f);
    /* Append mode writes at the end of the file; the seek affects the read alone. */
    f = fopen(F3, "a+");
    fputs("+tail", f);
    fseek(f, 0, SEEK_SET);
    n = fread(buf, 1, sizeof buf - 1, f);
    buf[n] = '\0';
    check_str("r+ then a+", buf, "0123XY6789abc!!!+tail");
    fclose(f);

    /* three streams at once, interleaved, one unbuffered */
    f = fopen(F1, "w");
    g = fopen(F2, "w");
    h = fopen(F3, "w");
    verdict("three files open", f && g && h);
    if (!f || !g || !h)
        return;
    /* Has to come before any other operation on the stream. */
    setvbuf(h, NULL, _IONBF, 0);
    for (n = 0; n < 30; n++) {
        fprintf(f, "%u,", (unsigned)n);
        fprintf(g, "%u;", (unsigned)(n * 2));
        /* After z the letters start again, so 30 writes end in "abcd". */
        fputc('a' + (int)(n % 26), h);
    }
    fclose(f);
    fclose(g);
    fclose(h);
    f = fopen(F3, "r");
    n = fread(buf, 1, sizeof buf - 1, f);
    buf[n] = '\0';
    fclose(f);
    check_str("unbuffered stream", buf, "abcdefghijklmnopqrstuvwxyzabcd");
    f = fopen(F2, "r");
    n = fread(buf, 1, sizeof buf - 1, f);
    buf[n] = '\0';
    fclose(f);
    check_str("second stream", buf, "0;2;4;6;8;10;12;14;16;18;20;22;24;26;28;30;32;34;36;38;40;42;44;46;48;50;52;54;56;58;");
}

static void names(void)
{
    FILE *f;

    /* Relies on update_modes having left F1 on disk and closed. */
    check_i32("rename", rename(F1, FR), 0);
    f = fopen(FR, "r");
    verdict("open renamed", f != NULL);
    if (f)
        fclose(f);
    /* whichever name the file has now */
    verdict("remove", (remove(FR) == 0) + (remove(F1) == 0) == 1);
    verdict("remove the others", remove(F2) == 0 && remove(F3) == 0);
    verdict("removed files are gone", fopen(F1, "r") == NULL && fopen(FR, "r") == NULL && fopen(F2, "r") == NULL);
    verdict("fopen of a missing file fails", fopen("conf_no_such_file.tmp", "r") == NULL);
    /* remove reports failure with a non-zero value, not one particular number. */
    verdict("remove of a missing file fails", remove("conf_no_such_file.tmp") != 0);
}

int main(void)
{
    formatted();
    binary();
    update_modes();
    names();
    return conf_end("fileio");
}
