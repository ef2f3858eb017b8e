/* Echoes its arguments. argv[0] is printed as its base name cut at the first '.', so
   that a run under the loaders (argv[0] = the program name) and one under qemu-arm
   (argv[0] = the path) print the same. */
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv)
{
    const char *name = argc > 0 && argv[0] ? argv[0] : "";
    const char *slash = strrchr(name, '/');
    int i;

    if (slash)
        name = slash + 1;
    printf("argc %d\n", argc);
    printf("argv[0] %.*s\n", (int)strcspn(name, "."), name);
    for (i = 1; i < argc; i++)
        printf("argv[%d] <%s>\n", i, argv[i]);
    printf("argv[%d] %s\n", argc, argv[argc] ? "not null" : "null");
    return 0;
}
