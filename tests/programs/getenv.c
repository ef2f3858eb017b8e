/* Host environment lookups: one variable the test sets, one it leaves unset. */
#include <stdio.h>
#include <stdlib.h>

static void show(const char *name)
{
    const char *v = getenv(name);

    if (v)
        printf("%s=<%s>\n", name, v);
    else
        printf("%s is not set\n", name);
}

int main(void)
{
    show("KIT_GETENV_VALUE");
    show("KIT_GETENV_UNSET");
    show("KIT_GETENV_EMPTY");
    return 0;
}
