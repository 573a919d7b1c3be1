/*
 * The prebuilt @surrealdb/node engine is linked against a glibc new enough
 * (2.38+) to redirect strtol & co. to their C23 variants, so on Debian 12
 * (glibc 2.36) it fails to load with "undefined symbol: __isoc23_strtol".
 * The module references these symbols unversioned, so a library preloaded
 * into node that defines them satisfies the loader. Each one forwards to the
 * classic function. The only difference is that C23 also reads a "0b"
 * binary prefix, which no input of these tests carries.
 *
 * Built by install.sh, loaded by start.sh through LD_PRELOAD.
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

long __isoc23_strtol(const char *nptr, char **endptr, int base)
{
    return strtol(nptr, endptr, base);
}

long long __isoc23_strtoll(const char *nptr, char **endptr, int base)
{
    return strtoll(nptr, endptr, base);
}

unsigned long long __isoc23_strtoull(const char *nptr, char **endptr, int base)
{
    return strtoull(nptr, endptr, base);
}

int __isoc23_sscanf(const char *str, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = vsscanf(str, format, ap);
    va_end(ap);
    return n;
}
