/* File round trip in the current directory: create, write, seek, read back, append,
   rename and remove. */
#include <stdio.h>
#include <string.h>

static const char *ok(int good)
{
    return good ? "ok" : "FAILED";
}

int main(void)
{
    static const char name[] = "kit_fileio.tmp";
    static const char renamed[] = "kit_fileio_renamed.tmp";
    char block[3000];
    char back[3000];
    FILE *f;
    size_t i, n;
    int c;

    /* The letters repeat every 23 bytes, a length that does not divide the usual buffer sizes, so
       data read back from a wrong offset would normally differ. Position 1234 holds 'p': 1234 % 23
       is 15, and 'a' + 15 is 'p'. */
    for (i = 0; i < sizeof block; i++)
        block[i] = (char)('a' + i % 23);

    f = fopen(name, "wb");
    printf("fopen w: %s\n", ok(f != NULL));
    if (!f)
        return 1;
    n = fwrite(block, 1, sizeof block, f);
    printf("fwrite: %u\n", (unsigned)n);
    printf("fclose: %s\n", ok(fclose(f) == 0));

    f = fopen(name, "rb");
    printf("fopen r: %s\n", ok(f != NULL));
    if (!f)
        return 1;
    printf("fseek end: %s\n", ok(fseek(f, 0, SEEK_END) == 0));
    printf("ftell: %ld\n", ftell(f));
    printf("fseek 1234: %s\n", ok(fseek(f, 1234, SEEK_SET) == 0));
    c = fgetc(f);
    printf("byte at 1234: %c\n", c);
    rewind(f);
    n = fread(back, 1, sizeof back, f);
    printf("fread: %u, same: %s\n", (unsigned)n, ok(n == sizeof block && memcmp(block, back, n) == 0));
    printf("fread at end: %u, eof: %s\n", (unsigned)fread(back, 1, 10, f), ok(feof(f) != 0));
    fclose(f);

    f = fopen(name, "a");
    printf("fopen a: %s\n", ok(f != NULL));
    if (!f)
        return 1;
    fputs("tail\n", f);
    fclose(f);
    f = fopen(name, "r");
    /* The appended text is five bytes long, so this lands on its first letter; back has no
       terminator, so the print below is bounded by the count read. */
    fseek(f, -5, SEEK_END);
    n = fread(back, 1, 5, f);
    printf("appended: %.*s", (int)n, back);
    fclose(f);

    printf("rename: %s\n", ok(rename(name, renamed) == 0));
    f = fopen(renamed, "r");
    printf("open renamed: %s\n", ok(f != NULL));
    if (f)
        fclose(f);
    /* The second remove runs only when the first one fails, so the file also goes when the rename
       did not take place. */
    printf("remove: %s\n", ok(remove(renamed) == 0 || remove(name) == 0));
    printf("open removed: %s\n", ok(fopen(renamed, "r") == NULL && fopen(name, "r") == NULL));
    printf("open missing: %s\n", ok(fopen("kit_no_such_file.tmp", "r") == NULL));
    return 0;
}
